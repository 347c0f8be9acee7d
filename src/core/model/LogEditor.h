#pragma once

#include "core/model/LogText.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::model {

// Whether moving the cursor drags the selection along or drops it.
enum class CursorMove {
    Move,
    Extend,
};

// Where a step of the cursor goes within the text.
enum class Motion {
    PreviousPosition,
    NextPosition,
    LineStart,
    LineEnd,
    TextStart,
    TextEnd,
};

// Whether the user may change the text or only select and copy it.
enum class Access {
    ReadWrite,
    ReadOnly,
};

// What an edit command did. Refused means the user gave text the log cannot
// hold (beyond Latin-1, or not printable); a view answers with a beep.
enum class EditOutcome {
    Edited,
    Unchanged,
    Refused,
};

// How a view lays out the log's lines in rows, for moving the cursor up and
// down. Lines are the pieces of the text between breaks, counted as in
// LogText; a column is a byte offset within a line.
class RowLayout {
public:
    virtual ~RowLayout() = default;
    // The rows the line takes; at least one.
    virtual int RowCount(std::size_t line) = 0;
    // The row showing the cursor before the column, and the cursor's x there.
    virtual int RowOf(std::size_t line, std::size_t column) = 0;
    virtual double XOf(std::size_t line, std::size_t column) = 0;
    // The column whose cursor position in the row is nearest x.
    virtual std::size_t ColumnAt(std::size_t line, int row, double x) = 0;
};

// The user's editing of the measurement log: a cursor and a selection given
// as byte offsets, and the commands of the keyboard, the mouse and the
// clipboard turned into edits of the LogText.
//
// The cursor never stands between the CR and LF of a break, and the moving
// and deleting commands take a break as one position. Typed and pasted text
// arrives as UTF-16 code units; the log holds Latin-1, with CR LF breaks.
// Readings the program appends leave the cursor and the selection where they
// are; edits before them (also undo and redo) move them along. The LogText
// must outlive the editor.
class LogEditor {
public:
    explicit LogEditor(LogText& text);
    ~LogEditor();
    LogEditor(LogEditor const&) = delete;
    LogEditor& operator=(LogEditor const&) = delete;

    LogText& Text() { return m_text; }
    LogText const& Text() const { return m_text; }

    Access GetAccess() const { return m_access; }
    void SetAccess(Access access) { m_access = access; }
    bool CanEdit() const { return m_access == Access::ReadWrite; }

    // The selection runs between the anchor and the cursor.
    std::size_t Cursor() const { return m_cursor; }
    std::size_t Anchor() const { return m_anchor; }
    bool HasSelection() const { return m_cursor != m_anchor; }
    TextRange Selection() const;
    std::string SelectedText() const;

    // Puts the cursor at an offset (snapped to a position), the anchor with
    // it unless the move extends the selection.
    void MoveTo(std::size_t offset, CursorMove move = CursorMove::Move);
    void Move(Motion motion, CursorMove move);
    // Moves by rows of the view, keeping to the x the cursor had when the
    // vertical moves began. Stops at the first and last row.
    void MoveRows(int rows, RowLayout& layout, CursorMove move);
    // A drag of the mouse: the cursor follows, the anchor stays.
    void DragTo(std::size_t offset);
    void SelectAll();
    // Selects the word around an offset, within its line: the bytes up to
    // the nearest blank or control character either side.
    void SelectWordAt(std::size_t offset);

    // Replaces the selection with typed characters; a run of typing undoes
    // as one step.
    EditOutcome Type(std::u16string_view text);
    // Replaces the selection with a break.
    EditOutcome BreakLine();
    // Backspace and Delete: the selection, else the position before or after
    // the cursor.
    EditOutcome EraseBackward();
    EditOutcome EraseForward();
    EditOutcome DeleteSelection();
    // Replaces the selection with clipboard text: any line break becomes
    // CR LF.
    EditOutcome Paste(std::u16string_view clipboard);
    // The selection for the clipboard (Latin-1, line feeds for breaks), or
    // nothing without a selection.
    std::optional<std::string> Copy() const;
    // Copy, then deleting the selection; nothing when the text may not be
    // changed.
    std::optional<std::string> Cut();
    EditOutcome Undo();
    EditOutcome Redo();

    // The nearest position at or before an offset: within the text, never
    // inside a break.
    std::size_t Snap(std::size_t offset) const;
    std::size_t NextPosition(std::size_t offset) const;
    std::size_t PreviousPosition(std::size_t offset) const;

private:
    void OnTextChanged(TextChange const& change);
    void Place(std::size_t offset, CursorMove move);
    EditOutcome ReplaceSelection(std::string_view bytes, UndoGrouping grouping);
    void AfterEdit(std::size_t cursor);

    LogText& m_text;
    LogText::ObserverId m_observer { 0 };
    Access m_access { Access::ReadWrite };
    std::size_t m_cursor { 0 };
    std::size_t m_anchor { 0 };
    // The x the cursor keeps to while moving up and down, while it does.
    std::optional<double> m_goalX;
};

// Clipboard text to log bytes: any break becomes CR LF. Nothing when the
// text holds characters beyond Latin-1.
std::optional<std::string> FromClipboard(std::u16string_view text);
// Log bytes to clipboard text (Latin-1): CR LF becomes a line feed.
std::string ToClipboard(std::string_view bytes);

}
