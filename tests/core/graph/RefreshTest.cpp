/*
 * Runs the redraw and the clearing on a bench of fakes and checks the chart calls, axis bounds and
 * state they leave. The fake chart records its calls as text in order, so a whole redraw can be
 * compared as a list. A redraw takes the upper X bound from the plotcount it finds and only then
 * sets plotcount to the number of lines, so its result depends on what ran before.
 */
#include "core/base/Failure.h"
#include "core/graph/Refresh.h"
#include "support/Fakes.h"
#include "support/SeparatorGuard.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

class RefreshTest : public ::testing::Test {
protected:
    void Series(std::initializer_list<const char*> lines)
    {
        for (const char* line : lines)
            bench.series.Append(line);
    }
    Workbench bench;
};

TEST_F(RefreshTest, DrawsTheWholeSeriesFromTheOriginInCallOrder)
{
    Series({ "14", "343", "12" });
    // The upper X bound is the plotcount found plus one, 2 + 1 = 3. The redraw then leaves 3,
    // which gives 4 the second time.
    bench.state.plotcount = 2;
    ASSERT_TRUE(graph::Refresh(bench.context));
    const std::vector<std::string> expected {
        "ClearGraf", "SetDataCol ff0000", "Scale1X.RangeLow 0", "Scale1X.RangeHigh 3", "MoveTo 0 0",
        "DrawTo 0 14", "DrawTo 1 343", "DrawTo 2 12", "Scale1Y.RangeHigh 300", "Scale1Y.RangeLow 100", "ShowGraf",
    };
    EXPECT_EQ(bench.chart.calls, expected);
    EXPECT_EQ(bench.state.plotcount, 3);
    EXPECT_EQ(bench.state.maxplotvalue, 343);
    EXPECT_EQ(bench.state.minplotvalue, 12);
    // A second press shows the new count.
    ASSERT_TRUE(graph::Refresh(bench.context));
    EXPECT_EQ(bench.chart.xHigh, 4);
}

TEST_F(RefreshTest, AutomaticScalingWidensTheExtremesByFifty)
{
    bench.controls.autoScale = true;
    struct Case {
        std::vector<const char*> lines;
        double high;
        double low;
    };
    // With no lines the bounds are 0 + 50 and 1024 - 50, so the upper lies below the lower. The
    // last case gives 900 + 50 and 10 - 50.
    const Case cases[] = {
        { {}, 50, 974 },                   // empty: mirrored value axis
        { { "500" }, 550, 450 },           // single value
        { { "-5", "0" }, 50, -55 },        // all at or below 0
        { { "2000", "1024" }, 2050, 974 }, // all at or above 1024
        { { "10", "900", "300" }, 950, -40 },
    };
    for (const auto& c : cases) {
        // A fresh bench for each case keeps recorded calls and plotcount from carrying over.
        Workbench local;
        local.controls.autoScale = true;
        for (const char* line : c.lines)
            local.series.Append(line);
        ASSERT_TRUE(graph::Refresh(local.context));
        EXPECT_EQ(local.chart.yHigh, c.high);
        EXPECT_EQ(local.chart.yLow, c.low);
        // The upper bound is always set before the lower one.
        auto high = std::find(local.chart.calls.begin(), local.chart.calls.end(), "Scale1Y.RangeHigh " + RecordingChart::Number(c.high));
        auto low = std::find(local.chart.calls.begin(), local.chart.calls.end(), "Scale1Y.RangeLow " + RecordingChart::Number(c.low));
        EXPECT_LT(high, low);
    }
}

TEST_F(RefreshTest, EmptySeriesOnlyMovesToTheOrigin)
{
    ASSERT_TRUE(graph::Refresh(bench.context));
    EXPECT_EQ(bench.chart.items, (std::vector<RecordingChart::Item> { { false, 0, 0, model::kBlue } }));
    // A new bench starts with a plotcount of 10, hence 11.
    EXPECT_EQ(bench.chart.xHigh, 11);
    EXPECT_EQ(bench.state.plotcount, 0);
    EXPECT_EQ(bench.chart.yHigh, 300);
    EXPECT_EQ(bench.chart.yLow, 100);
}

TEST_F(RefreshTest, ManualBoundsAreTakenAsTheyAre)
{
    bench.controls.manualHigh = 100;
    bench.controls.manualLow = 300;
    ASSERT_TRUE(graph::Refresh(bench.context));
    EXPECT_EQ(bench.chart.yHigh, 100);
    EXPECT_EQ(bench.chart.yLow, 300);
}

TEST_F(RefreshTest, UnreadableLineEndsTheRedrawWithPlotcountKept)
{
    {
        // The lines are appended while the comma makes "2,5" a number; the point set afterwards
        // makes it unreadable.
        SeparatorGuard comma(',');
        Series({ "1", "2,5", "3" });
    }
    SeparatorGuard point('.');
    // Neither the starting 10 nor the three lines, so a plotcount that was touched would show.
    bench.state.plotcount = 7;
    EXPECT_EQ(ErrorMessage(graph::Refresh(bench.context)), "'2,5' is not a valid floating point value");
    EXPECT_EQ(bench.state.plotcount, 7);
    // The redraw stops right after the first line's draw, before the Y bounds and ShowGraf.
    EXPECT_EQ(bench.chart.calls.back(), "DrawTo 0 1");
}

TEST_F(RefreshTest, ClearingEmptiesEverythingButKeepsTheAxes)
{
    Series({ "1", "2" });
    bench.log.Append("1  2    1: 2: 3   1");
    // None of these values is 0, 1024 or 10, so the extremes and plotcount expected below can only
    // come from the clearing.
    bench.state = { 345, 12, 2, 1, 345, 12, 345, 12 };
    bench.chart.SetRangeHigh(model::Scale::Scale1Y, 500);
    // Setting the bound is a chart call too, so the record is emptied before the clearing.
    bench.chart.calls.clear();
    graph::ClearGraphAndData(bench.context);
    EXPECT_EQ(bench.log.Count(), 0u);
    EXPECT_EQ(bench.series.Count(), 0u);
    EXPECT_EQ(bench.state.maxreading, 0);
    EXPECT_EQ(bench.state.minreading, 1024);
    EXPECT_EQ(bench.state.plotcount, 10);
    EXPECT_EQ(bench.state.autosavedone, 1);
    EXPECT_EQ(bench.controls.maxText, " ");
    EXPECT_EQ(bench.controls.minText, " ");
    EXPECT_EQ(bench.chart.calls, (std::vector<std::string> { "ClearGraf", "ShowGraf" }));
    EXPECT_EQ(bench.chart.yHigh, 500);
}

}
