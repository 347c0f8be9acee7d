/*
 * Drives LogEditor through scripted sessions and compares the bytes, cursor and anchor after each
 * step with expected values. A Command is a stored call on an editor and its LogText; small
 * factories build commands, a Step pairs one with its expected result, and a Session runs its
 * steps in order on one editor, so each step starts from what the one before it left. Some
 * commands change the LogText directly, which checks that the editor's offsets follow edits it did
 * not make. Separate tests cover what commands return, read-only access and the conversion of line
 * breaks between clipboard and log.
 */
#include "core/model/LogEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace ostrel::model;

namespace {

// Rows as a view with a fixed-width font would wrap them: every kWidth bytes
// a new row, one unit of x per byte. The last row of a line also holds the
// position after its last byte.
class FixedRows final : public RowLayout {
public:
    // Narrow enough that the ten-byte line in the MovingByRows session fills two rows and part of
    // a third. The expected offsets there are worked out for this width, so a new width means new
    // offsets.
    static constexpr std::size_t kWidth = 4;

    // Keeps a reference to the text and no copy of its lines, so row counts follow edits at once
    // and the text must outlive the layout.
    explicit FixedRows(LogText const& text)
        : m_text(text)
    {
    }

    int RowCount(std::size_t line) override
    {
        const std::size_t length = Length(line);
        // Rounds up: 10 bytes give (10 + 3) / 4 = 3 rows and 8 bytes give 2. An empty line would
        // come out as 0 rows, so the lower bound of 1 gives the cursor a row to stand on.
        return static_cast<int>(std::max<std::size_t>(1, (length + kWidth - 1) / kWidth));
    }
    int RowOf(std::size_t line, std::size_t column) override
    {
        // A line whose length is a multiple of the width needs the cap: column 8 of an 8-byte line
        // divides to row 2, but the line has rows 0 and 1, so its end stays on row 1.
        return std::min(static_cast<int>(column / kWidth), RowCount(line) - 1);
    }
    double XOf(std::size_t line, std::size_t column) override
    {
        // Measured from the start of the row RowOf picks, so the end of a full last row lies at x
        // = 4: column 8 of an 8-byte line gives 8 - 1 * 4.
        return static_cast<double>(column - static_cast<std::size_t>(RowOf(line, column)) * kWidth);
    }
    std::size_t ColumnAt(std::size_t line, int row, double x) override
    {
        const std::size_t start = static_cast<std::size_t>(row) * kWidth;
        // A row that is not the last stops at its fourth position, since the column after that
        // already belongs to the next row: row 0 of a long line stops at 3. The last row runs to
        // the line's length.
        const std::size_t last = row + 1 == RowCount(line) ? Length(line) : start + kWidth - 1;
        // Rounds x to the nearest column, then cuts it to the row. With x = 3 on row 2 of a
        // ten-byte line, min(8 + 3, 10) gives 10, the line's end. x must not be negative, as the
        // cast to an unsigned type would wrap.
        return std::min(start + static_cast<std::size_t>(std::lround(x)), last);
    }

private:
    // Counts the bytes before the break, so CR LF takes up no columns and adds no row.
    std::size_t Length(std::size_t line) const { return m_text.LineEnd(line) - m_text.LineStart(line); }

    LogText const& m_text;
};

using Command = std::function<void(LogEditor&, LogText&)>;

// Captures by value, as the table stores the command and runs it after the arguments are gone.
// With CursorMove::Extend the anchor stays put: At(4), then At(9, Extend), leaves cursor 9 and
// anchor 4.
Command At(std::size_t offset, CursorMove move = CursorMove::Move)
{
    return [=](LogEditor& editor, LogText&) { editor.MoveTo(offset, move); };
}
Command Go(Motion motion, CursorMove move = CursorMove::Move)
{
    return [=](LogEditor& editor, LogText&) { editor.Move(motion, move); };
}
Command Rows(int rows, CursorMove move = CursorMove::Move)
{
    return [=](LogEditor& editor, LogText& text) {
        // A fresh layout for each call carries nothing over, so the x that a run of row moves
        // keeps has to live in the editor. Negative rows go up.
        FixedRows layout(text);
        editor.MoveRows(rows, layout, move);
    };
}
// Types each character on its own, as key presses come.
Command Type(std::u16string text)
{
    return [=](LogEditor& editor, LogText&) {
        // Sends one call per character, so "abc" makes three edits. The UndoAndRedo session still
        // expects a single Undo to take them back, so the joining has to happen behind Type.
        for (char16_t c : text)
            editor.Type(std::u16string(1, c));
    };
}
Command Paste(std::u16string clipboard)
{
    // Hands over the whole text in one call, so a refusal applies to the paste as a unit and one
    // Undo takes it back.
    return [=](LogEditor& editor, LogText&) { editor.Paste(clipboard); };
}
Command Run(EditOutcome (LogEditor::*command)())
{
    // Drops the EditOutcome; CommandsTellWhetherTheyEditedOrRefused checks outcomes. The pointer
    // type fits commands without arguments that return an EditOutcome, which is why Cut, which
    // yields text, has its own factory.
    return [=](LogEditor& editor, LogText&) { (editor.*command)(); };
}
Command Cut()
{
    return [](LogEditor& editor, LogText&) { editor.Cut(); };
}
Command SelectAll()
{
    return [](LogEditor& editor, LogText&) { editor.SelectAll(); };
}
Command Drag(std::size_t offset)
{
    // Leaves the anchor where the press put it, so the selection depends on the At step before:
    // At(2), then Drag(22), gives cursor 22 and anchor 2.
    return [=](LogEditor& editor, LogText&) { editor.DragTo(offset); };
}
Command Word(std::size_t offset)
{
    // Leaves the anchor at the word's start and the cursor at its end. Blanks bound a word and a
    // colon does not: in the MouseSelection text, offset 14 is the blank after "14:", and a double
    // click there selects 11 to 14.
    return [=](LogEditor& editor, LogText&) { editor.SelectWordAt(offset); };
}
// The program appending readings.
Command Append(std::vector<std::string> lines)
{
    // Goes past the editor, so cursor and anchor can change here only as the editor itself follows
    // the text. The session expects them to stay at 2 and 1 while six readings arrive.
    return [=](LogEditor&, LogText& text) {
        for (auto const& line : lines)
            text.Append(line);
    };
}
// An edit made to the text without the editor.
Command Edit(std::size_t offset, std::size_t length, std::string inserted)
{
    // Offsets at or after the edit have to shift with it. Edit(1, 0, "XY") takes a cursor at 9 and
    // an anchor at 4 to 11 and 6; an anchor inside a removed range falls to the range's start, as
    // 6 does to 4 when Edit(4, 4, "") runs.
    return [=](LogEditor&, LogText& text) { text.ReplaceRange(offset, length, inserted); };
}
Command Replace(std::string contents)
{
    // Swaps the whole text, so old offsets mean nothing in it; the session expects cursor and
    // anchor back at 0.
    return [=](LogEditor&, LogText& text) { text.Replace(contents); };
}

template <typename... Commands>
Command Sequence(Commands... commands)
{
    // Copies the commands into a list the returned lambda then owns. A step built this way is
    // compared once, after its last command, so the states in between go unchecked.
    std::vector<Command> all { commands... };
    return [all](LogEditor& editor, LogText& text) {
        for (auto const& command : all)
            command(editor, text);
    };
}

// These hold no state of their own, so one object can stand in many steps. Objects at namespace
// scope in one source file are initialised in the order they are defined, so keep them below the
// factory they use.
const auto Break = Run(&LogEditor::BreakLine);
const auto Backspace = Run(&LogEditor::EraseBackward);
const auto Delete = Run(&LogEditor::EraseForward);
const auto Undo = Run(&LogEditor::Undo);
const auto Redo = Run(&LogEditor::Redo);

// A command and what text, cursor and anchor it leaves.
struct Step {
    const char* what;
    Command command;
    std::string text;
    // Byte offsets into the text, with CR and LF counted separately. Equal values mean nothing is
    // selected; a cursor below the anchor is a selection made backwards, like 9 and 11 after
    // Shift+Home.
    std::size_t cursor;
    std::size_t anchor;
};

// Steps share one editor and one text, so a changed step shifts what later steps must expect. The
// name becomes part of the GoogleTest test name, so it has to be unique in the table and made of
// letters, digits and underscores.
struct Session {
    const char* name;
    std::string start;
    std::vector<Step> steps;
};

// "r<first>\r\n" up to "r<last>\r\n", as the program appends readings.
std::string Readings(int first, int last)
{
    std::string text;
    // Both ends are included: Readings(2, 9) is eight readings of four bytes, 32 in all. After
    // "rx\r\n" that puts the start of the typed note at 36 and its end at 40.
    for (int i = first; i <= last; ++i)
        text += "r" + std::to_string(i) + "\r\n";
    return text;
}

class LogEditorSessions : public testing::TestWithParam<Session> {};

TEST_P(LogEditorSessions, LeaveTheTextCursorAndSelection)
{
    LogText text(8); // small chunks: edits cross chunk edges
    // Loaded before the editor exists, so a session starts with the cursor at 0 and nothing to
    // undo.
    text.Replace(GetParam().start);
    LogEditor editor(text);
    for (Step const& step : GetParam().steps) {
        // Names the step in a failure. The checks below use EXPECT, so later steps still run after
        // a mismatch and may fail just because of it; look at the first one.
        SCOPED_TRACE(step.what);
        step.command(editor, text);
        EXPECT_EQ(text.Text(), step.text);
        EXPECT_EQ(editor.Cursor(), step.cursor);
        EXPECT_EQ(editor.Anchor(), step.anchor);
    }
}

// Offsets are worked out by hand, so a changed start text means recounting its session. In
// MovingByRows the lines start at 0, 12 and 16. From 6, which is row 1 and x 2, the steps down
// give 8 + 2 = 10, 12 + 2 = 14 and 16 + 2 = 18, and the last row gives 20 + 2 = 22. Going up ends
// at 2; Right makes that 3, and four rows down is 16 + 3 = 19. Two rows up, "ij" has no column for
// x 3, so the cursor stops at its end, 10.
INSTANTIATE_TEST_SUITE_P(Commands, LogEditorSessions,
    testing::Values(
        Session { "TypingBreakingAndDeleting", "ab\r\ncd\r\n",
            {
                { "cursor placed", At(2), "ab\r\ncd\r\n", 2, 2 },
                { "typed", Type(u"XY"), "abXY\r\ncd\r\n", 4, 4 },
                { "Enter", Break, "abXY\r\n\r\ncd\r\n", 6, 6 },
                // Backspace at a line's start and Delete at its end take the
                // whole break.
                { "Backspace at a line's start", Backspace, "abXY\r\ncd\r\n", 4, 4 },
                { "Delete at a line's end", Delete, "abXYcd\r\n", 4, 4 },
                { "Backspace", Backspace, "abXcd\r\n", 3, 3 },
                // Latin-1 goes in as its byte; anything beyond it is refused.
                { "Latin-1 typed", Type(u"\u00e9"), "abX\xe9" "cd\r\n", 4, 4 },
                { "beyond Latin-1 refused", Type(u"\u20ac"), "abX\xe9" "cd\r\n", 4, 4 },
                { "a control character refused", Type(u"\u0085"), "abX\xe9" "cd\r\n", 4, 4 },
                // The arrows step over a break as one position and never stop
                // inside it.
                { "before the break", At(6), "abX\xe9" "cd\r\n", 6, 6 },
                { "Right over the break", Go(Motion::NextPosition), "abX\xe9" "cd\r\n", 8, 8 },
                { "Left over the break", Go(Motion::PreviousPosition), "abX\xe9" "cd\r\n", 6, 6 },
                { "placed inside the break", At(7), "abX\xe9" "cd\r\n", 6, 6 },
                { "Right at the end", Go(Motion::TextEnd), "abX\xe9" "cd\r\n", 8, 8 },
                { "Right past the end", Go(Motion::NextPosition), "abX\xe9" "cd\r\n", 8, 8 },
                { "Delete at the end", Delete, "abX\xe9" "cd\r\n", 8, 8 },
                { "Backspace at the start", Sequence(Go(Motion::TextStart), Backspace), "abX\xe9" "cd\r\n", 0, 0 },
            } },
        Session { "SelectingCuttingAndPasting", "one\r\ntwo\r\nthree\r\n",
            {
                { "Shift+Down", Rows(1, CursorMove::Extend), "one\r\ntwo\r\nthree\r\n", 5, 0 },
                { "Shift+End", Go(Motion::LineEnd, CursorMove::Extend), "one\r\ntwo\r\nthree\r\n", 8, 0 },
                { "cut", Cut(), "\r\nthree\r\n", 0, 0 },
                { "pasted at the end", Sequence(Go(Motion::TextEnd), Paste(u"one\ntwo")), "\r\nthree\r\none\r\ntwo", 17, 17 },
                // Breaks from elsewhere become CR LF; text beyond Latin-1 is
                // refused.
                { "breaks pasted", Sequence(Go(Motion::TextStart), Paste(u"a\nb\r\nc")),
                    "a\r\nb\r\nc\r\nthree\r\none\r\ntwo", 7, 7 },
                { "beyond Latin-1 pasted", Paste(u"\u20ac"), "a\r\nb\r\nc\r\nthree\r\none\r\ntwo", 7, 7 },
                { "Shift+Home", Sequence(At(11), Go(Motion::LineStart, CursorMove::Extend)),
                    "a\r\nb\r\nc\r\nthree\r\none\r\ntwo", 9, 11 },
                // Without Shift, Right drops a selection at its end.
                { "Right", Go(Motion::NextPosition), "a\r\nb\r\nc\r\nthree\r\none\r\ntwo", 11, 11 },
                { "Shift+Right", Go(Motion::NextPosition, CursorMove::Extend), "a\r\nb\r\nc\r\nthree\r\none\r\ntwo", 12, 11 },
                { "Shift+Ctrl+End", Go(Motion::TextEnd, CursorMove::Extend), "a\r\nb\r\nc\r\nthree\r\none\r\ntwo", 24, 11 },
                { "typing replaces the selection", Type(u"!"), "a\r\nb\r\nc\r\nth!", 12, 12 },
                { "Left drops a selection at its start",
                    Sequence(At(10), At(12, CursorMove::Extend), Go(Motion::PreviousPosition)), "a\r\nb\r\nc\r\nth!", 10, 10 },
                { "select all", SelectAll(), "a\r\nb\r\nc\r\nth!", 12, 0 },
                { "Delete", Delete, "", 0, 0 },
            } },
        Session { "MouseSelection", "12  345    14: 5: 9\r\nx\r\n",
            {
                { "press", At(2), "12  345    14: 5: 9\r\nx\r\n", 2, 2 },
                { "drag", Drag(22), "12  345    14: 5: 9\r\nx\r\n", 22, 2 },
                { "drag into a break", Drag(20), "12  345    14: 5: 9\r\nx\r\n", 19, 2 },
                { "double click in a word", Word(5), "12  345    14: 5: 9\r\nx\r\n", 7, 4 },
                { "double click at a word's end", Word(14), "12  345    14: 5: 9\r\nx\r\n", 14, 11 },
                { "double click between blanks", Word(9), "12  345    14: 5: 9\r\nx\r\n", 9, 9 },
                { "double click on the next line", Word(21), "12  345    14: 5: 9\r\nx\r\n", 22, 21 },
            } },
        Session { "UndoAndRedo", "r1\r\n",
            {
                { "typed", Sequence(At(2), Type(u"abc")), "r1abc\r\n", 5, 5 },
                { "Enter", Break, "r1abc\r\n\r\n", 7, 7 },
                { "pasted", Paste(u"pasted"), "r1abc\r\npasted\r\n", 13, 13 },
                { "paste undone", Undo, "r1abc\r\n\r\n", 7, 7 },
                { "Enter undone", Undo, "r1abc\r\n", 5, 5 },
                // The typed run undoes as one step and leaves the cursor where
                // it began.
                { "typing undone", Undo, "r1\r\n", 2, 2 },
                { "nothing left to undo", Undo, "r1\r\n", 2, 2 },
                { "typing redone", Redo, "r1abc\r\n", 5, 5 },
                { "all redone", Sequence(Redo, Redo), "r1abc\r\npasted\r\n", 13, 13 },
                // A move ends a run of typing.
                { "typed after a move", Sequence(At(0), Type(u"A"), At(1), Type(u"B")), "ABr1abc\r\npasted\r\n", 2, 2 },
                { "only the last run undone", Undo, "Ar1abc\r\npasted\r\n", 1, 1 },
                { "Backspaces undo as one", Sequence(Go(Motion::TextEnd), Backspace, Backspace, Backspace, Undo),
                    "Ar1abc\r\npasted\r\n", 16, 16 },
            } },
        Session { "AppendsLeaveTheCursorAndAreNotUndone", "",
            {
                { "first readings", Append({ "r1", "r2" }), Readings(1, 2), 0, 0 },
                { "a selection", Sequence(At(1), At(2, CursorMove::Extend)), Readings(1, 2), 2, 1 },
                { "more readings", Append({ "r3", "r4", "r5", "r6", "r7", "r8" }), Readings(1, 8), 2, 1 },
                { "typed over the selection", Type(u"x"), "rx\r\n" + Readings(2, 8), 2, 2 },
                { "a note at the end", Sequence(Append({ "r9" }), Go(Motion::TextEnd), Type(u"note")),
                    "rx\r\n" + Readings(2, 9) + "note", 40, 40 },
                { "a reading after the note", Append({ "r10" }), "rx\r\n" + Readings(2, 9) + "note\r\nr10", 40, 40 },
                { "the note undone", Undo, "rx\r\n" + Readings(2, 9) + "\r\nr10", 36, 36 },
                { "the typing undone", Undo, Readings(1, 9) + "\r\nr10", 2, 2 },
                { "the readings stay", Undo, Readings(1, 9) + "\r\nr10", 2, 2 },
            } },
        Session { "EditsElsewhereMoveTheCursorAlong", "abcdef\r\nghij",
            {
                { "a selection", Sequence(At(4), At(9, CursorMove::Extend)), "abcdef\r\nghij", 9, 4 },
                { "inserted before both", Edit(1, 0, "XY"), "aXYbcdef\r\nghij", 11, 6 },
                { "inserted between", Edit(8, 0, "--"), "aXYbcdef--\r\nghij", 13, 6 },
                { "removed around the anchor", Edit(4, 4, ""), "aXYb--\r\nghij", 9, 4 },
                { "a break made where the cursor stood", Edit(8, 1, "\r\n"), "aXYb--\r\n\r\nhij", 10, 4 },
                { "replaced", Replace("new"), "new", 0, 0 },
            } },
        Session { "EditsThatJoinABreakKeepTheCursorOutOfIt", "ab\rX\ncd",
            {
                { "between X and the line feed", At(4), "ab\rX\ncd", 4, 4 },
                { "X removed", Edit(3, 1, ""), "ab\r\ncd", 2, 2 },
            } },
        Session { "MovingByRows", "abcdefghij\r\nab\r\nabcdefgh",
            {
                // Rows of four: "abcd" "efgh" "ij" | "ab" | "abcd" "efgh".
                { "start", At(6), "abcdefghij\r\nab\r\nabcdefgh", 6, 6 },
                { "down within the line", Rows(1), "abcdefghij\r\nab\r\nabcdefgh", 10, 10 },
                { "down to a short line", Rows(1), "abcdefghij\r\nab\r\nabcdefgh", 14, 14 },
                // The cursor keeps to the x it had when moving up and down
                // began.
                { "down past it keeps the x", Rows(1), "abcdefghij\r\nab\r\nabcdefgh", 18, 18 },
                { "a page down stops at the last row", Rows(10), "abcdefghij\r\nab\r\nabcdefgh", 22, 22 },
                { "a page up stops at the first row", Rows(-10), "abcdefghij\r\nab\r\nabcdefgh", 2, 2 },
                { "a move sideways takes a new x", Sequence(Go(Motion::NextPosition), Rows(4)),
                    "abcdefghij\r\nab\r\nabcdefgh", 19, 19 },
                { "selecting up", Rows(-2, CursorMove::Extend), "abcdefghij\r\nab\r\nabcdefgh", 10, 19 },
                { "Home and End of the line", Sequence(Go(Motion::LineStart), Go(Motion::LineEnd, CursorMove::Extend)),
                    "abcdefghij\r\nab\r\nabcdefgh", 10, 0 },
            } }),
    [](testing::TestParamInfo<Session> const& info) { return std::string(info.param.name); });


// What each command tells the view: an edit (the view shows it and says the
// text changed), nothing, or text refused (the view beeps).
TEST(LogEditor, CommandsTellWhetherTheyEditedOrRefused)
{
    struct Case {
        const char* what;
        std::size_t cursor;
        Access access;
        // Hands back the outcome, which Command throws away, and gets no LogText because these
        // cases act through the editor alone.
        std::function<EditOutcome(LogEditor&)> command;
        EditOutcome outcome;
    };
    // The text is "abc\r\n", five bytes: cursor 1 has bytes to erase on both sides, 0 is the start
    // and 5 the end after the break. The read-only cases repeat calls that would edit or be
    // refused with write access.
    const std::vector<Case> cases {
        { "typing", 1, Access::ReadWrite, [](LogEditor& e) { return e.Type(u"x"); }, EditOutcome::Edited },
        { "typing beyond Latin-1", 1, Access::ReadWrite, [](LogEditor& e) { return e.Type(u"\u20ac"); }, EditOutcome::Refused },
        { "typing a control character", 1, Access::ReadWrite, [](LogEditor& e) { return e.Type(u"\t"); }, EditOutcome::Refused },
        { "typing nothing", 1, Access::ReadWrite, [](LogEditor& e) { return e.Type(u""); }, EditOutcome::Unchanged },
        { "pasting nothing", 1, Access::ReadWrite, [](LogEditor& e) { return e.Paste(u""); }, EditOutcome::Unchanged },
        { "pasting beyond Latin-1", 1, Access::ReadWrite, [](LogEditor& e) { return e.Paste(u"a\u0100"); }, EditOutcome::Refused },
        { "Backspace at the start", 0, Access::ReadWrite, [](LogEditor& e) { return e.EraseBackward(); }, EditOutcome::Unchanged },
        { "Delete at the end", 5, Access::ReadWrite, [](LogEditor& e) { return e.EraseForward(); }, EditOutcome::Unchanged },
        { "deleting no selection", 1, Access::ReadWrite, [](LogEditor& e) { return e.DeleteSelection(); }, EditOutcome::Unchanged },
        { "undo without history", 1, Access::ReadWrite, [](LogEditor& e) { return e.Undo(); }, EditOutcome::Unchanged },
        { "redo without history", 1, Access::ReadWrite, [](LogEditor& e) { return e.Redo(); }, EditOutcome::Unchanged },
        // A read-only view neither edits nor beeps.
        { "typing, read-only", 1, Access::ReadOnly, [](LogEditor& e) { return e.Type(u"x"); }, EditOutcome::Unchanged },
        { "typing beyond Latin-1, read-only", 1, Access::ReadOnly, [](LogEditor& e) { return e.Type(u"\u20ac"); }, EditOutcome::Unchanged },
        { "Enter, read-only", 1, Access::ReadOnly, [](LogEditor& e) { return e.BreakLine(); }, EditOutcome::Unchanged },
        { "Backspace, read-only", 1, Access::ReadOnly, [](LogEditor& e) { return e.EraseBackward(); }, EditOutcome::Unchanged },
        { "Delete, read-only", 1, Access::ReadOnly, [](LogEditor& e) { return e.EraseForward(); }, EditOutcome::Unchanged },
        { "pasting, read-only", 1, Access::ReadOnly, [](LogEditor& e) { return e.Paste(u"x"); }, EditOutcome::Unchanged },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        LogText text;
        // Replace leaves no history behind, which the undo and redo cases rely on.
        text.Replace("abc\r\n");
        LogEditor editor(text);
        editor.MoveTo(c.cursor);
        editor.SetAccess(c.access);
        EXPECT_EQ(c.command(editor), c.outcome);
        // Refused and Unchanged both promise the same bytes as before. For an edit only the
        // outcome is checked here; the sessions check the text.
        if (c.outcome != EditOutcome::Edited) {
            EXPECT_EQ(text.Text(), "abc\r\n");
        }
    }
}

TEST(LogEditor, ReadOnlyCopiesButNeitherCutsNorUndoes)
{
    LogText text;
    text.Replace("abc\r\n");
    LogEditor editor(text);
    editor.MoveTo(3);
    // Makes a step that could be undone, so the Unchanged from Undo below comes from read-only
    // access and not from an empty history.
    ASSERT_EQ(editor.Type(u"x"), EditOutcome::Edited);
    editor.SetAccess(Access::ReadOnly);
    EXPECT_FALSE(editor.CanEdit());
    editor.SelectAll();
    EXPECT_EQ(editor.Copy(), "abcx\n");
    // The denied cut has to leave the selection as well: once writing is allowed again, Cut takes
    // the same text without a new SelectAll.
    EXPECT_EQ(editor.Cut(), std::nullopt);
    EXPECT_EQ(editor.Undo(), EditOutcome::Unchanged);
    EXPECT_EQ(text.Text(), "abcx\r\n");

    editor.SetAccess(Access::ReadWrite);
    EXPECT_EQ(editor.Cut(), "abcx\n");
    EXPECT_EQ(text.Text(), "");
    // The cut leaves nothing selected, and Copy reports that as nullopt rather than as an empty
    // string.
    EXPECT_EQ(editor.Copy(), std::nullopt);
}

TEST(LogEditor, ClipboardTextHasLineFeedsAndTheLogCrLf)
{
    struct Case {
        std::u16string clipboard;
        std::optional<std::string> bytes;
    };
    const std::vector<Case> toLog {
        { u"", "" },
        { u"a\nb", "a\r\nb" },
        { u"a\r\nb\n", "a\r\nb\r\n" },
        // A lone CR is no break and stays; CR CR LF is a CR and a break.
        { u"a\rb", "a\rb" },
        { u"\r\r\n", "\r\r\n" },
        { u"\u00e9\u00ff", "\xe9\xff" },
        { u"\u0100", std::nullopt },
        { u"ok\u20ac", std::nullopt },
    };
    for (Case const& c : toLog)
        EXPECT_EQ(FromClipboard(c.clipboard), c.bytes);

    // The way back turns each CR LF pair into LF and leaves lone CRs and LFs alone. "\r\r\n" is a
    // lone CR and one pair, hence "\r\n". The byte 0xE9 stays a single byte and is not widened to
    // UTF-8.
    const std::vector<std::pair<std::string, std::string>> toClipboard {
        { "", "" },
        { "a\r\nb\r\n", "a\nb\n" },
        { "a\rb\n\r", "a\rb\n\r" },
        { "\r\r\n\xe9", "\r\n\xe9" },
    };
    for (auto const& [bytes, clipboard] : toClipboard)
        EXPECT_EQ(ToClipboard(bytes), clipboard);
}

}
