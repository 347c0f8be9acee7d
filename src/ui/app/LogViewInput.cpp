// Keys, the input method and the mouse turned into moves and edits.

#include "ui/app/LogView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace ostrel::app {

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
        // Of must run before m_length is used, as it sets the length that belongs to this line's
        // layout.
        QTextLayout const& layout = Of(line);
        const QTextLine row = layout.lineForTextPosition(LayoutPosition(layout, m_length, column));
        return row.isValid() ? row.lineNumber() : 0;
    }

    double XOf(std::size_t line, std::size_t column) override
    {
        QTextLayout const& layout = Of(line);
        const int local = LayoutPosition(layout, m_length, column);
        const QTextLine row = layout.lineForTextPosition(local);
        return row.isValid() ? row.cursorToX(local) : 0.0;
    }

    std::size_t ColumnAt(std::size_t line, int row, double x) override
    {
        const int position = Of(line).lineAt(row).xToCursor(x);
        // xToCursor gives a position in the layout, which LineColumn turns back into a byte column
        // of the line. The second Of finds the line already cached.
        return LineColumn(Of(line), m_length, position);
    }

private:
    QTextLayout& Of(std::size_t line)
    {
        // The cache is keyed by line number alone and does not notice edits or a new width, so an
        // object of this class must not outlive a single move. The start offset is dropped because
        // the callers work in columns within the line.
        if (!m_layout || m_line != line) {
            std::size_t start = 0;
            m_layout = m_view.LayOut(line, start, m_length);
            m_line = line;
        }
        return *m_layout;
    }

    LogView const& m_view;
    std::size_t m_line { 0 };
    std::size_t m_length { 0 };
    std::shared_ptr<QTextLayout> m_layout;
};

// --- Cursor and selection ---------------------------------------------------

void LogView::AfterMove()
{
    // Scrolling to the cursor can move the scroll bar, whose valueChanged handler then decides
    // anew whether the view follows the end.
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
    // Repaints without AfterMove, so selecting everything does not scroll the view to the cursor.
    viewport()->update();
}

bool LogView::HandleMovement(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Combinations with Alt or Meta are not movements here. Control matters only for Home and End;
    // with the arrows and page keys it changes nothing.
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
        // The offset is unsigned, so paging up takes away at most top itself: with a page of 20,
        // top 30 becomes 10 and top 5 becomes 0 instead of wrapping round.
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
    // Runs for every movement key handled, even when the cursor was already at the limit, so such
    // a key still brings the cursor back into sight.
    AfterMove();
    return true;
}

bool LogView::HandleShortcut(QKeyEvent* event)
{
    const int key = event->key();
    // Drops other flags, such as the keypad's, so that the exact comparisons for redo below hold.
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
    // Shortcuts go first because a platform may bind one to a key handled further down:
    // Shift+Delete is Cut on some, and would otherwise erase forward.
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
    // Only the first character is tested. Escape yields 0x1B, below the space's 0x20, and goes on
    // to the base class; Shift is not excluded, as it is part of ordinary typing.
    if (!text.isEmpty() && text.front() >= QChar(' ') && !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        TypeText(text);
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void LogView::inputMethodEvent(QInputMethodEvent* event)
{
    // Only committed text enters the log; text still being composed is neither stored nor drawn
    // from here.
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
        // The cast is needed because CursorRect is not const: it goes through ShownLines, which is
        // not const either.
        return const_cast<LogView*>(this)->CursorRect();
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// --- Mouse ------------------------------------------------------------------

std::size_t LogView::OffsetAt(QPoint point)
{
    auto const& shown = ShownLines();
    if (shown.empty())
        return 0;
    // Starting from the last line makes a point below the text count as on that line. With two
    // lines of height 16 at tops 0 and 16, y = 20 finds the second, y = 100 falls back to it, and
    // y = -5 finds the first.
    const ShownLine* target = &shown.back();
    for (auto const& line : shown) {
        if (point.y() < line.top + line.height) {
            target = &line;
            break;
        }
    }
    QTextLayout const& layout = LayoutOf(*target);
    const qreal y = point.y() - target->top;
    // The same rule picks the row within a wrapped line, with y now measured from the line's top.
    QTextLine row = layout.lineAt(layout.lineCount() - 1);
    for (int i = 0; i < layout.lineCount(); ++i) {
        if (y < layout.lineAt(i).y() + layout.lineAt(i).height()) {
            row = layout.lineAt(i);
            break;
        }
    }
    const int local = row.xToCursor(point.x() - kMargin);
    return m_editor.Snap(target->start + LineColumn(layout, target->length, local));
}

QRect LogView::CursorRect()
{
    const std::size_t cursor = m_editor.Cursor();
    const std::size_t line = m_text.LineOf(cursor);
    for (auto const& shown : ShownLines()) {
        if (shown.index != line)
            continue;
        QTextLayout const& layout = LayoutOf(shown);
        const int local = LayoutPosition(layout, shown.length, cursor - shown.start);
        const QTextLine row = layout.lineForTextPosition(local);
        if (!row.isValid())
            return {};
        const int top = shown.top + static_cast<int>(row.y());
        // A wrapped line can start in sight while the cursor's row lies below the edge: in a
        // viewport 100 high, a line at top 90 with the row at y 16 gives 106, so nothing is shown.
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
    // Without Shift the press drops the old selection and sets the point a drag extends from; with
    // Shift it extends the existing one.
    m_editor.MoveTo(OffsetAt(event->position().toPoint()), move);
    AfterMove();
    m_dragging = true;
    m_dragPoint = event->position().toPoint();
    event->accept();
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    // Both tests count: m_dragging is cleared by a double click while the button is still down,
    // and the button state ends the drag if no release event arrived.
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
        // Scrolls at once, then the timer repeats it every 50 ms while the mouse rests outside.
        // The timer is started only when idle, since restarting it with each move would keep
        // putting off its timeout.
        DragScroll();
    }
    event->accept();
}

void LogView::DragScroll()
{
    // Moves by one line a call. A point beyond only the left or right edge scrolls nothing but
    // still extends the selection.
    const std::size_t top = FirstVisibleLine();
    if (m_dragPoint.y() < 0 && top > 0)
        SetTopLine(top - 1);
    else if (m_dragPoint.y() >= viewport()->height())
        SetTopLine(top + 1);
    // Pulls the point back to the nearest edge row: at height 100, y = 130 becomes 99 and y = -20
    // becomes 0. The inner max keeps the upper bound from falling below 0 in a view without
    // height. This follows the scrolling so that OffsetAt looks at the lines now in sight.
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
    // Keeps small movements before the release from replacing the selected word with a drag
    // selection.
    m_dragging = false;
    viewport()->update();
    event->accept();
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    // The enabled states are read once, before the menu opens. Copy and Select All do not depend
    // on editing being allowed.
    const bool editable = m_editor.CanEdit();
    menu.addAction(tr("&Undo"), this, &LogView::Undo)->setEnabled(editable && m_text.CanUndo());
    menu.addAction(tr("&Redo"), this, &LogView::Redo)->setEnabled(editable && m_text.CanRedo());
    menu.addSeparator();
    menu.addAction(tr("Cu&t"), this, &LogView::Cut)->setEnabled(editable && HasSelection());
    menu.addAction(tr("&Copy"), this, &LogView::Copy)->setEnabled(HasSelection());
    menu.addAction(tr("&Paste"), this, &LogView::Paste)->setEnabled(editable && !QApplication::clipboard()->text().isEmpty());
    // Goes through AfterEdit like the keyboard's deletions, so the view scrolls, repaints and
    // emits Edited.
    menu.addAction(tr("Delete"), this, [this] { AfterEdit(m_editor.DeleteSelection()); })->setEnabled(editable && HasSelection());
    menu.addSeparator();
    menu.addAction(tr("Select &All"), this, &LogView::SelectAll);
    menu.exec(event->globalPos());
}

}
