#include "ui/app/LogView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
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

// A character the user may type: printable Latin-1.
bool IsTypeable(QChar c)
{
    const char16_t code = c.unicode();
    return (code >= 0x20 && code < 0x7f) || (code >= 0xa0 && code <= 0xff);
}

// Clipboard text to log bytes: any break becomes CR LF. Nothing when the
// text holds characters beyond Latin-1.
std::optional<std::string> FromClipboard(QString text)
{
    for (QChar c : text) {
        if (c.unicode() > 0xff)
            return std::nullopt;
    }
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\n'), QStringLiteral("\r\n"));
    return text.toLatin1().toStdString();
}

QString ToClipboard(std::string_view bytes)
{
    QString text = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

// A scroll bar that repaints only when what it shows changes: while readings
// come in the range grows many times a second, and a long log's slider moves
// by less than a pixel most of those times.
class QuietScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange) override
    {
        // A new range and the value kept at its end come as several changes:
        // look once they are all made.
        if (m_checkPending)
            return;
        m_checkPending = true;
        QMetaObject::invokeMethod(this, [this] {
            m_checkPending = false;
            if (!m_look || *m_look != CurrentLook())
                update();
        }, Qt::QueuedConnection);
    }

    void paintEvent(QPaintEvent* event) override
    {
        m_look = CurrentLook();
        QScrollBar::paintEvent(event);
    }

private:
    struct Look {
        QRect slider;
        bool atMinimum { false };
        bool atMaximum { false };
        bool operator==(Look const&) const = default;
    };

    Look CurrentLook() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return { style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum() };
    }

    // The look last painted.
    std::optional<Look> m_look;
    bool m_checkPending { false };
};

bool IsWordByte(char byte)
{
    const auto c = static_cast<unsigned char>(byte);
    return c > 0x20 && c != 0x7f;
}

}

LogView::LogView(model::LogText& text, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_text(text)
{
    setVerticalScrollBar(new QuietScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);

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
    m_readOnly = readOnly;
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
    case model::ChangeKind::Edited: {
        auto shift = [&](std::size_t& position) {
            if (position >= change.offset + change.removed)
                position = position - change.removed + change.inserted;
            else if (position > change.offset)
                position = change.offset;
            position = Snap(position);
        };
        shift(m_cursor);
        shift(m_anchor);
        ForgetLayouts();
        break;
    }
    case model::ChangeKind::Reset:
        ForgetLayouts();
        m_cursor = 0;
        m_anchor = 0;
        m_goalX = -1;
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
    // Latin-1 needs no shaping: kerning and ligatures are cosmetic there, and
    // shaping is most of the cost of laying out a line.
    QFont unshaped = font();
    unshaped.setStyleStrategy(QFont::StyleStrategy(unshaped.styleStrategy() | QFont::PreferNoShaping));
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
    auto found = m_laidOut.find(line);
    if (found != m_laidOut.end())
        return found->second;
    LaidOutLine laid;
    laid.layout = LayOut(line, laid.start, laid.length);
    laid.height = static_cast<int>(std::ceil(laid.layout->boundingRect().height()));
    return m_laidOut.emplace(line, std::move(laid)).first->second;
}

void LogView::LayOutForward(std::size_t first, std::size_t last) const
{
    for (std::size_t line = first; line <= last; ++line)
        Laid(line);
}

void LogView::ForgetLayouts() const
{
    m_laidOut.clear();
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

int LogView::LineHeight(std::size_t line) const
{
    return Laid(line).height;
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
    for (std::size_t line = first; line < pieces && (y < height || m_shown.empty()); ++line) {
        LaidOutLine const& laid = Laid(line);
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
    const std::size_t mayFit = static_cast<std::size_t>(height / std::max(1, fontMetrics().height())) + 1;
    LayOutForward(last > mayFit ? last - mayFit : 0, last);
    int used = LineHeight(last);
    std::size_t first = last;
    while (first > 0) {
        const int previous = LineHeight(first - 1);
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
    const int lineHeight = std::max(fontMetrics().lineSpacing(), 1);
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
    const std::size_t line = m_text.LineOf(m_cursor);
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
    const bool showCursor = hasFocus() && !m_readOnly;
    const std::size_t cursorLine = showCursor ? m_text.LineOf(m_cursor) : SIZE_MAX;
    const qreal breakWidth = fontMetrics().horizontalAdvance(QChar(' '));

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
                const QTextLine last = line.layout->lineAt(line.layout->lineCount() - 1);
                const qreal x = last.cursorToX(static_cast<int>(line.length));
                painter.fillRect(QRectF(origin.x() + x, origin.y() + last.y(), breakWidth, last.height()), colours.highlight());
            }
        }
        line.layout->draw(&painter, origin, selections);
        if (line.index == cursorLine)
            line.layout->drawCursor(&painter, origin, static_cast<int>(m_cursor - line.start), 1);
    }
}

// --- Cursor and selection ----------------------------------------------------

model::TextRange LogView::Selection() const
{
    const std::size_t from = std::min(m_cursor, m_anchor);
    return { from, std::max(m_cursor, m_anchor) - from };
}

std::string LogView::SelectedText() const
{
    const model::TextRange selection = Selection();
    return m_text.Slice(selection.offset, selection.length);
}

std::size_t LogView::Snap(std::size_t offset) const
{
    offset = std::min(offset, m_text.Size());
    // Never between the CR and LF of a break.
    if (offset > 0 && offset < m_text.Size() && m_text.At(offset - 1) == '\r' && m_text.At(offset) == '\n')
        return offset - 1;
    return offset;
}

std::size_t LogView::NextPosition(std::size_t offset) const
{
    if (offset >= m_text.Size())
        return m_text.Size();
    if (m_text.Slice(offset, 2) == "\r\n")
        return offset + 2;
    return offset + 1;
}

std::size_t LogView::PreviousPosition(std::size_t offset) const
{
    if (offset == 0)
        return 0;
    if (offset >= 2 && m_text.Slice(offset - 2, 2) == "\r\n")
        return offset - 2;
    return offset - 1;
}

void LogView::MoveTo(std::size_t offset, CursorMove move)
{
    m_cursor = Snap(offset);
    if (move == CursorMove::Move)
        m_anchor = m_cursor;
    m_text.CloseUndoGroup();
    EnsureCursorVisible();
    viewport()->update();
}

void LogView::SetCursorPosition(std::size_t offset, CursorMove move)
{
    m_goalX = -1;
    MoveTo(offset, move);
}

void LogView::SelectAll()
{
    m_anchor = 0;
    m_cursor = m_text.Size();
    m_text.CloseUndoGroup();
    viewport()->update();
}

std::size_t LogView::VerticalTarget(int rows)
{
    std::size_t line = m_text.LineOf(m_cursor);
    std::size_t start = 0;
    std::size_t length = 0;
    auto layout = LayOut(line, start, length);
    const int local = static_cast<int>(m_cursor - start);
    const QTextLine current = layout->lineForTextPosition(local);
    int row = current.isValid() ? current.lineNumber() : 0;
    if (m_goalX < 0)
        m_goalX = current.isValid() ? current.cursorToX(local) : 0;

    for (int step = 0; step < std::abs(rows); ++step) {
        if (rows > 0) {
            if (row + 1 < layout->lineCount()) {
                ++row;
            } else if (line < m_text.BreakCount()) {
                layout = LayOut(++line, start, length);
                row = 0;
            } else {
                break;
            }
        } else {
            if (row > 0) {
                --row;
            } else if (line > 0) {
                layout = LayOut(--line, start, length);
                row = layout->lineCount() - 1;
            } else {
                break;
            }
        }
    }
    const QTextLine target = layout->lineAt(row);
    return start + static_cast<std::size_t>(target.xToCursor(m_goalX));
}

bool LogView::HandleMovement(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier))
        return false;
    const CursorMove move = modifiers & Qt::ShiftModifier ? CursorMove::Extend : CursorMove::Move;
    const bool control = modifiers & Qt::ControlModifier;
    const model::TextRange selection = Selection();
    const std::size_t line = m_text.LineOf(m_cursor);

    switch (event->key()) {
    case Qt::Key_Left:
        m_goalX = -1;
        if (move == CursorMove::Move && selection.length > 0)
            MoveTo(selection.offset, move);
        else
            MoveTo(PreviousPosition(m_cursor), move);
        return true;
    case Qt::Key_Right:
        m_goalX = -1;
        if (move == CursorMove::Move && selection.length > 0)
            MoveTo(selection.offset + selection.length, move);
        else
            MoveTo(NextPosition(m_cursor), move);
        return true;
    case Qt::Key_Up:
        MoveTo(VerticalTarget(-1), move);
        return true;
    case Qt::Key_Down:
        MoveTo(VerticalTarget(1), move);
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const int page = verticalScrollBar()->pageStep();
        const int rows = event->key() == Qt::Key_PageUp ? -page : page;
        const std::size_t target = VerticalTarget(rows);
        const std::size_t top = FirstVisibleLine();
        SetTopLine(rows < 0 ? top - std::min<std::size_t>(top, page) : top + page);
        MoveTo(target, move);
        return true;
    }
    case Qt::Key_Home:
        m_goalX = -1;
        MoveTo(control ? 0 : m_text.LineStart(line), move);
        return true;
    case Qt::Key_End:
        m_goalX = -1;
        MoveTo(control ? m_text.Size() : m_text.LineEnd(line), move);
        return true;
    default:
        return false;
    }
}

// --- Editing -----------------------------------------------------------------

void LogView::AfterEdit(std::size_t cursor)
{
    m_cursor = Snap(cursor);
    m_anchor = m_cursor;
    m_goalX = -1;
    EnsureCursorVisible();
    viewport()->update();
    emit Edited();
}

void LogView::ReplaceSelection(std::string_view bytes, model::UndoGrouping grouping)
{
    const model::TextRange selection = Selection();
    if (m_readOnly || (selection.length == 0 && bytes.empty()))
        return;
    m_text.ReplaceRange(selection.offset, selection.length, bytes, grouping);
    AfterEdit(selection.offset + bytes.size());
}

void LogView::TypeText(QString const& text)
{
    if (m_readOnly)
        return;
    if (!std::all_of(text.begin(), text.end(), IsTypeable)) {
        QApplication::beep();
        return;
    }
    ReplaceSelection(text.toLatin1().toStdString(), model::UndoGrouping::Typing);
}

void LogView::EraseBackward()
{
    if (m_readOnly)
        return;
    if (HasSelection()) {
        ReplaceSelection({}, model::UndoGrouping::Separate);
        return;
    }
    if (m_cursor == 0)
        return;
    const std::size_t from = PreviousPosition(m_cursor);
    m_text.Erase(from, m_cursor - from, model::UndoGrouping::Typing);
    AfterEdit(from);
}

void LogView::EraseForward()
{
    if (m_readOnly)
        return;
    if (HasSelection()) {
        ReplaceSelection({}, model::UndoGrouping::Separate);
        return;
    }
    if (m_cursor >= m_text.Size())
        return;
    const std::size_t at = m_cursor;
    m_text.Erase(at, NextPosition(at) - at, model::UndoGrouping::Typing);
    AfterEdit(at);
}

void LogView::Copy()
{
    if (HasSelection())
        QApplication::clipboard()->setText(ToClipboard(SelectedText()));
}

void LogView::Cut()
{
    if (m_readOnly || !HasSelection())
        return;
    Copy();
    ReplaceSelection({}, model::UndoGrouping::Separate);
}

void LogView::Paste()
{
    if (m_readOnly)
        return;
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    const auto bytes = FromClipboard(text);
    if (!bytes) {
        QApplication::beep();
        return;
    }
    ReplaceSelection(*bytes, model::UndoGrouping::Separate);
}

void LogView::Undo()
{
    if (m_readOnly)
        return;
    if (const auto restored = m_text.Undo())
        AfterEdit(restored->offset + restored->length);
}

void LogView::Redo()
{
    if (m_readOnly)
        return;
    if (const auto restored = m_text.Redo())
        AfterEdit(restored->offset + restored->length);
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
        ReplaceSelection("\r\n", model::UndoGrouping::Separate);
        event->accept();
        return;
    case Qt::Key_Backspace:
        EraseBackward();
        event->accept();
        return;
    case Qt::Key_Delete:
        EraseForward();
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
        return !m_readOnly;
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
    QTextLayout const& layout = *target->layout;
    const qreal y = point.y() - target->top;
    QTextLine row = layout.lineAt(layout.lineCount() - 1);
    for (int i = 0; i < layout.lineCount(); ++i) {
        if (y < layout.lineAt(i).y() + layout.lineAt(i).height()) {
            row = layout.lineAt(i);
            break;
        }
    }
    const int local = row.xToCursor(point.x() - kMargin);
    return Snap(target->start + static_cast<std::size_t>(std::max(local, 0)));
}

QRect LogView::CursorRect()
{
    const std::size_t line = m_text.LineOf(m_cursor);
    for (auto const& shown : ShownLines()) {
        if (shown.index != line)
            continue;
        const int local = static_cast<int>(m_cursor - shown.start);
        const QTextLine row = shown.layout->lineForTextPosition(local);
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
    m_goalX = -1;
    const CursorMove move = event->modifiers() & Qt::ShiftModifier ? CursorMove::Extend : CursorMove::Move;
    MoveTo(OffsetAt(event->position().toPoint()), move);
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
        m_cursor = OffsetAt(m_dragPoint);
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
    m_cursor = OffsetAt(inside);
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
    const std::size_t offset = OffsetAt(event->position().toPoint());
    const std::size_t line = m_text.LineOf(offset);
    const std::size_t start = m_text.LineStart(line);
    const std::string bytes = m_text.Line(line);
    std::size_t from = offset - start;
    std::size_t to = from;
    while (from > 0 && IsWordByte(bytes[from - 1]))
        --from;
    while (to < bytes.size() && IsWordByte(bytes[to]))
        ++to;
    m_anchor = start + from;
    m_cursor = start + to;
    m_dragging = false;
    viewport()->update();
    event->accept();
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    const bool editable = !m_readOnly;
    menu.addAction(tr("&Undo"), this, &LogView::Undo)->setEnabled(editable && m_text.CanUndo());
    menu.addAction(tr("&Redo"), this, &LogView::Redo)->setEnabled(editable && m_text.CanRedo());
    menu.addSeparator();
    menu.addAction(tr("Cu&t"), this, &LogView::Cut)->setEnabled(editable && HasSelection());
    menu.addAction(tr("&Copy"), this, &LogView::Copy)->setEnabled(HasSelection());
    menu.addAction(tr("&Paste"), this, &LogView::Paste)->setEnabled(editable && !QApplication::clipboard()->text().isEmpty());
    menu.addAction(tr("Delete"), this, [this] { ReplaceSelection({}, model::UndoGrouping::Separate); })->setEnabled(editable && HasSelection());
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
