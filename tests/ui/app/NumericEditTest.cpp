/*
 * Drives the numeric field with simulated keys, mouse clicks and clipboard text, then checks the
 * text it shows, the value it reads and the signal it sends for a refused key. Tests share a
 * fixture that puts the decimal comma in force and owns a window; Show builds the field in it and
 * has to run before the editor and button helpers are used. Table-driven tests make a fresh field
 * for each case, so no text or caret position carries over. The hold tests run in real time and
 * measure elapsed time, since waits can overrun.
 */
#include "ui/app/NumericEdit.h"
#include "support/SeparatorGuard.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace ostrel::app;
using namespace ostrel::base;

namespace {

// The window around the field: records the keys the field hands on.
class KeyRecordingWindow final : public QWidget {
public:
    std::vector<int> m_keys;

protected:
    // Qt offers a key press to the parent widget when the child ignores it, so a recorded key is
    // one the field let go. Accepting it ends the journey here.
    void keyPressEvent(QKeyEvent* event) override
    {
        m_keys.push_back(event->key());
        event->accept();
    }
};

class NumericEditTest : public testing::Test {
protected:
    // A shown window holding the field at the size the main window gives it
    // (61 x 21), which leaves a 15 x 21 button.
    NumericEdit& Show(NumericKind kind, double step, QString const& text)
    {
        // The window is the parent and deletes the field; m_field and m_other only point into it.
        // A second call in one test would leave the earlier field in the window and redirect the
        // helpers to the new one.
        m_field = new NumericEdit(kind, step, text, &m_window);
        m_field->setGeometry(10, 10, 61, 21);
        m_other = new QLineEdit(&m_window);
        m_other->setGeometry(10, 40, 61, 21);
        m_window.resize(120, 70);
        m_window.show();
        // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns a reference.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        return *m_field;
    }

    // Both helpers dereference m_field, which is null until Show has run.
    QLineEdit& Editor() { return *m_field->Editor(); }
    UpDownButton& Button() { return *m_field->Button(); }

    // A point at fractions of the button's width and height.
    QPoint ButtonPoint(double x, double y)
    {
        // The cast drops the fraction: on the 15 x 21 button, UpPoint is (3, 4) and DownPoint is
        // (12, 16), both well away from the diagonal.
        return { static_cast<int>(x * Button().width()), static_cast<int>(y * Button().height()) };
    }
    QPoint UpPoint() { return ButtonPoint(0.2, 0.2); }
    QPoint DownPoint() { return ButtonPoint(0.8, 0.8); }

    // Declared before the window, so the separator is in force before any field exists and the
    // guard outlives the window and its children.
    ostrel::testing::SeparatorGuard m_separator { ',' };
    KeyRecordingWindow m_window;
    NumericEdit* m_field { nullptr };
    QLineEdit* m_other { nullptr };
};

TEST_F(NumericEditTest, LaysOutEditorAndButtonInsideAnyGivenSize)
{
    auto& field = Show(NumericKind::Decimal, 1, "0");
    struct Case {
        QSize size;
        int buttonWidth;
    };
    // The button keeps its 15 pixels at widths 61 and 120, leaving the editor 46 and 105. At width
    // 20 it shrinks to 10, so the editor still gets 10.
    for (auto [size, buttonWidth] : { Case { { 61, 21 }, 15 }, Case { { 120, 30 }, 15 }, Case { { 20, 15 }, 10 } }) {
        field.resize(size);
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        EXPECT_EQ(Button().geometry(), QRect(size.width() - buttonWidth, 0, buttonWidth, size.height()));
        EXPECT_EQ(Editor().geometry(), QRect(0, 0, size.width() - buttonWidth, size.height()));
    }
}

TEST_F(NumericEditTest, ValueIsReadFromTheCurrentTextEveryTime)
{
    struct Case {
        NumericKind kind;
        const char* text;
        double value;
    };
    // Text has to be readable as a whole: "12,5" in a whole-number field gives 0, not 12, and
    // "1,5," gives 0, not 1.5. With an exponent, "-2,5E1" is -2.5 times 10.
    const Case cases[] = {
        { NumericKind::Decimal, "1,5", 1.5 },
        { NumericKind::Decimal, "-2,5E1", -25 },
        { NumericKind::Decimal, "", 0 },
        { NumericKind::Decimal, "-", 0 },
        { NumericKind::Decimal, "1.5", 0 }, // not the current separator
        { NumericKind::Decimal, "1,5,", 0 },
        { NumericKind::WholeNumber, "42", 42 },
        { NumericKind::WholeNumber, "-7", -7 },
        { NumericKind::WholeNumber, "12,5", 0 },
        { NumericKind::WholeNumber, "", 0 },
    };
    for (auto const& c : cases) {
        NumericEdit field(c.kind, 1, "999");
        // The starting 999 matches no expected value below, so a value kept from before SetText
        // would show up.
        EXPECT_EQ(field.Value(), 999);
        field.SetText(c.text);
        EXPECT_EQ(field.Text(), QString(c.text));
        EXPECT_EQ(field.Value(), c.value) << c.text;
    }

    // The separator in force at the moment of reading counts.
    NumericEdit field(NumericKind::Decimal, 1, "1.5");
    EXPECT_EQ(field.Value(), 0);
    // The text is not touched between the two reads; only the separator changes, so a value parsed
    // once and stored would still be 0.
    ostrel::base::SetDecimalSeparator('.');
    EXPECT_EQ(field.Value(), 1.5);
}

TEST_F(NumericEditTest, TypedCharactersAreFilteredByKindAndText)
{
    struct Case {
        NumericKind kind;
        const char* start;
        char key;
        bool accepted;
    };
    // The filter judges one character against the text so far, not whether the result is a number:
    // "1+" and "1-" get through. Upper and lower case E count as the same exponent mark.
    const Case cases[] = {
        { NumericKind::Decimal, "", '7', true },
        { NumericKind::Decimal, "1", '+', true },
        { NumericKind::Decimal, "1", '-', true },
        { NumericKind::Decimal, "1", ',', true },
        { NumericKind::Decimal, "1,5", ',', false }, // separator only once
        { NumericKind::Decimal, "1", '.', false }, // not the current separator
        { NumericKind::Decimal, "1", 'E', true },
        { NumericKind::Decimal, "1", 'e', true },
        { NumericKind::Decimal, "1e", 'E', false }, // exponent only once
        { NumericKind::Decimal, "1E", 'e', false },
        { NumericKind::Decimal, "1E5", '5', true },
        { NumericKind::Decimal, "1", 'a', false },
        { NumericKind::Decimal, "1", ' ', false },
        { NumericKind::WholeNumber, "", '0', true },
        { NumericKind::WholeNumber, "", '-', true },
        { NumericKind::WholeNumber, "1", ',', false },
        { NumericKind::WholeNumber, "1", 'E', false },
        { NumericKind::WholeNumber, "1", '$', false },
    };
    auto& field = Show(NumericKind::Decimal, 1, "");
    for (auto const& c : cases) {
        // Lives on the stack although it has a parent: it is destroyed at the end of each round,
        // which takes it off the window's child list before the window could delete it.
        NumericEdit other(c.kind, 1, c.start, &m_window);
        QSignalSpy refused(&other, &NumericEdit::KeyRefused);
        QTest::keyClick(other.Editor(), c.key);
        const QString expected = c.accepted ? QString(c.start) + QChar(c.key) : QString(c.start);
        EXPECT_EQ(other.Text(), expected) << c.start << " + " << c.key;
        // One signal for each refused key and none for an accepted one, so a listener can answer
        // every refusal exactly once.
        EXPECT_EQ(refused.count(), c.accepted ? 0 : 1) << c.start << " + " << c.key;
    }

    // Characters beyond Latin-1 are refused too.
    QSignalSpy refused(&field, &NumericEdit::KeyRefused);
    // QTest's character overload takes a single char, which cannot hold U+20AC, so the event is
    // built by hand. The unknown key code leaves only the event's text to judge by.
    QKeyEvent euro(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(0x20AC)));
    QApplication::sendEvent(&Editor(), &euro);
    EXPECT_EQ(field.Text(), "");
    EXPECT_EQ(refused.count(), 1);
}

TEST_F(NumericEditTest, EditingKeysAndShortcutsPass)
{
    auto& field = Show(NumericKind::Decimal, 1, "12,5");
    QSignalSpy refused(&field, &NumericEdit::KeyRefused);

    // The caret stands at the end after construction, so Backspace removes the 5.
    QTest::keyClick(&Editor(), Qt::Key_Backspace);
    EXPECT_EQ(field.Text(), "12,");
    QTest::keyClick(&Editor(), Qt::Key_Home);
    QTest::keyClick(&Editor(), Qt::Key_Delete);
    EXPECT_EQ(field.Text(), "2,");
    QTest::keyClick(&Editor(), Qt::Key_Right);
    QTest::keyClick(&Editor(), '0');
    EXPECT_EQ(field.Text(), "20,");
    QTest::keyClick(&Editor(), Qt::Key_End);
    QTest::keyClick(&Editor(), '5');
    EXPECT_EQ(field.Text(), "20,5");

    // These letters are refused when typed plainly, but with Control they must reach the editor as
    // select all, copy, cut and undo.
    QTest::keyClick(&Editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&Editor(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "20,5");
    QTest::keyClick(&Editor(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(field.Text(), "");
    QTest::keyClick(&Editor(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field.Text(), "20,5");

    EXPECT_EQ(refused.count(), 0);
}

TEST_F(NumericEditTest, PastedTextIsNotFiltered)
{
    auto& field = Show(NumericKind::WholeNumber, 10, "");
    QSignalSpy refused(&field, &NumericEdit::KeyRefused);

    QApplication::clipboard()->setText("12,5");
    QTest::keyClick(&Editor(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field.Text(), "12,5");
    // The pasted text stays as it is, but a whole-number field cannot read it. The click below
    // therefore computes 0 + 10 and replaces the text with "10".
    EXPECT_EQ(field.Value(), 0);
    EXPECT_EQ(refused.count(), 0);

    // Unreadable text counts as 0 when stepping.
    QTest::mouseClick(&Button(), Qt::LeftButton, {}, UpPoint());
    EXPECT_EQ(field.Text(), "10");

    // A decimal field takes pasted letters and a second separator as well.
    auto& decimal = *new NumericEdit(NumericKind::Decimal, 1, "1,", &m_window);
    QApplication::clipboard()->setText("5,x");
    // Puts the caret after "1," with nothing selected, so the paste is appended rather than
    // inserted or replacing text.
    decimal.Editor()->end(false);
    QTest::keyClick(decimal.Editor(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(decimal.Text(), "1,5,x");
}

TEST_F(NumericEditTest, EnterAndEscapeAreHandedToTheWindow)
{
    auto& field = Show(NumericKind::Decimal, 1, "1,5");
    QSignalSpy refused(&field, &NumericEdit::KeyRefused);
    for (auto key : { Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape }) {
        m_window.m_keys.clear();
        QTest::keyClick(&Editor(), key);
        EXPECT_EQ(field.Text(), "1,5");
        // Comparing the whole list also proves that the key arrives once, not twice.
        EXPECT_EQ(m_window.m_keys, std::vector<int> { key });
    }
    EXPECT_EQ(refused.count(), 0);
}

TEST_F(NumericEditTest, UpAndDownKeysStepTheValue)
{
    struct Case {
        NumericKind kind;
        double step;
        const char* start;
        Qt::Key key;
        const char* result;
    };
    // The step is added to the value read and the sum is rounded to a whole number: 0.4 - 1 = -0.6
    // shows "-1", and -1.5 - 1 = -2.5 shows "-3". The notation is not kept: "2E1" less 10 shows
    // "10". Unreadable text starts from 0.
    const Case cases[] = {
        { NumericKind::Decimal, 1, "1,5", Qt::Key_Up, "3" }, // 2.5, halves away from zero
        { NumericKind::Decimal, 1, "1,5", Qt::Key_Down, "1" }, // 0.5
        { NumericKind::Decimal, 1, "-1,5", Qt::Key_Down, "-3" },
        { NumericKind::Decimal, 1, "0,4", Qt::Key_Down, "-1" },
        { NumericKind::Decimal, 10, "", Qt::Key_Up, "10" },
        { NumericKind::Decimal, 1, "-", Qt::Key_Up, "1" },
        { NumericKind::Decimal, 10, "2E1", Qt::Key_Down, "10" },
        { NumericKind::WholeNumber, 10, "7", Qt::Key_Down, "-3" },
        { NumericKind::WholeNumber, 10, "12,5", Qt::Key_Up, "10" },
    };
    Show(NumericKind::Decimal, 1, "");
    for (auto const& c : cases) {
        NumericEdit field(c.kind, c.step, c.start, &m_window);
        m_window.m_keys.clear();
        QTest::keyClick(field.Editor(), c.key);
        EXPECT_EQ(field.Text(), c.result) << c.start;
        EXPECT_TRUE(m_window.m_keys.empty()) << "the field keeps its step keys";
    }
}

TEST_F(NumericEditTest, ClicksStepByTheDiagonalHalf)
{
    auto& field = Show(NumericKind::Decimal, 1, "0");
    // The points below are worked out for exactly this size, so the test stops if it differs.
    ASSERT_EQ(Button().size(), QSize(15, 21));
    struct Case {
        QPoint point;
        StepHalf half;
        const char* why;
    };
    // The diagonal runs from (15, 0) to (0, 21): x / 15 + y / 21 = 1.
    const Case cases[] = {
        { { 2, 2 }, StepHalf::Up, "top-left corner" },
        { { 12, 18 }, StepHalf::Down, "bottom-right corner" },
        { { 13, 7 }, StepHalf::Down, "upper half, right of the diagonal" },
        { { 1, 13 }, StepHalf::Up, "lower half, left of the diagonal" },
        { { 6, 9 }, StepHalf::Up, "just above the diagonal" },
        { { 8, 11 }, StepHalf::Down, "just below the diagonal" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // By the formula above, (13, 7) gives 0.87 + 0.33 = 1.2, past the diagonal and so Down,
        // while (1, 13) gives 0.07 + 0.62 = 0.69 and so Up. The closest pair, (6, 9) and (8, 11),
        // gives 0.83 and 1.06.
        EXPECT_EQ(Button().HalfAt(c.point), c.half);
        field.SetText("0");
        QTest::mouseClick(&Button(), Qt::LeftButton, {}, c.point);
        EXPECT_EQ(field.Text(), c.half == StepHalf::Up ? "1" : "-1");
    }
    EXPECT_EQ(Button().HalfAt({ -1, 5 }), StepHalf::None);
    // Columns run from 0 to 14, so x = 15 is the first one outside.
    EXPECT_EQ(Button().HalfAt({ 15, 5 }), StepHalf::None);

    // The examples of the tolerance field: "1,5" and one click up shows "3".
    field.SetText("1,5");
    EXPECT_EQ(field.Value(), 1.5);
    QTest::mouseClick(&Button(), Qt::LeftButton, {}, UpPoint());
    EXPECT_EQ(field.Text(), "3");
    // Steps down from the rounded 3, so one click up and one down end at 2 and do not bring back
    // "1,5".
    QTest::mouseClick(&Button(), Qt::LeftButton, {}, DownPoint());
    EXPECT_EQ(field.Text(), "2");

    // Other buttons do nothing.
    QTest::mouseClick(&Button(), Qt::RightButton, {}, UpPoint());
    EXPECT_EQ(field.Text(), "2");
}

TEST_F(NumericEditTest, FocusGoesToTheEditor)
{
    auto& field = Show(NumericKind::Decimal, 1, "0");
    // A widget has keyboard focus only while its window is active, so the focus checks need this
    // first.
    QApplication::setActiveWindow(&m_window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));

    EXPECT_EQ(field.focusProxy(), &Editor());
    EXPECT_EQ(Button().focusPolicy(), Qt::NoFocus);
    field.setFocus();
    EXPECT_TRUE(Editor().hasFocus());

    // The editor already has focus from the check above; moving it away first makes the click
    // prove something.
    m_other->setFocus();
    ASSERT_TRUE(m_other->hasFocus());
    QTest::mouseClick(&Button(), Qt::LeftButton, {}, UpPoint());
    EXPECT_TRUE(Editor().hasFocus());
    EXPECT_EQ(field.Text(), "1");

    // Leaving the field changes nothing.
    field.SetText("1,50");
    m_other->setFocus();
    EXPECT_EQ(field.Text(), "1,50");
}

TEST_F(NumericEditTest, HoldingTheButtonRepeatsWhileThePointerStaysOnTheHalf)
{
    auto& field = Show(NumericKind::Decimal, 1, "0");
    // Repeats so far: the value less the press's own step.
    auto repeats = [&] { return static_cast<int>(field.Value()) - 1; };
    // Repeats due by a time after the press: at 400 ms, then every 100 ms.
    auto due = [](qint64 ms) { return ms < 400 ? 0 : static_cast<int>((ms - 400) / 100) + 1; };

    QElapsedTimer clock;
    QTest::mousePress(&Button(), Qt::LeftButton, {}, UpPoint());
    clock.start();
    EXPECT_EQ(field.Value(), 1);

    QTest::qWait(250);
    // The exact count is checked only if the wait did not overrun to the first repeat at 400 ms; a
    // slow machine skips it instead of failing.
    if (clock.elapsed() < 390) {
        EXPECT_EQ(repeats(), 0);
    }

    // Waits only for what is left until 450 ms, midway between the first repeat and the second at
    // 500 ms. The maximum with 0 covers a clock already past that.
    QTest::qWait(static_cast<int>(std::max<qint64>(0, 450 - clock.elapsed())));
    const qint64 atFirst = clock.elapsed();
    if (atFirst < 490) {
        EXPECT_EQ(repeats(), 1) << "at " << atFirst << " ms";
    } else {
        EXPECT_GE(repeats(), 1);
    }

    QTest::qWait(500);
    const qint64 later = clock.elapsed();
    // At about 950 ms, due gives 550 / 100 + 1 = 6, so 4 to 7 repeats pass. The margin absorbs
    // late timers and the clock starting just after the press.
    EXPECT_GE(repeats(), due(later) - 2) << "at " << later << " ms";
    EXPECT_LE(repeats(), due(later) + 1) << "at " << later << " ms";

    // On the other half, or off the button, the repeats pause.
    QTest::mouseMove(&Button(), DownPoint());
    // Read after the move, so repeats from before it do not count. The 300 ms wait would otherwise
    // hold about three more.
    const double paused = field.Value();
    QTest::qWait(300);
    EXPECT_EQ(field.Value(), paused);
    QTest::mouseMove(&Button(), QPoint(-20, 5));
    QTest::qWait(250);
    EXPECT_EQ(field.Value(), paused);

    // Back on the pressed half they resume.
    QTest::mouseMove(&Button(), UpPoint());
    QTest::qWait(350);
    EXPECT_GT(field.Value(), paused);
    // About three repeats fit into 350 ms. The upper limit also shows that those missed during the
    // 550 ms pause are not made up.
    EXPECT_LE(field.Value(), paused + 4);

    // Released, they stop.
    QTest::mouseRelease(&Button(), Qt::LeftButton, {}, UpPoint());
    const double released = field.Value();
    QTest::qWait(300);
    EXPECT_EQ(field.Value(), released);
}

TEST_F(NumericEditTest, HoldingTheDownHalfRepeatsDownwards)
{
    auto& field = Show(NumericKind::WholeNumber, 10, "0");
    QTest::mousePress(&Button(), Qt::LeftButton, {}, DownPoint());
    EXPECT_EQ(field.Text(), "-10");
    QTest::qWait(650);
    // Repeats are due at 400, 500 and 600 ms, which would give -40; two of them are enough here,
    // to allow for late timers.
    EXPECT_LE(field.Value(), -30);
    QTest::mouseRelease(&Button(), Qt::LeftButton, {}, DownPoint());
    const double released = field.Value();
    QTest::qWait(250);
    EXPECT_EQ(field.Value(), released);
}

TEST_F(NumericEditTest, AClickDoesNotRepeatAfterRelease)
{
    auto& field = Show(NumericKind::Decimal, 1, "0");
    QTest::mouseClick(&Button(), Qt::LeftButton, {}, UpPoint());
    // Long enough to pass the 400 ms at which a held button would first repeat.
    QTest::qWait(600);
    EXPECT_EQ(field.Text(), "1");
}

}
