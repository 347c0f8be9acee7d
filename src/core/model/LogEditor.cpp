/*
 * Turns cursor moves, keystrokes and clipboard text into edits of a LogText, and keeps a cursor
 * and an anchor as byte offsets into it. Moves end in Place, and most edits go through
 * ReplaceSelection; both snap the cursor so that it never lands inside a CR LF pair. The text
 * calls OnTextChanged during each edit, also for changes made by others, and the edit commands
 * then set the final cursor themselves with AfterEdit. Commands that change the text first ask
 * CanEdit and otherwise answer that nothing was done.
 */
#include "core/model/LogEditor.h"

#include <algorithm>
#include <cstdlib>

namespace ostrel::model {

namespace {

// A character the user may type: printable Latin-1.
bool IsTypeable(char16_t code)
{
    // Leaves out both blocks of control characters, below 0x20 and from 0x7f to 0x9f: a tab is
    // refused, while 0xe9 passes.
    return (code >= 0x20 && code < 0x7f) || (code >= 0xa0 && code <= 0xff);
}

// A byte of a word: anything but blanks and control characters.
bool IsWordByte(char byte)
{
    // Through unsigned char because a plain char may be signed: 0xe6 would then be negative and
    // count as a blank.
    const auto c = static_cast<unsigned char>(byte);
    return c > 0x20 && c != 0x7f;
}

}

std::optional<std::string> FromClipboard(std::u16string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // One unit above 0xff refuses the whole text, so nothing is ever pasted in part.
        if (c > 0xff)
            return std::nullopt;
        // The CR of a pair is skipped because its LF writes both bytes below: "a\r\nb" and "a\nb"
        // both come out as "a\r\nb".
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue;
        if (c == u'\n')
            bytes += '\r';
        bytes += static_cast<char>(c);
    }
    return bytes;
}

std::string ToClipboard(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        text += bytes[i];
    }
    return text;
}

LogEditor::LogEditor(LogText& text)
    : m_text(text)
{
    // The callback holds this object's address, so the destructor has to take it out of the text
    // again.
    m_observer = m_text.AddObserver([this](TextChange const& change) { OnTextChanged(change); });
}

LogEditor::~LogEditor()
{
    m_text.RemoveObserver(m_observer);
}

void LogEditor::OnTextChanged(TextChange const& change)
{
    switch (change.kind) {
    case ChangeKind::Appended:
        // Only bytes after every position came in.
        return;
    case ChangeKind::Edited: {
        // A position behind the replaced bytes moves by the difference in length, and one inside
        // them falls back to their start. With offset 10, 4 bytes removed and 1 inserted, 20
        // becomes 17 and 12 becomes 10. For a pure insertion a position exactly at the offset
        // moves behind the new bytes.
        auto shift = [&](std::size_t& position) {
            if (position >= change.offset + change.removed)
                position = position - change.removed + change.inserted;
            else if (position > change.offset)
                position = change.offset;
            // The text has already changed when this runs, and the edit may have brought a CR and
            // an LF together around the position.
            position = Snap(position);
        };
        shift(m_cursor);
        shift(m_anchor);
        return;
    }
    case ChangeKind::Reset:
        m_cursor = 0;
        m_anchor = 0;
        m_goalX.reset();
        return;
    }
}

TextRange LogEditor::Selection() const
{
    const std::size_t from = std::min(m_cursor, m_anchor);
    return { from, std::max(m_cursor, m_anchor) - from };
}

std::string LogEditor::SelectedText() const
{
    const TextRange selection = Selection();
    return m_text.Slice(selection.offset, selection.length);
}

// --- Positions ---------------------------------------------------------------

std::size_t LogEditor::Snap(std::size_t offset) const
{
    offset = std::min(offset, m_text.Size());
    // Never between the CR and LF of a break.
    if (offset > 0 && offset < m_text.Size() && m_text.At(offset - 1) == '\r' && m_text.At(offset) == '\n')
        return offset - 1;
    return offset;
}

std::size_t LogEditor::NextPosition(std::size_t offset) const
{
    if (offset >= m_text.Size())
        return m_text.Size();
    // Slice stops at the end of the text, so a CR that is the last byte yields one byte and does
    // not match.
    if (m_text.Slice(offset, 2) == "\r\n")
        return offset + 2;
    return offset + 1;
}

std::size_t LogEditor::PreviousPosition(std::size_t offset) const
{
    if (offset == 0)
        return 0;
    if (offset >= 2 && m_text.Slice(offset - 2, 2) == "\r\n")
        return offset - 2;
    return offset - 1;
}

// --- Moving and selecting ----------------------------------------------------

void LogEditor::Place(std::size_t offset, CursorMove move)
{
    // Leaves m_goalX alone: MoveTo drops it before coming here, while MoveRows needs it kept from
    // one call to the next.
    m_cursor = Snap(offset);
    if (move == CursorMove::Move)
        m_anchor = m_cursor;
    // A move ends a run of typing: what comes next undoes on its own.
    m_text.CloseUndoGroup();
}

void LogEditor::MoveTo(std::size_t offset, CursorMove move)
{
    m_goalX.reset();
    Place(offset, move);
}

void LogEditor::Move(Motion motion, CursorMove move)
{
    const TextRange selection = Selection();
    // Without Shift, Left and Right first drop a selection at its edge.
    const bool collapse = move == CursorMove::Move && selection.length > 0;
    switch (motion) {
    case Motion::PreviousPosition:
        MoveTo(collapse ? selection.offset : PreviousPosition(m_cursor), move);
        return;
    case Motion::NextPosition:
        MoveTo(collapse ? selection.offset + selection.length : NextPosition(m_cursor), move);
        return;
    case Motion::LineStart:
        MoveTo(m_text.LineStart(m_text.LineOf(m_cursor)), move);
        return;
    case Motion::LineEnd:
        MoveTo(m_text.LineEnd(m_text.LineOf(m_cursor)), move);
        return;
    case Motion::TextStart:
        MoveTo(0, move);
        return;
    case Motion::TextEnd:
        MoveTo(m_text.Size(), move);
        return;
    }
}

void LogEditor::MoveRows(int rows, RowLayout& layout, CursorMove move)
{
    std::size_t line = m_text.LineOf(m_cursor);
    const std::size_t column = m_cursor - m_text.LineStart(line);
    int row = layout.RowOf(line, column);
    // Taken only at the first of a run of vertical moves, so crossing a short row does not pull
    // the cursor left for good.
    if (!m_goalX)
        m_goalX = layout.XOf(line, column);

    // Goes row by row, since a line may take several: two rows down from the first row of a
    // two-row line is row 0 of the next line. The last line has the index BreakCount(), because n
    // breaks part the text into n + 1 pieces.
    for (int step = 0; step < std::abs(rows); ++step) {
        if (rows > 0) {
            if (row + 1 < layout.RowCount(line)) {
                ++row;
            } else if (line < m_text.BreakCount()) {
                ++line;
                row = 0;
            } else {
                break;
            }
        } else {
            if (row > 0) {
                --row;
            } else if (line > 0) {
                --line;
                row = layout.RowCount(line) - 1;
            } else {
                break;
            }
        }
    }
    Place(m_text.LineStart(line) + layout.ColumnAt(line, row, *m_goalX), move);
}

void LogEditor::DragTo(std::size_t offset)
{
    m_cursor = Snap(offset);
}

void LogEditor::SelectAll()
{
    m_anchor = 0;
    m_cursor = m_text.Size();
    m_text.CloseUndoGroup();
}

void LogEditor::SelectWordAt(std::size_t offset)
{
    offset = Snap(offset);
    const std::size_t line = m_text.LineOf(offset);
    const std::size_t start = m_text.LineStart(line);
    const std::string bytes = m_text.Line(line);
    // Looks both ways from the offset: in "12 ab 7", offset 4 selects 3 to 5, and so does offset 5
    // right behind the word. Between two blanks the selection is empty.
    std::size_t from = std::min(offset - start, bytes.size());
    std::size_t to = from;
    while (from > 0 && IsWordByte(bytes[from - 1]))
        --from;
    while (to < bytes.size() && IsWordByte(bytes[to]))
        ++to;
    m_anchor = start + from;
    m_cursor = start + to;
}

// --- Editing -----------------------------------------------------------------

void LogEditor::AfterEdit(std::size_t cursor)
{
    // Overrides where OnTextChanged has just shifted the cursor and anchor. Unlike Place it leaves
    // the undo group open, so that keys struck one after another can join into one step.
    m_cursor = Snap(cursor);
    m_anchor = m_cursor;
    m_goalX.reset();
}

EditOutcome LogEditor::ReplaceSelection(std::string_view bytes, UndoGrouping grouping)
{
    // Copied before the edit, because ReplaceRange calls back into OnTextChanged, which moves the
    // cursor and the anchor.
    const TextRange selection = Selection();
    if (!CanEdit() || (selection.length == 0 && bytes.empty()))
        return EditOutcome::Unchanged;
    m_text.ReplaceRange(selection.offset, selection.length, bytes, grouping);
    AfterEdit(selection.offset + bytes.size());
    return EditOutcome::Edited;
}

EditOutcome LogEditor::Type(std::u16string_view text)
{
    if (!CanEdit())
        return EditOutcome::Unchanged;
    // A single character that may not be typed refuses the whole text and leaves the selection as
    // it was.
    if (!std::all_of(text.begin(), text.end(), IsTypeable))
        return EditOutcome::Refused;
    // Every character typeable is Latin-1: one byte each.
    std::string bytes(text.size(), '\0');
    std::transform(text.begin(), text.end(), bytes.begin(), [](char16_t c) { return static_cast<char>(c); });
    return ReplaceSelection(bytes, UndoGrouping::Typing);
}

EditOutcome LogEditor::BreakLine()
{
    return ReplaceSelection("\r\n", UndoGrouping::Separate);
}

EditOutcome LogEditor::EraseBackward()
{
    if (!CanEdit())
        return EditOutcome::Unchanged;
    if (HasSelection())
        return DeleteSelection();
    if (m_cursor == 0)
        return EditOutcome::Unchanged;
    // A break counts as one position: in "a\r\n" with the cursor at 3 this gives 1, and both bytes
    // go.
    const std::size_t from = PreviousPosition(m_cursor);
    m_text.Erase(from, m_cursor - from, UndoGrouping::Typing);
    AfterEdit(from);
    return EditOutcome::Edited;
}

EditOutcome LogEditor::EraseForward()
{
    if (!CanEdit())
        return EditOutcome::Unchanged;
    if (HasSelection())
        return DeleteSelection();
    if (m_cursor >= m_text.Size())
        return EditOutcome::Unchanged;
    const std::size_t at = m_cursor;
    m_text.Erase(at, NextPosition(at) - at, UndoGrouping::Typing);
    AfterEdit(at);
    return EditOutcome::Edited;
}

EditOutcome LogEditor::DeleteSelection()
{
    return ReplaceSelection({}, UndoGrouping::Separate);
}

EditOutcome LogEditor::Paste(std::u16string_view clipboard)
{
    if (!CanEdit() || clipboard.empty())
        return EditOutcome::Unchanged;
    // Converted before anything is touched, so refused text leaves the selection in place.
    const auto bytes = FromClipboard(clipboard);
    if (!bytes)
        return EditOutcome::Refused;
    return ReplaceSelection(*bytes, UndoGrouping::Separate);
}

std::optional<std::string> LogEditor::Copy() const
{
    if (!HasSelection())
        return std::nullopt;
    return ToClipboard(SelectedText());
}

std::optional<std::string> LogEditor::Cut()
{
    if (!CanEdit() || !HasSelection())
        return std::nullopt;
    auto copied = Copy();
    DeleteSelection();
    return copied;
}

EditOutcome LogEditor::Undo()
{
    if (!CanEdit())
        return EditOutcome::Unchanged;
    const auto restored = m_text.Undo();
    if (!restored)
        return EditOutcome::Unchanged;
    // The cursor goes behind the bytes put back. Undoing an insertion puts back none, so it lands
    // where the insertion began.
    AfterEdit(restored->offset + restored->length);
    return EditOutcome::Edited;
}

EditOutcome LogEditor::Redo()
{
    if (!CanEdit())
        return EditOutcome::Unchanged;
    const auto restored = m_text.Redo();
    if (!restored)
        return EditOutcome::Unchanged;
    AfterEdit(restored->offset + restored->length);
    return EditOutcome::Edited;
}

}
