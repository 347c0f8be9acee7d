#include "ui/app/LogView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <typeinfo>

namespace ostrel::app {

namespace {

// What a byte looks like in the view: Latin-1, with control characters other
// than tab as their control pictures so that lone CRs and LFs show. One
// character per byte, so positions in the layout are offsets in the line.
QString Shown(std::string_view bytes)
{
    QString shown(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = shown.data();
    for (char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x20 && c != '\t')
            *out++ = QChar(0x2400 + c);
        else if (c == 0x7f)
            *out++ = QChar(0x2421);
        else
            *out++ = QChar(c);
    }
    return shown;
}

// The UTF-16 code units of a text, as the editor takes typed and pasted
// text.
std::u16string_view CodeUnits(QString const& text)
{
    return { reinterpret_cast<char16_t const*>(text.constData()), static_cast<std::size_t>(text.size()) };
}

// A scroll bar that repaints only when what it shows changes: while readings
// come in the range grows many times a second, and a long log's slider moves
// by less than a pixel most of those times.
class QuietScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    // The changes made until EndChanges are looked at once, then, with no
    // event of their own: the view moves the bar with every frame.
    void BeginChanges() { ++m_changing; }
    void EndChanges()
    {
        if (--m_changing == 0 && m_checkPending)
            Check();
    }

protected:
    void sliderChange(SliderChange) override
    {
        // A new range and the value kept at its end come as several changes:
        // look once they are all made.
        if (m_checkPending)
            return;
        m_checkPending = true;
        if (m_changing > 0)
            return;
        QMetaObject::invokeMethod(this, [this] {
            if (m_checkPending)
                Check();
        }, Qt::QueuedConnection);
    }

    void paintEvent(QPaintEvent* event) override
    {
        initStyleOption(&m_option);
        m_look = LookFor(m_option);
        QScrollBar::paintEvent(event);
    }

private:
    void Check()
    {
        m_checkPending = false;
        if (!m_look) {
            update();
            return;
        }
        // The style option of the last paint, with what moves the slider
        // brought up to date: filling one afresh costs more than the rest of
        // the check, and the rest of the bar repaints by itself when it
        // changes.
        m_option.rect = rect();
        m_option.minimum = minimum();
        m_option.maximum = maximum();
        m_option.sliderPosition = sliderPosition();
        m_option.sliderValue = value();
        m_option.singleStep = singleStep();
        m_option.pageStep = pageStep();
        if (*m_look != LookFor(m_option))
            update();
    }

    struct Look {
        QRect slider;
        bool atMinimum { false };
        bool atMaximum { false };
        bool operator==(Look const&) const = default;
    };

    Look LookFor(QStyleOptionSlider const& option) const
    {
        return { style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum() };
    }

    // The look last painted, and the style option it was painted with.
    std::optional<Look> m_look;
    QStyleOptionSlider m_option;
    bool m_checkPending { false };
    int m_changing { 0 };
};

// Holds a quiet bar's look while it lives.
class BarChanges {
public:
    explicit BarChanges(QScrollBar* bar)
        : m_bar(bar && typeid(*bar) == typeid(QuietScrollBar) ? static_cast<QuietScrollBar*>(bar) : nullptr)
    {
        if (m_bar)
            m_bar->BeginChanges();
    }
    ~BarChanges()
    {
        if (m_bar)
            m_bar->EndChanges();
    }
    BarChanges(BarChanges const&) = delete;
    BarChanges& operator=(BarChanges const&) = delete;

private:
    QuietScrollBar* m_bar { nullptr };
};

}

// A line's rows as the view lays them out. Keeps the layout of the line
// last asked about, as moving by rows asks about one line after another.
class LogView::ViewRows final : public model::RowLayout {
public:
    explicit ViewRows(LogView const& view)
        : m_view(view)
    {
    }

    int RowCount(std::size_t line) override { return Of(line).lineCount(); }

    int RowOf(std::size_t line, std::size_t column) override
    {
        const QTextLine row = Of(line).lineForTextPosition(static_cast<int>(column));
        return row.isValid() ? row.lineNumber() : 0;
    }

    double XOf(std::size_t line, std::size_t column) override
    {
        const int local = static_cast<int>(column);
        const QTextLine row = Of(line).lineForTextPosition(local);
        return row.isValid() ? row.cursorToX(local) : 0.0;
    }

    std::size_t ColumnAt(std::size_t line, int row, double x) override
    {
        return static_cast<std::size_t>(Of(line).lineAt(row).xToCursor(x));
    }

private:
    QTextLayout& Of(std::size_t line)
    {
        if (!m_layout || m_line != line) {
            std::size_t start = 0;
            std::size_t length = 0;
            m_layout = m_view.LayOut(line, start, length);
            m_line = line;
        }
        return *m_layout;
    }

    LogView const& m_view;
    std::size_t m_line { 0 };
    std::shared_ptr<QTextLayout> m_layout;
};

LogView::LogView(model::LogText& text, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_text(text)
{
    setVerticalScrollBar(new QuietScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bars are always on and always off: a new range never shows or
    // hides one. The scroll area would still look at them, and lay itself
    // out again, one event later after every range change: with every frame
    // while readings come in. Resizes lay it out as before.
    for (QScrollBar* bar : { verticalScrollBar(), horizontalScrollBar() })
        disconnect(bar, &QAbstractSlider::rangeChanged, this, nullptr);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    // The view paints every pixel of its viewport itself.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);

    SetFrameClock(m_ownClock);
    m_dragTimer.setInterval(50);
    connect(&m_dragTimer, &QTimer::timeout, this, &LogView::DragScroll);

    // Scrolling by the user or to the cursor decides whether the view keeps
    // to the end; the view's own range updates do not.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_updatingRange)
            m_followEnd = value >= verticalScrollBar()->maximum();
    });

    m_observer = m_text.AddObserver([this](model::TextChange const& change) { OnTextChanged(change); });
    UpdateScrollRange();
}

LogView::~LogView()
{
    m_text.RemoveObserver(m_observer);
}

void LogView::SetFrameClock(graph::FrameClock& clock)
{
    disconnect(m_frameConnection);
    m_clock = &clock;
    m_frameConnection = connect(m_clock, &graph::FrameClock::Frame, this, &LogView::FlushAppends);
    if (m_appendsPending)
        m_clock->Request();
}

void LogView::setReadOnly(bool readOnly)
{
    m_editor.SetAccess(readOnly ? model::Access::ReadOnly : model::Access::ReadWrite);
    viewport()->update();
}

// --- Changes to the log ------------------------------------------------------

void LogView::OnTextChanged(model::TextChange const& change)
{
    switch (change.kind) {
    case model::ChangeKind::Appended:
        // Only the lines at the end change; the cursor and selection stay.
        // The layout and the scroll range catch up once per repaint delay.
        if (m_shownValid && !m_shown.empty() && m_shown.back().start + m_shown.back().length >= change.offset)
            m_shownValid = false;
        // Only the lines that reach the end of the log change.
        while (!m_laidOut.empty()) {
            auto const last = std::prev(m_laidOut.end());
            if (last->second.start + last->second.length < change.offset)
                break;
            m_laidOut.erase(last);
        }
        m_appendsPending = true;
        m_clock->Request();
        return;
    case model::ChangeKind::Edited:
        // The editor has moved the cursor and the selection along.
        ForgetLayouts();
        break;
    case model::ChangeKind::Reset:
        ForgetLayouts();
        InvalidateShown();
        UpdateScrollRange();
        SetTopLine(0);
        viewport()->update();
        return;
    }
    InvalidateShown();
    UpdateScrollRange();
    viewport()->update();
}

void LogView::FlushAppends()
{
    if (!m_appendsPending)
        return;
    m_appendsPending = false;
    UpdateScrollRange();
    if (!m_shownValid)
        viewport()->update();
}

// --- Layout ------------------------------------------------------------------

int LogView::TextWidth() const
{
    return std::max(viewport()->width() - 2 * kMargin, 8);
}

std::shared_ptr<QTextLayout> LogView::LayOut(std::size_t line, std::size_t& start, std::size_t& length) const
{
    start = m_text.LineStart(line);
    length = m_text.LineEnd(line) - start;
    QFont const unshaped = LineFont();
    auto layout = std::make_shared<QTextLayout>(Shown(m_text.Slice(start, length)), unshaped, viewport());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    const qreal width = TextWidth();
    qreal y = 0;
    layout->beginLayout();
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    layout->endLayout();
    return layout;
}

LogView::LaidOutLine const& LogView::Laid(std::size_t line) const
{
    auto at = m_laidOut.lower_bound(line);
    return LaidAt(at, line);
}

LogView::LaidOutLine const& LogView::LaidAt(LaidLines::iterator& at, std::size_t line) const
{
    if (at == m_laidOut.end() || at->first != line)
        at = m_laidOut.emplace_hint(at, line, LayOutLine(line));
    return at->second;
}

LogView::LaidOutLine LogView::LayOutLine(std::size_t line) const
{
    LaidOutLine laid;
    laid.start = m_text.LineStart(line);
    laid.length = m_text.LineEnd(line) - laid.start;
    if (IsPlain(m_text.Slice(laid.start, laid.length))) {
        laid.height = Plain().rowHeight;
    } else {
        laid.layout = LayOut(line, laid.start, laid.length);
        laid.height = static_cast<int>(std::ceil(laid.layout->boundingRect().height()));
    }
    return laid;
}

QFont LogView::LineFont() const
{
    // Latin-1 needs no shaping: kerning and ligatures are cosmetic there, and
    // shaping is most of the cost of laying out a line.
    QFont unshaped = font();
    unshaped.setStyleStrategy(QFont::StyleStrategy(unshaped.styleStrategy() | QFont::PreferNoShaping));
    unshaped.setKerning(false);
    return unshaped;
}

LogView::PlainGlyphs const& LogView::Plain() const
{
    if (m_plain)
        return *m_plain;
    PlainGlyphs plain;
    QFont const unshaped = LineFont();
    plain.font = QRawFont::fromFont(unshaped);
    QString bytes(256, Qt::Uninitialized);
    for (int byte = 0; byte < 256; ++byte)
        bytes[byte] = QChar(byte);
    QList<quint32> const glyphs = plain.font.isValid() ? plain.font.glyphIndexesForString(bytes) : QList<quint32>();
    QFontMetricsF const metrics(unshaped, viewport());
    for (int byte = 0x20; byte < 256 && glyphs.size() == 256; ++byte) {
        if (byte == 0x7f || (byte >= 0x80 && byte < 0xa0) || glyphs[byte] == 0)
            continue;
        plain.glyph[byte] = glyphs[byte];
        plain.advance[byte] = metrics.horizontalAdvance(QChar(byte));
    }
    // A row of plain glyphs is as high as any line laid out in one row of
    // them.
    QTextLayout row(QStringLiteral("0"), unshaped, viewport());
    row.beginLayout();
    QTextLine line = row.createLine();
    line.setLineWidth(TextWidth());
    row.endLayout();
    plain.rowHeight = static_cast<int>(std::ceil(row.boundingRect().height()));
    plain.fontHeight = fontMetrics().height();
    plain.lineSpacing = fontMetrics().lineSpacing();
    plain.ascent = line.ascent();
    return m_plain.emplace(std::move(plain));
}

bool LogView::IsPlain(std::string_view text) const
{
    PlainGlyphs const& plain = Plain();
    qreal width = 0;
    for (char byte : text) {
        auto const c = static_cast<unsigned char>(byte);
        if (plain.glyph[c] == 0)
            return false;
        width += plain.advance[c];
    }
    // Well short of the width, so no question where a layout would wrap.
    return width + 2 * plain.advance['W'] < TextWidth();
}

void LogView::DrawPlain(QPainter& painter, QPointF origin, std::string_view text) const
{
    PlainGlyphs const& plain = Plain();
    m_runGlyphs.clear();
    m_runPositions.clear();
    qreal x = 0;
    for (char byte : text) {
        auto const c = static_cast<unsigned char>(byte);
        // Spaces leave no pixels.
        if (c != ' ') {
            m_runGlyphs.push_back(plain.glyph[c]);
            m_runPositions.emplace_back(x, 0);
        }
        x += plain.advance[c];
    }
    if (m_runGlyphs.empty())
        return;
    QGlyphRun run;
    run.setRawFont(plain.font);
    run.setRawData(m_runGlyphs.data(), m_runPositions.data(), static_cast<int>(m_runGlyphs.size()));
    painter.drawGlyphRun(QPointF(origin.x(), origin.y() + plain.ascent), run);
}

QTextLayout const& LogView::LayoutOf(ShownLine const& line) const
{
    if (!line.layout) {
        std::size_t start = 0;
        std::size_t length = 0;
        line.layout = LayOut(line.index, start, length);
    }
    return *line.layout;
}

void LogView::LayOutForward(std::size_t first, std::size_t last) const
{
    auto at = m_laidOut.lower_bound(first);
    for (std::size_t line = first; line <= last; ++line, ++at)
        LaidAt(at, line);
}

void LogView::ForgetLayouts() const
{
    m_laidOut.clear();
    m_plain.reset();
}

void LogView::ForgetLayoutsAwayFrom(std::size_t first, std::size_t last) const
{
    // Keep the lines a few pages around those in sight.
    constexpr std::size_t kKept = 512;
    if (m_laidOut.size() <= kKept)
        return;
    const std::size_t margin = kKept / 4;
    m_laidOut.erase(m_laidOut.begin(), m_laidOut.lower_bound(first > margin ? first - margin : 0));
    if (last < SIZE_MAX - margin)
        m_laidOut.erase(m_laidOut.upper_bound(last + margin), m_laidOut.end());
}

std::vector<LogView::ShownLine> const& LogView::ShownLines()
{
    if (m_shownValid)
        return m_shown;
    m_shown.clear();
    const int height = viewport()->height();
    const std::size_t pieces = m_text.BreakCount() + 1;
    int y = 0;
    const std::size_t first = FirstVisibleLine();
    auto at = m_laidOut.lower_bound(first);
    for (std::size_t line = first; line < pieces && (y < height || m_shown.empty()); ++line, ++at) {
        LaidOutLine const& laid = LaidAt(at, line);
        ShownLine shown;
        shown.index = line;
        shown.start = laid.start;
        shown.length = laid.length;
        shown.layout = laid.layout;
        shown.top = y;
        shown.height = laid.height;
        y += shown.height;
        m_shown.push_back(std::move(shown));
    }
    m_shownValid = true;
    ForgetLayoutsAwayFrom(first, m_shown.empty() ? first : m_shown.back().index);
    return m_shown;
}

void LogView::InvalidateShown()
{
    m_shownValid = false;
}

std::size_t LogView::FirstLineFitting(std::size_t last) const
{
    const int height = std::max(viewport()->height(), 1);
    // Every line is at least a row high: lay out the lines that may fit in
    // order, as finding a line's start going backwards costs more.
    const std::size_t mayFit = static_cast<std::size_t>(height / std::max(1, Plain().fontHeight)) + 1;
    LayOutForward(last > mayFit ? last - mayFit : 0, last);
    auto at = m_laidOut.find(last);
    int used = at->second.height;
    std::size_t first = last;
    while (first > 0) {
        // The line before, laid out now if the walk went past those above.
        if (at == m_laidOut.begin() || std::prev(at)->first != first - 1)
            Laid(first - 1);
        --at;
        const int previous = at->second.height;
        if (used + previous > height)
            break;
        used += previous;
        --first;
    }
    return first;
}

void LogView::UpdateScrollRange()
{
    QScrollBar* bar = verticalScrollBar();
    const std::size_t maxTop = FirstLineFitting(m_text.BreakCount());
    const int lineHeight = std::max(Plain().lineSpacing, 1);
    BarChanges const changes(bar);
    m_updatingRange = true;
    bar->setRange(0, static_cast<int>(std::min<std::size_t>(maxTop, INT_MAX)));
    bar->setSingleStep(1);
    bar->setPageStep(std::max(1, viewport()->height() / lineHeight));
    if (m_followEnd)
        bar->setValue(bar->maximum());
    m_updatingRange = false;
}

std::size_t LogView::FirstVisibleLine() const
{
    return static_cast<std::size_t>(std::max(verticalScrollBar()->value(), 0));
}

void LogView::SetTopLine(std::size_t line)
{
    verticalScrollBar()->setValue(static_cast<int>(std::min<std::size_t>(line, INT_MAX)));
    // Set to where it already was, the bar says nothing: decide here too.
    m_followEnd = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void LogView::ScrollToLine(std::size_t line)
{
    SetTopLine(line);
}

void LogView::scrollContentsBy(int, int)
{
    InvalidateShown();
    viewport()->update();
}

void LogView::EnsureCursorVisible()
{
    const std::size_t line = m_text.LineOf(m_editor.Cursor());
    if (line < FirstVisibleLine()) {
        SetTopLine(line);
        return;
    }
    const int height = viewport()->height();
    for (auto const& shown : ShownLines()) {
        if (shown.index == line) {
            if (shown.top + shown.height <= height || shown.top == 0)
                return;
            break;
        }
    }
    SetTopLine(FirstLineFitting(line));
}

// --- Painting ----------------------------------------------------------------

void LogView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    QPalette const& colours = palette();
    painter.fillRect(viewport()->rect(), colours.base());

    const model::TextRange selection = Selection();
    const std::size_t selectionEnd = selection.offset + selection.length;
    const std::size_t cursor = m_editor.Cursor();
    const bool showCursor = hasFocus() && m_editor.CanEdit();
    const std::size_t cursorLine = showCursor ? m_text.LineOf(cursor) : SIZE_MAX;

    painter.setPen(colours.text().color());
    for (auto const& line : ShownLines()) {
        const QPointF origin(kMargin, line.top);
        const std::size_t lineEnd = line.start + line.length;
        QList<QTextLayout::FormatRange> selections;
        if (selection.length > 0 && selection.offset <= lineEnd && selectionEnd > line.start) {
            const std::size_t from = std::max(selection.offset, line.start) - line.start;
            const std::size_t to = std::min(selectionEnd, lineEnd) - line.start;
            if (to > from) {
                QTextLayout::FormatRange range;
                range.start = static_cast<int>(from);
                range.length = static_cast<int>(to - from);
                range.format.setBackground(colours.highlight());
                range.format.setForeground(colours.highlightedText());
                selections.push_back(range);
            }
            // A selected break shows as a narrow box after the line.
            if (selectionEnd > lineEnd && line.index < m_text.BreakCount()) {
                QTextLayout const& layout = LayoutOf(line);
                const QTextLine last = layout.lineAt(layout.lineCount() - 1);
                const qreal x = last.cursorToX(static_cast<int>(line.length));
                const qreal breakWidth = fontMetrics().horizontalAdvance(QChar(' '));
                painter.fillRect(QRectF(origin.x() + x, origin.y() + last.y(), breakWidth, last.height()), colours.highlight());
            }
        }
        if (!line.layout && selections.isEmpty() && line.index != cursorLine) {
            DrawPlain(painter, origin, m_text.Slice(line.start, line.length));
            continue;
        }
        LayoutOf(line).draw(&painter, origin, selections);
        if (line.index == cursorLine)
            LayoutOf(line).drawCursor(&painter, origin, static_cast<int>(cursor - line.start), 1);
    }
}

// --- Cursor and selection ----------------------------------------------------

void LogView::AfterMove()
{
    EnsureCursorVisible();
    viewport()->update();
}

void LogView::SetCursorPosition(std::size_t offset, CursorMove move)
{
    m_editor.MoveTo(offset, move);
    AfterMove();
}

void LogView::SelectAll()
{
    m_editor.SelectAll();
    viewport()->update();
}

bool LogView::HandleMovement(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier))
        return false;
    const CursorMove move = modifiers & Qt::ShiftModifier ? CursorMove::Extend : CursorMove::Move;
    const bool control = modifiers & Qt::ControlModifier;

    switch (event->key()) {
    case Qt::Key_Left:
        m_editor.Move(model::Motion::PreviousPosition, move);
        break;
    case Qt::Key_Right:
        m_editor.Move(model::Motion::NextPosition, move);
        break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        ViewRows rows(*this);
        m_editor.MoveRows(event->key() == Qt::Key_Up ? -1 : 1, rows, move);
        break;
    }
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // The view scrolls by the page, and the cursor moves as many rows.
        const int page = verticalScrollBar()->pageStep();
        const int count = event->key() == Qt::Key_PageUp ? -page : page;
        const std::size_t top = FirstVisibleLine();
        SetTopLine(count < 0 ? top - std::min<std::size_t>(top, page) : top + page);
        ViewRows rows(*this);
        m_editor.MoveRows(count, rows, move);
        break;
    }
    case Qt::Key_Home:
        m_editor.Move(control ? model::Motion::TextStart : model::Motion::LineStart, move);
        break;
    case Qt::Key_End:
        m_editor.Move(control ? model::Motion::TextEnd : model::Motion::LineEnd, move);
        break;
    default:
        return false;
    }
    AfterMove();
    return true;
}

// --- Editing -----------------------------------------------------------------

void LogView::AfterEdit(model::EditOutcome outcome)
{
    switch (outcome) {
    case model::EditOutcome::Edited:
        EnsureCursorVisible();
        viewport()->update();
        emit Edited();
        return;
    case model::EditOutcome::Refused:
        QApplication::beep();
        return;
    case model::EditOutcome::Unchanged:
        return;
    }
}

void LogView::TypeText(QString const& text)
{
    AfterEdit(m_editor.Type(CodeUnits(text)));
}

void LogView::Copy()
{
    if (const auto text = m_editor.Copy())
        QApplication::clipboard()->setText(QString::fromLatin1(text->data(), static_cast<qsizetype>(text->size())));
}

void LogView::Cut()
{
    if (const auto text = m_editor.Cut()) {
        QApplication::clipboard()->setText(QString::fromLatin1(text->data(), static_cast<qsizetype>(text->size())));
        AfterEdit(model::EditOutcome::Edited);
    }
}

void LogView::Paste()
{
    if (!m_editor.CanEdit())
        return;
    AfterEdit(m_editor.Paste(CodeUnits(QApplication::clipboard()->text())));
}

void LogView::Undo()
{
    AfterEdit(m_editor.Undo());
}

void LogView::Redo()
{
    AfterEdit(m_editor.Redo());
}

bool LogView::HandleShortcut(QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (event->matches(QKeySequence::Copy)) {
        Copy();
    } else if (event->matches(QKeySequence::Cut)) {
        Cut();
    } else if (event->matches(QKeySequence::Paste)) {
        Paste();
    } else if (event->matches(QKeySequence::Undo)) {
        Undo();
    } else if (event->matches(QKeySequence::Redo) || (key == Qt::Key_Y && modifiers == Qt::ControlModifier)
        || (key == Qt::Key_Z && modifiers == (Qt::ControlModifier | Qt::ShiftModifier))) {
        Redo();
    } else if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
    } else {
        return false;
    }
    return true;
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    if (HandleShortcut(event) || HandleMovement(event)) {
        event->accept();
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        AfterEdit(m_editor.BreakLine());
        event->accept();
        return;
    case Qt::Key_Backspace:
        AfterEdit(m_editor.EraseBackward());
        event->accept();
        return;
    case Qt::Key_Delete:
        AfterEdit(m_editor.EraseForward());
        event->accept();
        return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Tab moves the focus on; it never reaches the text.
        event->ignore();
        return;
    default:
        break;
    }
    const QString text = event->text();
    if (!text.isEmpty() && text.front() >= QChar(' ') && !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        TypeText(text);
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void LogView::inputMethodEvent(QInputMethodEvent* event)
{
    if (!event->commitString().isEmpty())
        TypeText(event->commitString());
    event->accept();
}

QVariant LogView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return m_editor.CanEdit();
    case Qt::ImCursorRectangle:
        return const_cast<LogView*>(this)->CursorRect();
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// --- Mouse -------------------------------------------------------------------

std::size_t LogView::OffsetAt(QPoint point)
{
    auto const& shown = ShownLines();
    if (shown.empty())
        return 0;
    const ShownLine* target = &shown.back();
    for (auto const& line : shown) {
        if (point.y() < line.top + line.height) {
            target = &line;
            break;
        }
    }
    QTextLayout const& layout = LayoutOf(*target);
    const qreal y = point.y() - target->top;
    QTextLine row = layout.lineAt(layout.lineCount() - 1);
    for (int i = 0; i < layout.lineCount(); ++i) {
        if (y < layout.lineAt(i).y() + layout.lineAt(i).height()) {
            row = layout.lineAt(i);
            break;
        }
    }
    const int local = row.xToCursor(point.x() - kMargin);
    return m_editor.Snap(target->start + static_cast<std::size_t>(std::max(local, 0)));
}

QRect LogView::CursorRect()
{
    const std::size_t cursor = m_editor.Cursor();
    const std::size_t line = m_text.LineOf(cursor);
    for (auto const& shown : ShownLines()) {
        if (shown.index != line)
            continue;
        const int local = static_cast<int>(cursor - shown.start);
        const QTextLine row = LayoutOf(shown).lineForTextPosition(local);
        if (!row.isValid())
            return {};
        const int top = shown.top + static_cast<int>(row.y());
        if (top >= viewport()->height())
            return {};
        const int x = kMargin + static_cast<int>(row.cursorToX(local));
        return QRect(x, top, 1, static_cast<int>(std::ceil(row.height())));
    }
    return {};
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const CursorMove move = event->modifiers() & Qt::ShiftModifier ? CursorMove::Extend : CursorMove::Move;
    m_editor.MoveTo(OffsetAt(event->position().toPoint()), move);
    AfterMove();
    m_dragging = true;
    m_dragPoint = event->position().toPoint();
    event->accept();
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    m_dragPoint = event->position().toPoint();
    if (viewport()->rect().contains(m_dragPoint)) {
        m_dragTimer.stop();
        m_editor.DragTo(OffsetAt(m_dragPoint));
        viewport()->update();
    } else {
        // Beyond the top or bottom, the view scrolls on while the button is held.
        if (!m_dragTimer.isActive())
            m_dragTimer.start();
        DragScroll();
    }
    event->accept();
}

void LogView::DragScroll()
{
    const std::size_t top = FirstVisibleLine();
    if (m_dragPoint.y() < 0 && top > 0)
        SetTopLine(top - 1);
    else if (m_dragPoint.y() >= viewport()->height())
        SetTopLine(top + 1);
    const QPoint inside(m_dragPoint.x(), std::clamp(m_dragPoint.y(), 0, std::max(viewport()->height() - 1, 0)));
    m_editor.DragTo(OffsetAt(inside));
    viewport()->update();
}

void LogView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = false;
        m_dragTimer.stop();
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Selects the word under the pointer, within its line.
    m_editor.SelectWordAt(OffsetAt(event->position().toPoint()));
    m_dragging = false;
    viewport()->update();
    event->accept();
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    const bool editable = m_editor.CanEdit();
    menu.addAction(tr("&Undo"), this, &LogView::Undo)->setEnabled(editable && m_text.CanUndo());
    menu.addAction(tr("&Redo"), this, &LogView::Redo)->setEnabled(editable && m_text.CanRedo());
    menu.addSeparator();
    menu.addAction(tr("Cu&t"), this, &LogView::Cut)->setEnabled(editable && HasSelection());
    menu.addAction(tr("&Copy"), this, &LogView::Copy)->setEnabled(HasSelection());
    menu.addAction(tr("&Paste"), this, &LogView::Paste)->setEnabled(editable && !QApplication::clipboard()->text().isEmpty());
    menu.addAction(tr("Delete"), this, [this] { AfterEdit(m_editor.DeleteSelection()); })->setEnabled(editable && HasSelection());
    menu.addSeparator();
    menu.addAction(tr("Select &All"), this, &LogView::SelectAll);
    menu.exec(event->globalPos());
}

// --- Widget events -----------------------------------------------------------

void LogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    ForgetLayouts();
    InvalidateShown();
    UpdateScrollRange();
}

void LogView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    m_text.CloseUndoGroup();
    viewport()->update();
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        ForgetLayouts();
        InvalidateShown();
        UpdateScrollRange();
        viewport()->update();
    }
}

}
