/*
 * Drives a LogView through real Qt events and checks the result in the LogText behind it, in the
 * view's cursor and selection, on the clipboard and in grabbed pixels. A test fills the log, calls
 * Show() to get an active, focused view, sends keys or mouse events through the fixture's helpers,
 * then compares bytes and offsets. Positions are byte offsets into the log, where a line break is
 * the two bytes CR LF. Lines appended to the log reach the screen after a delay, so tests that
 * append wait with WaitForAppends() before they look at the scroll bar or at paint counts.
 */
#include "ui/app/LogView.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

#include <gtest/gtest.h>

using namespace ostrel::app;
using namespace ostrel::base;
using namespace ostrel::model;

namespace {

// Counts the paint events of the objects it watches.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The comparison adds 1 for a paint event and 0 for others. Returning false afterwards
        // lets the event go on to the widget, so counting does not stop the painting.
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

// Fixture that owns the log and the window. The helpers work on m_view, which is null until Show()
// has run, so a test calls Show() before it sends keys or mouse events.
class LogViewTest : public testing::Test {
protected:
    // A shown, active window holding the view above a line edit that takes
    // the focus after it.
    LogView& Show(int width = 300, int height = 200)
    {
        // The window is the parent of the view and the line edit and deletes both with itself.
        m_view = new LogView(m_log, &m_window);
        m_view->setObjectName(QStringLiteral("Memo1"));
        m_other = new QLineEdit(&m_window);
        auto* layout = new QVBoxLayout(&m_window);
        layout->addWidget(m_view);
        layout->addWidget(m_other);
        // The size is the window's. The view gets what the layout margins and the line edit leave
        // over, so its viewport is smaller than width by height.
        m_window.resize(width, height);
        m_window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        QApplication::setActiveWindow(&m_window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&m_window));
        // Focus comes last, because a widget has the keyboard focus only while its window is
        // active.
        m_view->setFocus();
        return *m_view;
    }

    // Sends a press and a release straight to the view, whichever widget has the focus. The key is
    // an int so that a test can loop over a plain list of keys.
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(m_view, static_cast<Qt::Key>(key), modifiers);
    }

    // Sends a key press carrying text, as a keyboard layout would.
    void TypeChar(char16_t c)
    {
        // With key code 0 the text is the sole carrier of the character, and sendEvent returns
        // after the view has handled it.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
        QApplication::sendEvent(m_view, &press);
    }

    // The point is in viewport coordinates. The buttons argument is the state after the event: the
    // left button for a press or a drag, none for a release.
    void Mouse(QEvent::Type type, QPoint point, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* viewport = m_view->viewport();
        QMouseEvent event(type, point, viewport->mapToGlobal(point), Qt::LeftButton, buttons, modifiers);
        QApplication::sendEvent(viewport, &event);
    }

    // The middle of a row of the view, at an x.
    QPoint RowPoint(int row, int x) const
    {
        // Rows count from the top of the viewport, so this fits a view scrolled to the top with no
        // wrapped line above the row. With a line spacing of 16, row 1 gives y = 16 + 8 = 24.
        const int height = m_view->fontMetrics().lineSpacing();
        return { x, row * height + height / 2 };
    }

    // Runs the event loop for four repaint delays, which gives the view's delayed update time to
    // fire and paint.
    void WaitForAppends() { QTest::qWait(4 * LogView::kRepaintDelayMs); }

    // Declared before the window, so it is destroyed after it: the view holds on to the log until
    // the window deletes the view.
    LogText m_log;
    QWidget m_window;
    LogView* m_view { nullptr };
    QLineEdit* m_other { nullptr };
};

TEST_F(LogViewTest, TypingBreakingAndDeletingEditTheLog)
{
    m_log.Replace("ab\r\ncd\r\n");
    auto& view = Show();
    QSignalSpy edited(&view, &LogView::Edited);
    view.SetCursorPosition(2);

    QTest::keyClicks(&view, "XY");
    EXPECT_EQ(m_log.Text(), "abXY\r\ncd\r\n");
    Key(Qt::Key_Return);
    EXPECT_EQ(m_log.Text(), "abXY\r\n\r\ncd\r\n");
    // The cursor stood at 4 behind "abXY", and the break is two bytes long: 4 + 2 = 6.
    EXPECT_EQ(view.CursorPosition(), 6u);
    // Backspace at a line's start and Delete at its end take the whole break.
    Key(Qt::Key_Backspace);
    EXPECT_EQ(m_log.Text(), "abXY\r\ncd\r\n");
    EXPECT_EQ(view.CursorPosition(), 4u);
    Key(Qt::Key_Delete);
    EXPECT_EQ(m_log.Text(), "abXYcd\r\n");
    Key(Qt::Key_Backspace);
    EXPECT_EQ(m_log.Text(), "abXcd\r\n");
    // Six edits so far: X, Y, Return, Backspace, Delete, Backspace. A break put in or taken out
    // counts as one edit although it is two bytes.
    EXPECT_EQ(edited.count(), 6);

    // Latin-1 goes in as its byte; anything beyond it is refused.
    TypeChar(u'\u00e9');
    TypeChar(u'\u20ac');
    TypeChar(u'\u0085');
    // The literal is split because a hex escape would otherwise take the following c and d as
    // further digits. U+0085 would fit in a byte but is a control character and is refused too, so
    // the three characters add one edit to the six.
    EXPECT_EQ(m_log.Text(), "abX\xe9" "cd\r\n");
    EXPECT_EQ(edited.count(), 7);

    // The arrows step over a break as one position and never stop inside it.
    view.SetCursorPosition(6);
    EXPECT_EQ(view.CursorPosition(), 6u);
    Key(Qt::Key_Right);
    EXPECT_EQ(view.CursorPosition(), 8u);
    Key(Qt::Key_Left);
    EXPECT_EQ(view.CursorPosition(), 6u);
    view.SetCursorPosition(7);
    EXPECT_EQ(view.CursorPosition(), 6u);
}

TEST_F(LogViewTest, KeyboardSelectionCopyCutAndPasteGoThroughTheClipboard)
{
    m_log.Replace("one\r\ntwo\r\nthree\r\n");
    auto& view = Show();
    view.SetCursorPosition(0);
    // Down moves from 0 to 5, the start of "two", and End goes on to 8, with the anchor left at 0.
    // The break after "two" stays outside the selection.
    Key(Qt::Key_Down, Qt::ShiftModifier);
    Key(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(view.SelectedText(), "one\r\ntwo");

    QClipboard* clipboard = QApplication::clipboard();
    Key(Qt::Key_C, Qt::ControlModifier);
    // The selection keeps the log's CR LF, while the clipboard gets a plain LF.
    EXPECT_EQ(clipboard->text(), "one\ntwo");
    // Emptied so that the next check sees the text put there by the cut and not what the copy
    // left.
    clipboard->clear();
    Key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "one\ntwo");
    EXPECT_EQ(m_log.Text(), "\r\nthree\r\n");

    Key(Qt::Key_End, Qt::ControlModifier);
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(m_log.Text(), "\r\nthree\r\none\r\ntwo");
    // The paste leaves the cursor behind the inserted text, which here is the end of the log.
    EXPECT_EQ(view.CursorPosition(), m_log.Size());

    // Breaks from elsewhere become CR LF; text beyond Latin-1 is refused.
    clipboard->setText(QStringLiteral("a\nb\r\nc"));
    Key(Qt::Key_Home, Qt::ControlModifier);
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(m_log.Text(), "a\r\nb\r\nc\r\nthree\r\none\r\ntwo");
    clipboard->setText(QString::fromUtf8("\xe2\x82\xac"));
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(m_log.Text(), "a\r\nb\r\nc\r\nthree\r\none\r\ntwo");

    // Shift with Home, Ctrl+End and the arrows; typing replaces a selection.
    view.SetCursorPosition(m_log.LineStart(3) + 2);
    Key(Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(view.SelectedText(), "th");
    // Right with a selection goes to the selection's right edge, offset 2 in the line. Had it
    // stepped on from the cursor at the line's start, the next Shift+Right would have selected "h"
    // and not "r".
    Key(Qt::Key_Right);
    Key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(view.SelectedText(), "r");
    Key(Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view.SelectedText(), "ree\r\none\r\ntwo");
    QTest::keyClicks(&view, "!");
    EXPECT_EQ(m_log.Text(), "a\r\nb\r\nc\r\nth!");

    Key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.SelectedText(), m_log.Text());
    Key(Qt::Key_Delete);
    EXPECT_EQ(m_log.Text(), "");
}

TEST_F(LogViewTest, MouseDragSelectsAcrossLines)
{
    m_log.Replace("first line\r\nsecond line\r\nthird\r\n");
    auto& view = Show();
    Mouse(QEvent::MouseButtonPress, RowPoint(0, 0), Qt::LeftButton);
    EXPECT_EQ(view.CursorPosition(), 0u);
    // x = 250 is meant to lie past the end of the text. Such a point gives the end of its line, so
    // the break behind "second line" is not selected.
    Mouse(QEvent::MouseMove, RowPoint(1, 250), Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, RowPoint(1, 250), Qt::NoButton);
    EXPECT_EQ(view.SelectedText(), "first line\r\nsecond line");

    // Shift+click extends from the anchor; a plain click drops the selection.
    Mouse(QEvent::MouseButtonPress, RowPoint(2, 250), Qt::LeftButton, Qt::ShiftModifier);
    Mouse(QEvent::MouseButtonRelease, RowPoint(2, 250), Qt::NoButton);
    EXPECT_EQ(view.SelectedText(), "first line\r\nsecond line\r\nthird");
    // Row 3 is the empty row behind the last break, where the offset equals the size of the log.
    Mouse(QEvent::MouseButtonPress, RowPoint(3, 0), Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, RowPoint(3, 0), Qt::NoButton);
    EXPECT_FALSE(view.HasSelection());
    EXPECT_EQ(view.CursorPosition(), m_log.Size());

    // A double click takes the word under the pointer.
    const int inSecond = LogView::kMargin + view.fontMetrics().horizontalAdvance(QStringLiteral("sec"));
    Mouse(QEvent::MouseButtonDblClick, RowPoint(1, inSecond), Qt::LeftButton);
    EXPECT_EQ(view.SelectedText(), "second");
}

TEST_F(LogViewTest, UndoAndRedoFollowTheKeys)
{
    m_log.Replace("r1\r\n");
    auto& view = Show();
    view.SetCursorPosition(2);
    QTest::keyClicks(&view, "abc");
    Key(Qt::Key_Return);
    // Makes three undo steps in all: the typed run, the break and the paste. The next keys take
    // them back in reverse order.
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(m_log.Text(), "r1abc\r\npasted\r\n");

    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(m_log.Text(), "r1abc\r\n\r\n");
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(m_log.Text(), "r1abc\r\n");
    // The typed run undoes as one step and leaves the cursor where it began.
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(m_log.Text(), "r1\r\n");
    EXPECT_EQ(view.CursorPosition(), 2u);
    // Nothing is left to undo here, and the key leaves the log as it is.
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(m_log.Text(), "r1\r\n");

    Key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(m_log.Text(), "r1abc\r\n");
    EXPECT_EQ(view.CursorPosition(), 5u);
    // Ctrl+Shift+Z redoes as Ctrl+Y does. This one brings back the break and the next one the
    // paste.
    Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    Key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(m_log.Text(), "r1abc\r\npasted\r\n");
}

TEST_F(LogViewTest, AppendsLeaveTheUsersCursorAndAreNotUndone)
{
    m_log.Append("r1");
    m_log.Append("r2");
    auto& view = Show();
    view.SetCursorPosition(1);
    // Selects the "1" of "r1", with the anchor at 1 and the cursor at 2, so that a shift of either
    // end by the appends would show.
    view.SetCursorPosition(2, CursorMove::Extend);
    for (int i = 3; i <= 8; ++i)
        m_log.Append("r" + std::to_string(i));
    WaitForAppends();
    EXPECT_EQ(view.AnchorPosition(), 1u);
    EXPECT_EQ(view.CursorPosition(), 2u);

    QTest::keyClicks(&view, "x");
    EXPECT_EQ(m_log.Line(0), "rx");
    m_log.Append("r9");
    // Puts the cursor on the empty line behind r9, so "note" becomes an unfinished last line.
    // Appending r10 then ends that line and starts a new one.
    Key(Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(&view, "note");
    m_log.Append("r10");
    Key(Qt::Key_Z, Qt::ControlModifier);
    Key(Qt::Key_Z, Qt::ControlModifier);
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(m_log.Count(), 11u);
    EXPECT_EQ(m_log.Line(0), "r1");
    EXPECT_EQ(m_log.Line(8), "r9");
    EXPECT_EQ(m_log.Line(9), "");
    EXPECT_EQ(m_log.Line(10), "r10");
}

TEST_F(LogViewTest, KeepsShowingTheEndOnlyWhileAtTheEnd)
{
    auto& view = Show(300, 160);
    QScrollBar* bar = view.verticalScrollBar();
    // The log is still empty, so the bar shows even when there is nothing to scroll.
    EXPECT_EQ(bar->isVisible(), true);
    for (int i = 0; i < 200; ++i)
        m_log.Append("reading " + std::to_string(i));
    WaitForAppends();
    // Makes sure the log is much longer than the view. Otherwise the checks for following the end
    // would hold without any scrolling.
    ASSERT_GT(bar->maximum(), 150);
    EXPECT_TRUE(view.IsFollowingEnd());
    EXPECT_EQ(bar->value(), bar->maximum());
    // The last reading is in sight, and the user's cursor stayed at the top.
    const QPoint bottom(LogView::kMargin, view.viewport()->height() - 1);
    EXPECT_GE(m_log.LineOf(view.OffsetAt(bottom)), 199u);
    EXPECT_EQ(view.CursorPosition(), 0u);

    // Scrolled up, the view stays put.
    view.ScrollToLine(10);
    EXPECT_FALSE(view.IsFollowingEnd());
    for (int i = 200; i < 260; ++i)
        m_log.Append("reading " + std::to_string(i));
    WaitForAppends();
    EXPECT_EQ(view.FirstVisibleLine(), 10u);

    // Back at the end, it follows again.
    bar->setValue(bar->maximum());
    EXPECT_TRUE(view.IsFollowingEnd());
    const int before = bar->maximum();
    for (int i = 260; i < 300; ++i)
        m_log.Append("reading " + std::to_string(i));
    WaitForAppends();
    // The readings fit on one row, so 40 more lines raise the maximum by 40.
    EXPECT_EQ(bar->maximum(), before + 40);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// Readings move the bar with every frame. It repaints when its slider shows
// a change, and not for a long log's slider that moved by less than a pixel.
TEST_F(LogViewTest, ScrollBarRepaintsOnlyWhenItsSliderShowsAChange)
{
    auto& view = Show(300, 160);
    QScrollBar* bar = view.verticalScrollBar();
    PaintCounter counter;
    bar->installEventFilter(&counter);
    // Zeroes the count, appends, waits, and returns the rectangle the style gives the slider.
    // After a call, counter.paints therefore covers that call's appends alone.
    const auto sliderAfter = [&](int appends) {
        counter.paints = 0;
        for (int i = 0; i < appends; ++i)
            m_log.Append("reading");
        WaitForAppends();
        // Filled in by hand from the bar's public values, because QScrollBar's own initStyleOption
        // is protected.
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = bar->orientation();
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.pageStep = bar->pageStep();
        option.singleStep = bar->singleStep();
        return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    };

    // A short log: a few lines more move the slider.
    const QRect shortLog = sliderAfter(12);
    EXPECT_GT(counter.paints, 0);
    // The four appends happen inside this assertion. It also proves that the slider moved, without
    // which the paint count below would mean nothing.
    ASSERT_NE(sliderAfter(4), shortLog);
    EXPECT_GT(counter.paints, 0);

    // A long one: a line more leaves the slider where it was.
    const QRect longLog = sliderAfter(20000);
    EXPECT_GT(counter.paints, 0);
    // One line among some 20000 shifts the slider by less than a pixel, so the rectangle is the
    // same and no paint is due.
    ASSERT_EQ(sliderAfter(1), longLog);
    EXPECT_EQ(counter.paints, 0);
    // The bar's value goes on following the end even when the bar is not repainted.
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->removeEventFilter(&counter);
}

TEST_F(LogViewTest, GathersRepaintsForAppends)
{
    auto& view = Show();
    PaintCounter counter;
    // Lets the paints from showing the window finish before the counter is installed.
    WaitForAppends();
    view.viewport()->installEventFilter(&counter);
    QElapsedTimer clock;
    clock.start();
    int appends = 0;
    while (clock.elapsed() < 200) {
        for (int i = 0; i < 10; ++i)
            m_log.Append("12  345    14: 5: 9   4");
        appends += 10;
        // Gives timers and paints a chance to run between the bursts of ten. Without it the loop
        // would append for 200 ms with no repaint possible.
        QCoreApplication::processEvents();
    }
    WaitForAppends();
    // At most one repaint per delay, however many readings came in.
    const qint64 windows = clock.elapsed() / LogView::kRepaintDelayMs + 2;
    EXPECT_GT(counter.paints, 0);
    EXPECT_LE(counter.paints, windows);
    EXPECT_GT(appends, counter.paints * 10);
    view.viewport()->removeEventFilter(&counter);
}

TEST_F(LogViewTest, DrawsTheLinesInSightAndWrapsWideOnes)
{
    m_log.Replace("MMMMMMMM\r\n\r\nMMMM\r\n" + std::string(400, 'W') + "\r\n");
    auto& view = Show(300, 300);
    m_other->setFocus(); // no cursor in the picture
    // The bands below count rows from the top of the viewport, so the first line has to be there.
    view.ScrollToLine(0);
    // The image is in device pixels and the bands are in widget pixels. The two agree at a device
    // pixel ratio of 1.
    const QImage image = view.viewport()->grab().toImage();
    const QColor base = view.palette().base().color();
    const int rowHeight = view.fontMetrics().lineSpacing();

    // Pixels other than the background within a band of rows and columns.
    auto inked = [&](int firstRow, int rows, int fromX, int toX) {
        int count = 0;
        for (int y = firstRow * rowHeight; y < (firstRow + rows) * rowHeight && y < image.height(); ++y) {
            for (int x = fromX; x < toX && x < image.width(); ++x)
                count += image.pixelColor(x, y) != base;
        }
        return count;
    };
    const int wideEight = view.fontMetrics().horizontalAdvance(QStringLiteral("MMMMMMMM"));
    EXPECT_GT(inked(0, 1, 0, wideEight + LogView::kMargin), 0);
    // Right of the eight letters the row must be blank. The 2 allows for glyph edges that reach
    // slightly past their advance.
    EXPECT_EQ(inked(0, 1, wideEight + LogView::kMargin + 2, image.width()), 0);
    EXPECT_EQ(inked(1, 1, 0, image.width()), 0);
    EXPECT_GT(inked(2, 1, 0, image.width()), 0);
    // 400 characters do not fit 300 pixels: the line takes several rows,
    // each drawn.
    EXPECT_GT(inked(3, 1, 0, image.width()), 0);
    EXPECT_GT(inked(4, 1, 0, image.width()), 0);
    EXPECT_GT(inked(5, 1, 0, image.width()), 0);

    // The cursor shows in the focused view.
    view.setFocus();
    view.SetCursorPosition(m_log.LineStart(1));
    const QImage focused = view.viewport()->grab().toImage();
    int cursorInk = 0;
    for (int y = rowHeight; y < 2 * rowHeight; ++y)
        for (int x = 0; x < 10; ++x)
            cursorInk += focused.pixelColor(x, y) != base;
    EXPECT_GT(cursorInk, 0);
}

// Lines of the font's own glyphs that fit the width are drawn without a
// layout: they must look exactly as laid-out lines do, beside lines that
// need one (a tab, a control picture, a line that wraps).
TEST_F(LogViewTest, DrawsPlainLinesAsALayoutDoes)
{
    // The cases are a plain reading, Latin-1 letters and signs, an empty line, a tab, a control
    // character, a line too wide for the view, outer spaces and ASCII punctuation. "\xb0" stands
    // apart from "C" because the C would count as a hex digit.
    const std::vector<std::string> lines { "512  487    14: 5: 9   1", "M\xe5lt p\xe5 \xe6\xf8\xe5-pr\xf8ven: 1,25 \xbc \xbd \xb0" "C", "", "a\tb", "W\x01W",
        std::string(60, 'W'), "   spaces at the start and end   ", "!\"#$%&'()*+,-./0123456789:;<=>?@[\\]^_`{|}~" };
    std::string text;
    for (auto const& line : lines)
        text += line + "\r\n";
    m_log.Replace(text);
    auto& view = Show(320, 400);
    m_other->setFocus(); // no cursor in the picture
    view.ScrollToLine(0);
    // Both images use the same 32-bit format, so pixel values can be compared directly.
    const QImage shown = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);

    QImage expected(shown.size(), QImage::Format_RGB32);
    expected.fill(view.palette().base().color());
    QPainter painter(&expected);
    painter.setPen(view.palette().text().color());
    QFont font = view.font();
    // Without shaping and kerning a glyph's place depends only on the advances before it. The
    // reference needs the same font settings as the view, or the pixels would drift apart along a
    // line.
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    font.setKerning(false);
    qreal y = 0;
    for (auto const& line : lines) {
        QString shownLine = QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
        // Control characters other than the tab are drawn as their control pictures: byte 0x01
        // becomes U+2401.
        for (QChar& c : shownLine)
            if (c.unicode() < 0x20 && c != u'\t')
                c = QChar(0x2400 + c.unicode());
        QTextLayout layout(shownLine, font, view.viewport());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal rowY = 0;
        // createLine() gives an invalid line once the text is used up, which ends the loop. An
        // empty text still gives one row, so the empty log line takes up its height.
        for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
            row.setLineWidth(view.viewport()->width() - 2 * LogView::kMargin);
            row.setPosition(QPointF(0, rowY));
            rowY += row.height();
        }
        layout.endLayout();
        layout.draw(&painter, QPointF(LogView::kMargin, y));
        // Rounded up so that the next log line begins on a whole pixel.
        y += std::ceil(layout.boundingRect().height());
    }
    painter.end();
    // There are eight log lines, so a total above eight line heights means that the wrapping case
    // was really drawn.
    ASSERT_GT(y, 8 * view.fontMetrics().height()); // the wide line wrapped
    int differing = 0;
    for (int row = 0; row < shown.height(); ++row)
        for (int column = 0; column < shown.width(); ++column)
            differing += shown.pixel(column, row) != expected.pixel(column, row);
    EXPECT_EQ(differing, 0);
}

TEST_F(LogViewTest, TabMovesTheFocusOn)
{
    m_log.Replace("a\r\n");
    auto& view = Show();
    ASSERT_TRUE(view.hasFocus());
    Key(Qt::Key_Tab);
    EXPECT_TRUE(m_other->hasFocus());
    // The Tab key moved the focus without putting a tab character into the log.
    EXPECT_EQ(m_log.Text(), "a\r\n");
    EXPECT_EQ(view.objectName(), "Memo1");
}

TEST_F(LogViewTest, ReadOnlyViewRefusesEditsButCopies)
{
    m_log.Replace("abc\r\n");
    auto& view = Show();
    view.setReadOnly(true);
    view.SelectAll();
    Key(Qt::Key_C, Qt::ControlModifier);
    // Select all takes in the final break, which reaches the clipboard as LF.
    EXPECT_EQ(QApplication::clipboard()->text(), "abc\n");
    // The whole log is still selected, so a deleting or replacing key that got through would
    // change the text at once.
    for (int key : { Qt::Key_Delete, Qt::Key_Backspace, Qt::Key_Return })
        Key(key);
    QTest::keyClicks(&view, "x");
    Key(Qt::Key_X, Qt::ControlModifier);
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(m_log.Text(), "abc\r\n");
    view.setReadOnly(false);
    QTest::keyClicks(&view, "x");
    // The selection outlived the refused keys, and the first accepted one replaces it whole.
    EXPECT_EQ(m_log.Text(), "x");
}

}
