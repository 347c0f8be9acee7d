#include "ui/app/NumericEdit.h"

#include "core/base/Conversions.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <string>

namespace ostrel::app {

namespace {

// The program's texts are 8-bit; characters beyond Latin-1 become "?", which
// no reader accepts.
std::string ToBytes(QString const& text)
{
    return text.toLatin1().toStdString();
}

// A small filled arrow centred on a point, pointing up or down.
void DrawArrow(QPainter& painter, QPointF centre, qreal halfWidth, StepDirection direction)
{
    const qreal height = std::max<qreal>(2.0, halfWidth);
    const qreal tipY = direction == StepDirection::Up ? centre.y() - height / 2 : centre.y() + height / 2;
    const qreal baseY = direction == StepDirection::Up ? centre.y() + height / 2 : centre.y() - height / 2;
    const QPointF points[3] = {
        { centre.x() - halfWidth, baseY },
        { centre.x() + halfWidth, baseY },
        { centre.x(), tipY },
    };
    painter.drawPolygon(points, 3);
}

}

UpDownButton::UpDownButton(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setAccessibleName(QStringLiteral("Step up or down"));
    setAccessibleDescription(QStringLiteral("Upper-left half steps up, lower-right half steps down"));
    m_repeatTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_repeatTimer, &QTimer::timeout, this, &UpDownButton::Repeat);
}

StepHalf UpDownButton::HalfAt(QPoint point) const
{
    if (!rect().contains(point))
        return StepHalf::None;
    // Pixel centres against the line through the top-right and bottom-left
    // corners: x / w + y / h < 1 lies in the upper-left triangle.
    const qreal x = (point.x() + 0.5) / width();
    const qreal y = (point.y() + 0.5) / height();
    return x + y < 1.0 ? StepHalf::Up : StepHalf::Down;
}

QSize UpDownButton::sizeHint() const
{
    return { NumericEdit::kButtonWidth, 21 };
}

void UpDownButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& colours = palette();
    const qreal w = width();
    const qreal h = height();
    const QPointF topLeft { 0, 0 };
    const QPointF topRight { w, 0 };
    const QPointF bottomLeft { 0, h };
    const QPointF bottomRight { w, h };

    painter.fillRect(rect(), colours.button());

    // The half held down with the pointer on it looks sunken.
    const bool sunken = m_pressedHalf != StepHalf::None && m_pointerHalf == m_pressedHalf;
    if (sunken) {
        const QPointF upTriangle[3] = { topLeft, topRight, bottomLeft };
        const QPointF downTriangle[3] = { topRight, bottomRight, bottomLeft };
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours.mid());
        painter.drawPolygon(m_pressedHalf == StepHalf::Up ? upTriangle : downTriangle, 3);
    }

    // Raised edges and the dividing diagonal.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(colours.color(QPalette::Light));
    painter.drawLine(QPointF(0.5, h - 0.5), QPointF(0.5, 0.5));
    painter.drawLine(QPointF(0.5, 0.5), QPointF(w - 0.5, 0.5));
    painter.setPen(colours.color(QPalette::Dark));
    painter.drawLine(QPointF(w - 0.5, 0.5), QPointF(w - 0.5, h - 0.5));
    painter.drawLine(QPointF(w - 0.5, h - 0.5), QPointF(0.5, h - 0.5));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawLine(QPointF(w - 1, 1), QPointF(1, h - 1));

    // Each arrow sits at the centroid of its triangle.
    const QColor arrowColour = colours.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    painter.setPen(Qt::NoPen);
    painter.setBrush(arrowColour);
    const qreal halfWidth = std::clamp(std::min(w, h) / 5.0, 1.5, 4.0);
    DrawArrow(painter, { w / 3.0, h / 3.0 }, halfWidth, StepDirection::Up);
    DrawArrow(painter, { 2.0 * w / 3.0, 2.0 * h / 3.0 }, halfWidth, StepDirection::Down);
}

void UpDownButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const StepHalf half = HalfAt(event->position().toPoint());
    if (half == StepHalf::None)
        return;
    m_pressedHalf = half;
    m_pointerHalf = half;
    emit Pressed();
    m_repeatTimer.start(kFirstRepeatDelayMs);
    RequestStep(half);
    update();
}

void UpDownButton::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressedHalf == StepHalf::None)
        return;
    const StepHalf half = HalfAt(event->position().toPoint());
    if (half != m_pointerHalf) {
        m_pointerHalf = half;
        update();
    }
}

void UpDownButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        StopRepeating();
}

void UpDownButton::hideEvent(QHideEvent*)
{
    StopRepeating();
}

void UpDownButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        StopRepeating();
    QWidget::changeEvent(event);
}

void UpDownButton::Repeat()
{
    // The timer keeps its pace while the pointer is away; a tick only steps
    // while the pointer is on the half first pressed.
    if (m_repeatTimer.interval() != kRepeatIntervalMs)
        m_repeatTimer.start(kRepeatIntervalMs);
    if (m_pointerHalf == m_pressedHalf)
        RequestStep(m_pressedHalf);
}

void UpDownButton::StopRepeating()
{
    m_repeatTimer.stop();
    if (m_pressedHalf == StepHalf::None)
        return;
    m_pressedHalf = StepHalf::None;
    m_pointerHalf = StepHalf::None;
    update();
}

void UpDownButton::RequestStep(StepHalf half)
{
    if (half == StepHalf::Up)
        emit StepRequested(StepDirection::Up);
    else if (half == StepHalf::Down)
        emit StepRequested(StepDirection::Down);
}

NumericLineEdit::NumericLineEdit(NumericKind kind, QWidget* parent)
    : QLineEdit(parent)
    , m_kind(kind)
{
    // Every character arrives as a key press, where it is checked.
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

bool NumericLineEdit::AcceptsTypedText(QString const& typed) const
{
    std::string current = ToBytes(text());
    for (QChar c : typed) {
        if (c.unicode() > 0xFF)
            return false;
        const char key = static_cast<char>(c.unicode());
        if (!AcceptsKey(m_kind, current, key))
            return false;
        current += key;
    }
    return true;
}

void NumericLineEdit::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // The window decides what these do; the field takes no part.
        event->ignore();
        return;
    case Qt::Key_Up:
        emit StepRequested(StepDirection::Up);
        event->accept();
        return;
    case Qt::Key_Down:
        emit StepRequested(StepDirection::Down);
        event->accept();
        return;
    default:
        break;
    }

    // Shortcuts (copy, paste, cut, undo, select all) and keys with no
    // printable character (backspace, delete, arrows, Home, End) pass.
    const bool shortcut = (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        && !(event->modifiers() & Qt::AltModifier);
    const QString typed = event->text();
    const bool printable = !typed.isEmpty() && std::all_of(typed.begin(), typed.end(), [](QChar c) { return c.isPrint(); });
    if (shortcut || !printable || AcceptsTypedText(typed)) {
        QLineEdit::keyPressEvent(event);
        return;
    }

    QApplication::beep();
    emit KeyRefused();
    event->accept();
}

NumericEdit::NumericEdit(NumericKind kind, double step, QString const& text, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_step(step)
    , m_editor(new NumericLineEdit(kind, this))
    , m_button(new UpDownButton(this))
{
    m_editor->setText(text);
    connect(m_editor, &QLineEdit::textChanged, this, [this] { m_cachedValue.reset(); });
    setFocusProxy(m_editor);
    setFocusPolicy(m_editor->focusPolicy());
    setAttribute(Qt::WA_InputMethodEnabled, false);

    connect(m_editor, &NumericLineEdit::StepRequested, this, &NumericEdit::Step);
    connect(m_editor, &NumericLineEdit::KeyRefused, this, &NumericEdit::KeyRefused);
    connect(m_button, &UpDownButton::StepRequested, this, &NumericEdit::Step);
    connect(m_button, &UpDownButton::Pressed, this, [this] { m_editor->setFocus(Qt::MouseFocusReason); });

    LayOut();
}

double NumericEdit::Value() const
{
    // Readings ask for the value twice a packet: read the text again only
    // when it or the decimal separator has changed since.
    const char separator = base::DecimalSeparator();
    if (!m_cachedValue || m_cachedSeparator != separator) {
        m_cachedValue = ReadNumericField(m_kind, ToBytes(m_editor->text()));
        m_cachedSeparator = separator;
    }
    return *m_cachedValue;
}

QString NumericEdit::Text() const
{
    return m_editor->text();
}

void NumericEdit::SetText(QString const& text)
{
    m_editor->setText(text);
}

void NumericEdit::Step(StepDirection direction)
{
    const double step = direction == StepDirection::Up ? m_step : -m_step;
    const std::string stepped = StepNumericField(m_kind, ToBytes(m_editor->text()), step);
    m_editor->setText(QString::fromLatin1(stepped.data(), static_cast<qsizetype>(stepped.size())));
}

QSize NumericEdit::sizeHint() const
{
    const QSize editor = m_editor->sizeHint();
    return { editor.width() + kButtonWidth, editor.height() };
}

QSize NumericEdit::minimumSizeHint() const
{
    const QSize editor = m_editor->minimumSizeHint();
    return { editor.width() + kButtonWidth, editor.height() };
}

void NumericEdit::resizeEvent(QResizeEvent*)
{
    LayOut();
}

void NumericEdit::LayOut()
{
    // The button keeps its width at the right end, full height, unless the
    // field is too narrow to leave the editor room.
    const int buttonWidth = std::min(kButtonWidth, width() / 2);
    m_editor->setGeometry(0, 0, width() - buttonWidth, height());
    m_button->setGeometry(width() - buttonWidth, 0, buttonWidth, height());
}

}
