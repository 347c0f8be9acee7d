/*
 * Checks the log view's drawing by comparing pictures instead of against stored images. Each
 * scenario drives one long-lived view through a series of steps; after each step a second view is
 * built on the same log, brought to the same size and first line, and both are grabbed and
 * compared. A difference means that the long-lived view kept something stale.
 */
#include "ui/app/LogView.h"

#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace ostrel::app;
using namespace ostrel::base;
using namespace ostrel::model;

namespace {

// The two moduli differ, so lines close together have different text and a misplaced line shows.
// For i = 100 the line has 503, 491 and number 101.
std::string Reading(std::size_t i)
{
    return std::to_string(500 + i % 97) + "  " + std::to_string(480 + i % 89) + "    14: 5: 9   " + std::to_string(i + 1);
}

void AppendReadings(LogText& log, std::size_t count)
{
    // Taken once, before the loop, because Count grows with each append. Numbering thus continues
    // from what the log already holds.
    const std::size_t first = log.Count();
    for (std::size_t i = first; i < first + count; ++i)
        log.Append(Reading(i));
}

struct Step {
    const char* what;
    std::function<void(LogText&, LogView&)> apply;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// A view that keeps laid-out lines from frame to frame must show what a new
// view of the same log shows: readings arriving while it follows the end,
// the user editing lines in sight, undoing, scrolling and resizing.
class LogViewFrames : public ::testing::TestWithParam<Scenario> {
protected:
    // Both views go through here, so they start from the same geometry. The window owns the view
    // as its parent.
    static LogView& Place(QWidget& window, LogText& log)
    {
        auto* view = new LogView(log, &window);
        view->setGeometry(6, 6, 196, 300);
        window.resize(220, 320);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Neither view keeps the focus, so anything drawn only with focus stays out of both
        // pictures.
        view->clearFocus();
        return *view;
    }

    // Declared before the window, so it outlives the view that the window deletes.
    LogText m_log;
    QWidget m_window;
};

TEST_P(LogViewFrames, ShowWhatANewViewShows)
{
    LogView& view = Place(m_window, m_log);
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(step.what);
        step.apply(m_log, view);
        // Lets a delayed repaint take place before the picture is taken.
        QTest::qWait(3 * LogView::kRepaintDelayMs);
        const QImage shown = view.viewport()->grab().toImage();

        QWidget otherWindow;
        LogView& fresh = Place(otherWindow, m_log);
        fresh.resize(view.size());
        fresh.ScrollToLine(view.FirstVisibleLine());
        QTest::qWait(3 * LogView::kRepaintDelayMs);
        // Stops here if the positions differ, since pictures of different lines say nothing about
        // stale drawing.
        ASSERT_EQ(fresh.FirstVisibleLine(), view.FirstVisibleLine());
        const QImage expected = fresh.viewport()->grab().toImage();
        ASSERT_EQ(shown.size(), expected.size());
        EXPECT_TRUE(shown == expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, LogViewFrames,
    ::testing::Values(
        Scenario { "ReadingsWhileFollowingTheEnd",
            { { "first readings", [](LogText& log, LogView&) { AppendReadings(log, 5); } },
                { "a screenful", [](LogText& log, LogView&) { AppendReadings(log, 40); } },
                { "many frames", [](LogText& log, LogView&) {
                     for (int frame = 0; frame < 10; ++frame) {
                         AppendReadings(log, 51);
                         // Waits longer than the repaint delay, so the batches are drawn in
                         // separate frames instead of merging into one.
                         QTest::qWait(LogView::kRepaintDelayMs + 5);
                     }
                 } } } },
        Scenario { "EditsInSight",
            { { "readings", [](LogText& log, LogView&) { AppendReadings(log, 60); } },
                { "a line in sight made longer than the view",
                    [](LogText& log, LogView&) { log.Insert(log.LineStart(50) + 3, std::string(60, 'W')); } },
                { "readings after it", [](LogText& log, LogView&) { AppendReadings(log, 3); } },
                { "the edit undone", [](LogText& log, LogView&) { log.Undo(); } },
                { "a line broken in two", [](LogText& log, LogView&) { log.Insert(log.LineStart(55) + 4, "\r\n"); } },
                { "the last line without its break",
                    [](LogText& log, LogView&) { log.ReplaceRange(log.Size() - 2, 2, ""); } },
                { "a reading after that", [](LogText& log, LogView&) { AppendReadings(log, 1); } } } },
        Scenario { "ScrollingAndResizing",
            { { "readings", [](LogText& log, LogView&) { AppendReadings(log, 300); } },
                { "scrolled to the top", [](LogText&, LogView& view) { view.ScrollToLine(0); } },
                { "readings while at the top", [](LogText& log, LogView&) { AppendReadings(log, 60); } },
                { "back to the end", [](LogText& log, LogView& view) { view.ScrollToLine(log.Count()); } },
                { "narrower", [](LogText&, LogView& view) { view.resize(90, view.height()); } },
                { "readings while narrow", [](LogText& log, LogView&) { AppendReadings(log, 30); } },
                { "cleared", [](LogText& log, LogView&) { log.Clear(); } },
                { "readings after clearing", [](LogText& log, LogView&) { AppendReadings(log, 8); } } } }),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}
