/*
 * Checks the arithmetic that turns chart values into pixels and back. A scale range and a pixel
 * area make an axis mapping; ticks are placed on a range, a zoom reads a dragged rectangle back
 * through two mappings, and tracing sends stored moves and lines through them to get clipped,
 * merged pixel lines. Most expected results are worked out by hand for areas 101 pixels wide,
 * which give 100 steps between the first and last column. The last test instead compares the
 * direct tracing of a series with the tracing of its segments one by one.
 */
#include "core/graph/ChartMath.h"
#include "support/SeparatorGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace ostrel::graph;
using namespace ostrel::base;
using namespace ostrel::model;
using ostrel::testing::SeparatorGuard;

namespace ostrel::graph {

// Pixel lines in failure messages.
void PrintTo(PixelLine const& line, std::ostream* out)
{
    *out << "(" << line.x0 << "," << line.y0 << ")-(" << line.x1 << "," << line.y1 << ") colour " << line.color;
}

}

namespace {

std::vector<std::string> Labels(std::vector<Tick> const& ticks)
{
    std::vector<std::string> labels;
    for (auto const& tick : ticks)
        labels.push_back(tick.label);
    return labels;
}

}

TEST(ScaleRangeTest, BoundsAreSetIndependentlyUnlessCloserThanMinRange)
{
    struct Case {
        char const* name;
        ScaleRange start;
        bool setsLow;
        double value;
        ScaleRange expected;
    };
    // The bound just set keeps its value, and the other one gives way when the two are closer than
    // kMinRange. The moved bound ends on its normal side even if the range was reversed: from
    // 5..0, setting high just under 5 puts low at kMinRange below the new high.
    Case const cases[] {
        { "low below high", { 0, 1 }, true, -5, { -5, 1 } },
        { "low above high mirrors", { 0, 1 }, true, 7, { 7, 1 } },
        { "high below low mirrors", { 0, 1 }, false, -3, { 0, -3 } },
        { "low equal to high pushes high up", { 0, 1 }, true, 1, { 1, 1 + kMinRange } },
        { "high equal to low pushes low down", { 2, 9 }, false, 2, { 2 - kMinRange, 2 } },
        { "low just under high", { 0, 1 }, true, 1 - kMinRange / 2, { 1 - kMinRange / 2, 1 - kMinRange / 2 + kMinRange } },
        { "high just under low, reversed", { 5, 0 }, false, 5 - kMinRange / 4, { 5 - kMinRange / 4 - kMinRange, 5 - kMinRange / 4 } },
        { "exactly MinRange apart stays", { 0, 1 }, true, 1 - 2 * kMinRange, { 1 - 2 * kMinRange, 1 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ScaleRange const result = c.setsLow ? WithRangeLow(c.start, c.value) : WithRangeHigh(c.start, c.value);
        EXPECT_DOUBLE_EQ(result.low, c.expected.low);
        EXPECT_DOUBLE_EQ(result.high, c.expected.high);
    }
}

TEST(DataAreaTest, MarginsAndTinyWidgets)
{
    // The margins follow from the numbers: 50 left, 20 top, 400 - 50 - 330 = 20 right and 300 - 20
    // - 240 = 40 bottom. A 30 x 10 widget is smaller than its margins, so both sizes stop at 0
    // instead of going negative.
    EXPECT_EQ(DataAreaFor(400, 300), (PixelRect { 50, 20, 330, 240 }));
    PixelRect const tiny = DataAreaFor(30, 10);
    EXPECT_EQ(tiny.width, 0);
    EXPECT_EQ(tiny.height, 0);
    EXPECT_TRUE(tiny.IsEmpty());
}

TEST(AxisMappingTest, NormalAndMirroredAxesRoundTrip)
{
    PixelRect const area { 50, 20, 101, 201 }; // columns 50..150, rows 20..220
    auto const x = HorizontalMapping({ 0, 10 }, area);
    EXPECT_DOUBLE_EQ(x.ToPixel(0), 50);
    EXPECT_DOUBLE_EQ(x.ToPixel(10), 150);
    EXPECT_DOUBLE_EQ(x.ToPixel(5), 100);
    EXPECT_DOUBLE_EQ(x.ToValue(75), 2.5);

    // A mirrored range needs no special handling by the caller: column 75 is a quarter of the way
    // from 50 to 150, so the value is a quarter of the way from 10 down to 0, which is 7.5.
    auto const mirroredX = HorizontalMapping({ 10, 0 }, area);
    EXPECT_DOUBLE_EQ(mirroredX.ToPixel(10), 50);
    EXPECT_DOUBLE_EQ(mirroredX.ToPixel(0), 150);
    EXPECT_DOUBLE_EQ(mirroredX.ToValue(75), 7.5);

    // Rows count downward, so the low bound belongs to the bottom row, 20 + 201 - 1 = 220, and the
    // high bound to the top row.
    auto const y = VerticalMapping({ -1, 1 }, area);
    EXPECT_DOUBLE_EQ(y.ToPixel(-1), 220);
    EXPECT_DOUBLE_EQ(y.ToPixel(1), 20);
    EXPECT_DOUBLE_EQ(y.ToValue(120), 0);

    auto const mirroredY = VerticalMapping({ 1, -1 }, area);
    EXPECT_DOUBLE_EQ(mirroredY.ToPixel(1), 220);
    // From 1 to -1, the value -0.5 is three quarters of the way, so it lies 150 of the 200 steps
    // above row 220.
    EXPECT_DOUBLE_EQ(mirroredY.ToPixel(-0.5), 70);
}

TEST(AxisMappingTest, ExtremeRangesStayFinite)
{
    PixelRect const area { 0, 0, 101, 101 };
    double const big = std::numeric_limits<double>::max();
    // High minus low overflows to infinity here, so the mapping cannot rest on that plain
    // difference. Zero must still land in the middle and the outer columns must give back the
    // bounds.
    auto const huge = HorizontalMapping({ -big, big }, area);
    EXPECT_DOUBLE_EQ(huge.ToPixel(0), 50);
    EXPECT_DOUBLE_EQ(huge.ToValue(0), -big);
    EXPECT_DOUBLE_EQ(huge.ToValue(100), big);

    // A range without width would mean dividing by zero; any value then maps to the first column.
    auto const flat = HorizontalMapping({ 3, 3 }, area);
    EXPECT_DOUBLE_EQ(flat.ToPixel(7), 0);
}

TEST(TickTest, StartRangeGivesThreeOneDecimalLabels)
{
    // Labels take the decimal separator in force, so the test sets the one it expects instead of
    // relying on the machine's settings.
    SeparatorGuard const guard('.');
    auto const ticks = PlaceTicks({ 0, 1 }, { kMinTicks, 3 });
    EXPECT_EQ(Labels(ticks), (std::vector<std::string> { "0.0", "0.5", "1.0" }));
}

TEST(TickTest, LabelsUseTheDecimalSeparator)
{
    SeparatorGuard const guard(',');
    EXPECT_EQ(TickLabel(2.5), "2,5");
    EXPECT_EQ(TickLabel(-1234.56), "-1234,6");
    // A small negative number that rounds to zero must lose its minus sign, or the axis would show
    // "-0,0".
    EXPECT_EQ(TickLabel(-0.01), "0,0");
    EXPECT_EQ(Labels(PlaceTicks({ 0, 1 }, { kMinTicks, 3 })), (std::vector<std::string> { "0,0", "0,5", "1,0" }));
}

TEST(TickTest, AtLeastMinTicksWithinRangeOnRoundSteps)
{
    struct Case {
        char const* name;
        ScaleRange range;
        int maxTicks;
    };
    // The minimum number of ticks outranks the maximum. In 0.1..0.95 with at most 3, a step of 0.5
    // finds only one tick, so a step of 0.2 with four ticks is the coarsest that is enough. The
    // widest range again has a span that overflows a double.
    Case const cases[] {
        { "plot count", { 0, 1001 }, 3 },
        { "auto scale", { -50, 1074 }, 8 },
        { "awkward span", { 0.1, 0.95 }, 3 },
        { "reversed", { 10, -10 }, 6 },
        { "minimum range", { 0, kMinRange }, 5 },
        { "minimum range off zero", { 1, 1 + kMinRange }, 5 },
        { "huge", { -1e300, 1e300 }, 5 },
        { "whole double range", { -std::numeric_limits<double>::max(), std::numeric_limits<double>::max() }, 5 },
        { "dense request", { 0, 1 }, 50 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const ticks = PlaceTicks(c.range, { kMinTicks, c.maxTicks });
        // Stops the test here on failure, because the step below is read from the first two ticks.
        ASSERT_GE(ticks.size(), 3u);
        double const lo = std::min(c.range.low, c.range.high);
        double const hi = std::max(c.range.low, c.range.high);
        // The step has to be positive for the reversed range too, so ticks must come in rising
        // order: the logarithm of a negative step is not a number, and the check below would fail.
        double const step = ticks[1].value - ticks[0].value;
        double const exponent = std::floor(std::log10(step));
        // Divides out the power of ten, leaving 1, 2 or 5 for a round step: 500 has exponent 2 and
        // gives 5. The tolerance allows for digits lost when two nearly equal ticks are
        // subtracted.
        double const mantissa = step / std::pow(10.0, exponent);
        EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-3 || std::fabs(mantissa - 2) < 1e-3 || std::fabs(mantissa - 5) < 1e-3) << step;
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_GE(ticks[i].value, lo);
            EXPECT_LE(ticks[i].value, hi);
            if (i > 0) {
                EXPECT_NEAR(ticks[i].value - ticks[i - 1].value, step, step * 1e-3);
            }
        }
    }
}

TEST(TickTest, DensityFollowsMaxTicks)
{
    EXPECT_EQ(PlaceTicks({ 0, 10 }, { kMinTicks, 11 }).size(), 11u);
    EXPECT_EQ(PlaceTicks({ 0, 10 }, { kMinTicks, 6 }).size(), 6u);
    // A maximum of 0 is overruled by the minimum. On 0..10 a step of 10 would give two ticks, so
    // the step is 5, with ticks at 0, 5 and 10.
    EXPECT_EQ(PlaceTicks({ 0, 10 }, { kMinTicks, 0 }).size(), 3u);
}

TEST(TickTest, DegenerateRangesNeitherHangNorThrow)
{
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    // A bound that is not finite gives no ticks at all, while two equal finite bounds give a
    // single one.
    EXPECT_TRUE(PlaceTicks({ nan, 1 }).empty());
    EXPECT_TRUE(PlaceTicks({ 0, inf }).empty());
    EXPECT_EQ(PlaceTicks({ 4, 4 }).size(), 1u);

    // Too narrow for any round step at this magnitude: the distinct bounds.
    double const base = 1e5;
    // The bounds are neighbouring doubles with nothing between them. Adding a much smaller step to
    // the first would leave it unchanged, so a loop that steps from low to high could run for
    // ever.
    auto const ticks = PlaceTicks({ base, std::nextafter(base, 2 * base) });
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_EQ(ticks.front().value, base);
    EXPECT_EQ(ticks.back().value, std::nextafter(base, 2 * base));
}

TEST(ZoomTest, RectangleBecomesBothRangesKeepingOrientation)
{
    PixelRect const area { 0, 0, 101, 101 };
    struct Case {
        char const* name;
        ScaleRange x;
        ScaleRange y;
        ScaleRange expectedX;
        ScaleRange expectedY;
    };
    // The rectangle spans columns 20..60 and rows 10..50, dragged from its
    // bottom right to its top left.
    Case const cases[] {
        { "normal", { 0, 100 }, { 0, 100 }, { 20, 60 }, { 50, 90 } },
        { "mirrored x", { 100, 0 }, { 0, 100 }, { 80, 40 }, { 50, 90 } },
        { "mirrored y", { 0, 100 }, { 100, 0 }, { 20, 60 }, { 50, 10 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The low bound comes from the left column or the bottom row, whichever way the mouse was
        // dragged. On the mirrored x axis columns 20 and 60 hold 80 and 40, so the new range is
        // 80..40 and stays mirrored. Rows 50 and 10 hold 50 and 90 on the normal y axis.
        auto const zoom = ZoomToRectangle(HorizontalMapping(c.x, area), VerticalMapping(c.y, area), 60, 50, 20, 10);
        ASSERT_TRUE(zoom);
        EXPECT_DOUBLE_EQ(zoom->x.low, c.expectedX.low);
        EXPECT_DOUBLE_EQ(zoom->x.high, c.expectedX.high);
        EXPECT_DOUBLE_EQ(zoom->y.low, c.expectedY.low);
        EXPECT_DOUBLE_EQ(zoom->y.high, c.expectedY.high);
    }
}

TEST(ZoomTest, RectangleWithoutWidthOrHeightGivesNothing)
{
    PixelRect const area { 0, 0, 101, 101 };
    auto const x = HorizontalMapping({ 0, 100 }, area);
    auto const y = VerticalMapping({ 0, 100 }, area);
    // One missing dimension is enough to refuse the zoom: first no width, then no height, then
    // neither, as in a click without a drag.
    EXPECT_FALSE(ZoomToRectangle(x, y, 30, 10, 30, 50));
    EXPECT_FALSE(ZoomToRectangle(x, y, 10, 40, 50, 40));
    EXPECT_FALSE(ZoomToRectangle(x, y, 10, 40, 10, 40));
}

TEST(ZoomTest, ZoomBelowMinRangeKeepsMinRange)
{
    PixelRect const area { 0, 0, 101, 101 };
    // One column of this range covers only a hundredth of kMinRange, so the zoom has to be widened
    // to the full minimum.
    auto const zoom = ZoomToRectangle(HorizontalMapping({ 0, kMinRange }, area), VerticalMapping({ 0, 1 }, area), 10, 10, 11, 20);
    ASSERT_TRUE(zoom);
    EXPECT_NEAR(zoom->x.high - zoom->x.low, kMinRange, kMinRange * 1e-9);
}

TEST(PrintedLengthTest, RoundsToNearestDevicePixel)
{
    // Length times target resolution over source resolution: 581 * 600 / 96 = 3631.25 rounds down,
    // and 581 * 300 / 96 = 1815.625 rounds up. A source resolution of 0 gives 0 instead of a
    // division by zero.
    EXPECT_EQ(PrintedLength(581, 96, 1.0, 600), 3631);
    EXPECT_EQ(PrintedLength(581, 96, 1.0, 300), 1816);
    EXPECT_EQ(PrintedLength(400, 96, 0.5, 600), 1250);
    EXPECT_EQ(PrintedLength(400, 0, 1.0, 600), 0);
}

TEST(ItemStoreTest, KeepsItemsWithTheColourOfTheirTime)
{
    ItemStore store;
    store.MoveTo(1, 2);
    store.SetColor(kBlue);
    store.DrawTo(3, 4);
    ASSERT_EQ(store.Count(), 2u);
    // The move was stored before the colour changed, so it keeps the starting black.
    EXPECT_EQ(store.Items()[0], (ChartItem { ItemKind::Move, kBlack, 1, 2 }));
    EXPECT_EQ(store.Items()[1], (ChartItem { ItemKind::Line, kBlue, 3, 4 }));
    store.Clear();
    EXPECT_EQ(store.Count(), 0u);
    // Clearing drops the items but not the current colour, so items added afterwards are still
    // blue.
    EXPECT_EQ(store.CurrentColor(), kBlue);
}

namespace {

// A 101 x 101 area mapping values 0..100 one to one onto pixels; rows count
// downward, so value y lies at row 100 - y.
struct TraceFixture {
    // The area must stay declared before the mappings, since members are initialised in
    // declaration order and both mappings read it.
    PixelRect area { 0, 0, 101, 101 };
    AxisMapping x { HorizontalMapping({ 0, 100 }, area) };
    AxisMapping y { VerticalMapping({ 0, 100 }, area) };
    ItemStore store;

    // Traces afresh with the present mappings on each call, so a test may replace x or y before
    // calling it.
    std::vector<PixelLine> Trace() const { return TraceItems(store.Items(), x, y, area); }
};

}

TEST(TraceTest, LinesStartAtThePenAndMovesDrawNothing)
{
    TraceFixture f;
    f.store.SetColor(kBlue);
    f.store.DrawTo(10, 0); // from the origin
    f.store.MoveTo(20, 20);
    f.store.DrawTo(40, 60);
    // Without an earlier move the pen starts at value (0, 0), which is row 100. The slanted line
    // keeps its drawing direction, from row 80 up to row 40.
    EXPECT_EQ(f.Trace(), (std::vector<PixelLine> { { 0, 100, 10, 100, kBlue }, { 20, 80, 40, 40, kBlue } }));
}

TEST(TraceTest, ClipsToTheAreaAndDropsLinesOutsideOrNonFinite)
{
    TraceFixture f;
    f.store.MoveTo(-50, 50);
    f.store.DrawTo(150, 50); // crosses the whole area
    f.store.MoveTo(-10, -10);
    f.store.DrawTo(-5, 300); // entirely left of it
    f.store.MoveTo(50, 50);
    f.store.DrawTo(std::numeric_limits<double>::quiet_NaN(), 10);
    f.store.DrawTo(60, 70); // from a non-finite pen
    f.store.MoveTo(80, 50);
    f.store.DrawTo(80, 1e300); // far above: cut at the top row
    // A point that is not a number spoils both the line to it and the line from it. The last line
    // was drawn upward, yet comes out with its top row first, as lines within one column do.
    EXPECT_EQ(f.Trace(), (std::vector<PixelLine> { { 0, 50, 100, 50, kBlack }, { 80, 0, 80, 50, kBlack } }));
}

TEST(TraceTest, LinesWhollyBeyondAnEdgeDrawNothingHoweverFarTheyReach)
{
    TraceFixture f;
    f.store.MoveTo(30, 1e300);
    // This end lies at row -0.0000001, which would round to row 0 inside the area. Being beyond
    // the edge therefore has to be decided before rounding, or a stray dot would appear in the top
    // row.
    f.store.DrawTo(30, 100.0000001); // both ends above the top row
    f.store.MoveTo(40, 50);
    f.store.DrawTo(40, 60);
    EXPECT_EQ(f.Trace(), (std::vector<PixelLine> { { 40, 40, 40, 50, kBlack } }));
}

TEST(TraceTest, ManySegmentsPerColumnMergeWithoutLosingSpikes)
{
    TraceFixture f;
    // Fifty thousand samples over 100 columns with a single spike.
    f.x = HorizontalMapping({ 0, 50000 }, f.area);
    f.store.MoveTo(0, 50);
    for (int i = 1; i <= 50000; ++i)
        f.store.DrawTo(i, i == 12345 ? 99 : 50 + (i % 3));
    auto const lines = f.Trace();
    // About 500 samples share each column, so fewer than 400 lines over 101 columns is possible
    // only if the segments within a column are merged.
    EXPECT_LT(lines.size(), 400u);
    // The column holding the spike reaches its top (value 99 at row 1):
    // 0..50000 over columns 0..100 puts sample 12345 at 24.69, column 25.
    int const spikeColumn = static_cast<int>(std::lround(12345.0 / 50000.0 * 100.0));
    bool spikeDrawn = false;
    // Looks for a vertical line that stays in the spike's column and has its upper end at row 1.
    // The other samples lie between 50 and 52, so nothing else reaches that row.
    for (auto const& line : lines)
        spikeDrawn |= line.x0 == spikeColumn && line.x1 == spikeColumn && std::min(line.y0, line.y1) == 1;
    EXPECT_TRUE(spikeDrawn);
}

TEST(TraceTest, DisconnectedRunsInOneColumnStaySeparate)
{
    TraceFixture f;
    f.store.MoveTo(30, 10);
    f.store.DrawTo(30, 20);
    f.store.MoveTo(30, 70);
    f.store.DrawTo(30, 80);
    f.store.SetColor(kBlue);
    f.store.DrawTo(30, 90);
    // Merging the two black runs would fill the gap between rows 30 and 80. The blue line touches
    // the second black one at row 20 but stays separate because its colour differs.
    EXPECT_EQ(f.Trace(), (std::vector<PixelLine> { { 30, 80, 30, 90, kBlack }, { 30, 20, 30, 30, kBlack }, { 30, 10, 30, 20, kBlue } }));
}

namespace {

// The pixel lines of a series line traced segment by segment, as the items
// Chart::DrawSeries stands for.
std::vector<PixelLine> TraceEverySegment(ostrel::model::SeriesValues const& values, std::size_t count, AxisMapping const& x, AxisMapping const& y, PixelRect area)
{
    ItemStore store;
    store.SetColor(kBlue);
    // The series line starts at the origin, so its first segment rises within x = 0 from 0 to the
    // first value.
    store.MoveTo(0, 0);
    // A count larger than the series is cut to its size, so the case asking for 70000 of 60000
    // values reads none past the end.
    for (std::size_t i = 0; i < std::min(count, values.Size()); ++i)
        store.DrawTo(static_cast<double>(i), values.At(i));
    return TraceItems(store.Items(), x, y, area);
}

}

TEST(TraceSeriesTest, GivesTheLinesOfEverySegment)
{
    // The fixed seed repeats the same walk on each run, so a failing case can be run again.
    std::mt19937 random(7);
    // A random walk around 50, drawn back towards it, with spikes up to 140.
    ostrel::model::SeriesValues walk;
    double value = 50;
    for (int i = 0; i < 60000; ++i) {
        // Each step pulls the value back by 2 % of its distance from 50. A spike below replaces
        // only the stored value, so the walk goes on undisturbed after it.
        value += 0.02 * (50 - value) + std::uniform_real_distribution<>(-3, 3)(random);
        walk.Append(i % 7919 == 5 ? 140.0 : value);
    }
    // Around 0.5, now and then a value too large to map to a pixel, and two
    // columns' worth of values far beyond the top, where a line from one far
    // out to one just beyond the top is as long as one to the top edge.
    ostrel::model::SeriesValues huge;
    for (int i = 0; i < 20000; ++i) {
        // Shrinks the walk to fit the 0..1 axis: 53 becomes 0.53, while a spike of 140 becomes 1.4
        // and lies above the top.
        double const near = 0.5 + 0.01 * (walk.At(static_cast<std::size_t>(i)) - 50);
        if (i >= 5000 && i < 5400)
            huge.Append(i % 2 ? 1e300 : 1.0000001);
        else if (i % 1009 < 3)
            huge.Append(std::numeric_limits<double>::max());
        else if (i % 1013 < 3)
            huge.Append(-std::numeric_limits<double>::max());
        else
            huge.Append(near);
    }
    // Two readings interleaved, as the program's plot series holds them.
    ostrel::model::SeriesValues interleaved;
    // Even positions hold 52 to 70 and odd ones 30 to 52, so the line swings between two bands at
    // almost every step.
    for (int i = 0; i < 60000; ++i)
        interleaved.Append(i % 2 ? 30 + (i * 7 % 23) : 70 - (i * 5 % 19));

    struct Case {
        char const* name;
        ostrel::model::SeriesValues const& values;
        std::size_t count;
        ScaleRange x;
        ScaleRange y;
        PixelRect area { 50, 20, 101, 61 };
    };
    // With 0..200 over 100 column steps, each odd index falls exactly between two columns, where
    // rounding decides. The range 10.2..10.7 holds no value at all, but the segment from 10 to 11
    // still crosses it. The last two cases replace the default area.
    Case const cases[] {
        { "many values a column", walk, 60000, { 0, 60001 }, { 0, 150 } },
        { "values beyond both edges", walk, 60000, { 0, 60001 }, { 45, 55 } },
        { "mirrored axes", walk, 60000, { 60001, 0 }, { 150, 0 } },
        { "zoomed into the middle", walk, 60000, { 21000.3, 33000.7 }, { 0, 150 } },
        { "zoomed and mirrored", walk, 60000, { 33000.7, 21000.3 }, { 0, 150 } },
        { "interleaved readings", interleaved, 60000, { 0, 60001 }, { 0, 100 } },
        { "a few values a column", interleaved, 500, { 0, 501 }, { 0, 100 } },
        { "values on column edges", walk, 1000, { 0, 200 }, { 0, 150 } },
        { "fewer values than columns", walk, 30, { -5, 40 }, { 0, 150 } },
        { "range between two values", walk, 1000, { 10.2, 10.7 }, { 0, 150 } },
        { "range past the last value", walk, 1000, { 1010, 1020 }, { 0, 150 } },
        { "range before the first value", walk, 1000, { -30, -10 }, { 0, 150 } },
        { "narrowest range far out", walk, 60000, { 40000, 40000 + kMinRange }, { 0, 150 } },
        { "values too large to map", huge, 20000, { 0, 20001 }, { 0, 1 } },
        { "count beyond the values", walk, 70000, { 0, 70001 }, { 0, 150 } },
        { "one value", walk, 1, { 0, 2 }, { 0, 150 } },
        { "no values", walk, 0, { 0, 2 }, { 0, 150 } },
        { "area one row high", walk, 60000, { 0, 60001 }, { 0, 150 }, { 50, 20, 101, 1 } },
        { "area one column wide", walk, 60000, { 0, 60001 }, { 0, 150 }, { 50, 20, 1, 61 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const x = HorizontalMapping(c.x, c.area);
        auto const y = VerticalMapping(c.y, c.area);
        // Both sides must agree line by line and in the same order, so a change to how TraceItems
        // merges or clips has to be matched in TraceSeries.
        EXPECT_EQ(TraceSeries(c.values, c.count, kBlue, x, y, c.area), TraceEverySegment(c.values, c.count, x, y, c.area));
    }
}
