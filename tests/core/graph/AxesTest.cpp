/*
 * Checks how the ranges of the chart's two axes are worked out and handed to the chart. Each test
 * computes a range, compares it exactly, then passes it to a recording chart, whose call list also
 * shows the order in which the bounds are set.
 */
#include "core/graph/Axes.h"
#include "support/Fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ostrel;

namespace {

TEST(Axes, ValueAxisFitsTheExtremesOrTakesTheManualBounds)
{
    enum class Scaling { Auto, Manual };
    struct Case {
        const char* name;
        Scaling scaling;
        double highest, lowest;
        double manualHigh, manualLow;
        graph::AxisRange expected;
    };
    // Automatic bounds lie 50 past the data: 120 and 800 give 70 and 850. An empty series comes as
    // highest 0 and lowest 1024, so the low end 1024 - 50 = 974 lies above the high end 0 + 50 =
    // 50, and that order is kept.
    const Case cases[] = {
        { "auto: 50 beyond each extreme", Scaling::Auto, 800, 120, 300, 100, { 70, 850 } },
        { "auto, fractional extremes", Scaling::Auto, 342.5, -0.25, 300, 100, { -50.25, 392.5 } },
        { "auto, empty series: 0 and 1024 give a mirrored axis", Scaling::Auto, 0, 1024, 300, 100, { 974, 50 } },
        { "manual bounds as set", Scaling::Manual, 800, 120, 300, 100, { 100, 300 } },
        { "manual bounds reversed stay reversed", Scaling::Manual, 800, 120, 100, 300, { 300, 100 } },
        { "manual bounds equal", Scaling::Manual, 800, 120, 5, 5, { 5, 5 } },
        { "manual, empty series", Scaling::Manual, 0, 1024, 300, 100, { 100, 300 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ostrel::testing::FakeControls controls;
        controls.autoScale = c.scaling == Scaling::Auto;
        controls.manualHigh = c.manualHigh;
        controls.manualLow = c.manualLow;
        const auto range = graph::ValueAxis(controls, c.highest, c.lowest);
        // Exact comparison works because the table's values, such as 392.5 and -50.25, have no
        // rounding error in binary.
        EXPECT_EQ(range.low, c.expected.low);
        EXPECT_EQ(range.high, c.expected.high);

        // The chart gets the high bound first, each bound by itself.
        ostrel::testing::RecordingChart chart;
        graph::SetValueAxis(chart, range);
        const std::vector<std::string> expectedCalls { "Scale1Y.RangeHigh " + ostrel::testing::RecordingChart::Number(c.expected.high),
            "Scale1Y.RangeLow " + ostrel::testing::RecordingChart::Number(c.expected.low) };
        EXPECT_EQ(chart.calls, expectedCalls);
        EXPECT_EQ(chart.yLow, c.expected.low);
        EXPECT_EQ(chart.yHigh, c.expected.high);
    }
}

TEST(Axes, HorizontalAxisRunsFromZeroToOneBeyondTheLines)
{
    struct Case {
        std::int64_t count;
        double high;
    };
    // The last count is the largest signed 32-bit number: adding one must be done in a wider type,
    // or it would overflow.
    for (const Case c : { Case { 0, 1 }, Case { 10, 11 }, Case { 2'147'483'647, 2'147'483'648.0 } }) {
        SCOPED_TRACE(c.count);
        const auto range = graph::HorizontalAxis(c.count);
        EXPECT_EQ(range, (graph::AxisRange { 0, c.high }));
        ostrel::testing::RecordingChart chart;
        graph::SetHorizontalAxis(chart, range);
        EXPECT_EQ(chart.xLow, 0);
        EXPECT_EQ(chart.xHigh, c.high);
        ASSERT_EQ(chart.calls.size(), 2u);
        // The low bound goes first here, the reverse of the value axis. Searching backwards from
        // position 0 can match only at the start, so 0 means the call begins with this text.
        EXPECT_EQ(chart.calls[0].rfind("Scale1X.RangeLow", 0), 0u);
    }
}

}
