/*
 * Checks what loading a measurement file does to the log, the series, the extremes, the controls
 * and the chart. The fixture writes given bytes to a temporary file and loads it into a workbench,
 * whose stores and recorded chart calls are then compared. A load empties the log and series
 * first, then adds lines one at a time, and updates the display at the end. The failure tests rely
 * on that order to tell what a broken load has changed and what it has left alone.
 */
#include "core/files/Loading.h"
#include "support/Fakes.h"
#include "support/SeparatorGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

const std::string kTwoLines = "123  456    14: 7: 9   1\r\n121  460    14: 7: 10   2\r\n";

class LoadingTest : public ::testing::Test {
protected:
    // Uses the same file and workbench on each call, so a second load in one test starts from what
    // the first left behind.
    void Load(const std::string& bytes)
    {
        WriteBytes(file, bytes);
        files::LoadMeasurementFile(bench.context, file);
    }
    std::vector<std::string> SeriesLines()
    {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < bench.series.Count(); ++i)
            lines.push_back(bench.series.Line(i));
        return lines;
    }

    TempDir folder;
    std::string file { folder.File("maaling.vib") };
    Workbench bench;
};

TEST_F(LoadingTest, RebuildsSeriesExtremesAndGraphWithTolerance)
{
    bench.controls.autoScale = true;
    Load(kTwoLines);
    // The workbench's tolerance is 2 here: it is added to the first reading and taken from the
    // second, so 123 and 456 become 125 and 454.
    EXPECT_EQ(SeriesLines(), (std::vector<std::string> { "125", "454", "123", "458" }));
    EXPECT_EQ(bench.state.maxreading, 458);
    EXPECT_EQ(bench.state.minreading, 123);
    EXPECT_EQ(bench.controls.maxText, "458");
    EXPECT_EQ(bench.controls.minText, "123");
    EXPECT_EQ(bench.state.plotcount, 4);
    EXPECT_EQ(bench.log.Text(), kTwoLines);
    // The axes follow from the values: X ends at 4 values plus 1, and Y runs from 123 - 50 = 73 to
    // 458 + 50 = 508.
    const std::vector<std::string> expected {
        "ClearGraf", "SetDataCol ff0000", "MoveTo 0 0", "DrawTo 0 125", "DrawTo 1 454", "DrawTo 2 123", "DrawTo 3 458",
        "Scale1X.RangeLow 0", "Scale1X.RangeHigh 5", "Scale1Y.RangeHigh 508", "Scale1Y.RangeLow 73", "ShowGraf",
    };
    EXPECT_EQ(bench.chart.calls, expected);
    // One read for each of the four values, so the control is asked anew every time.
    EXPECT_EQ(bench.controls.toleranceReads, 4);
}

TEST_F(LoadingTest, ZeroToleranceGivesTheRecordedReadings)
{
    bench.controls.tolerance = 0;
    Load(kTwoLines);
    EXPECT_EQ(SeriesLines(), (std::vector<std::string> { "123", "456", "121", "460" }));
    EXPECT_EQ(bench.controls.maxText, "460");
    EXPECT_EQ(bench.controls.minText, "121");
    EXPECT_EQ(bench.chart.yHigh, 300); // manual scaling
    EXPECT_EQ(bench.chart.yLow, 100);
}

TEST_F(LoadingTest, ReadsFieldsByPosition)
{
    bench.controls.tolerance = 0;
    // The first value comes from the line's first three characters, so 1234 is cut to 123. The
    // second is looked for after a double blank; "123 456" has none, and the line's start is read
    // again.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        { "5  7    1: 2: 3   1", "5", "7" },
        { "-12  -34    1: 2: 3   1", "-12", "-34" },
        { "123 456", "123", "123" },
        { "1234  5    1: 2: 3   1", "123", "5" },
    };
    for (const auto& [line, first, second] : cases) {
        SCOPED_TRACE(line);
        Load(std::string(line) + "\r\n");
        EXPECT_EQ(SeriesLines(), (std::vector<std::string> { first, second }));
    }
}

TEST_F(LoadingTest, EmptyFile)
{
    bench.controls.autoScale = true;
    Load("");
    EXPECT_EQ(bench.log.Count(), 0u);
    EXPECT_EQ(bench.series.Count(), 0u);
    // With no readings the extremes keep their starting values, 0 and 1024, and the axis becomes 0
    // + 50 and 1024 - 50.
    EXPECT_EQ(bench.controls.maxText, "0");
    EXPECT_EQ(bench.controls.minText, "1024");
    EXPECT_EQ(bench.chart.xHigh, 1);
    EXPECT_EQ(bench.chart.yHigh, 50);
    EXPECT_EQ(bench.chart.yLow, 974);
}

TEST_F(LoadingTest, BadLineStopsWithEarlierLinesKept)
{
    bench.controls.tolerance = 0;
    bench.controls.maxText = "before";
    bench.state.plotcount = 77;
    // The added break makes an empty third line. It is already in the log when its first field is
    // rejected, hence three lines but four values.
    EXPECT_EQ(FailureMessage([&] { Load(kTwoLines + "\r\n"); }), "'' is not a valid floating point value");
    EXPECT_EQ(bench.log.Count(), 3u);
    EXPECT_EQ(bench.series.Count(), 4u);
    EXPECT_EQ(bench.state.maxreading, 460);
    // The extremes in the state have moved on, but the texts, the plot count and the chart wait
    // for a load that succeeds.
    EXPECT_EQ(bench.controls.maxText, "before");
    EXPECT_EQ(bench.state.plotcount, 77);
    EXPECT_TRUE(bench.chart.calls.empty());

    // Only the second field rejected: the upper line of that line stays.
    EXPECT_EQ(FailureMessage([&] { Load("12  ab\r\n"); }), "' ab' is not a valid floating point value");
    EXPECT_EQ(SeriesLines(), (std::vector<std::string> { "12" }));
}

TEST_F(LoadingTest, MissingFileLeavesLogEmptiedAndDisplayAsBefore)
{
    bench.log.Append("old");
    bench.series.Append("1");
    bench.state.maxreading = 500;
    bench.controls.maxText = "500";
    const std::string missing = folder.File("nothing.vib");
    // The stores and extremes are reset before the file is opened, so a missing file still costs
    // the old log; only the display keeps its text.
    EXPECT_EQ(FailureMessage([&] { files::LoadMeasurementFile(bench.context, missing); }), "Cannot open file " + missing);
    EXPECT_EQ(bench.log.Count(), 0u);
    EXPECT_EQ(bench.series.Count(), 0u);
    EXPECT_EQ(bench.state.maxreading, 0);
    EXPECT_EQ(bench.state.minreading, 1024);
    EXPECT_EQ(bench.controls.maxText, "500");
}

TEST_F(LoadingTest, AnyLineBreaksLoadAndLoadingTwiceReplaces)
{
    bench.controls.tolerance = 0;
    Load("123  456    14: 7: 9   1\n121  460    14: 7: 10   2");
    // A last line without a break gets none added.
    EXPECT_EQ(bench.log.Text(), "123  456    14: 7: 9   1\r\n121  460    14: 7: 10   2");
    Load("123  456    14: 7: 9   1\r121  460    14: 7: 10   2\r");
    EXPECT_EQ(bench.log.Text(), kTwoLines);
    EXPECT_EQ(bench.log.Count(), 2u);
    EXPECT_EQ(bench.series.Count(), 4u);
}

TEST_F(LoadingTest, ExtremesAtTheIntegerLimitsDoNotWrapTheAxis)
{
    // A huge negative tolerance drives both extremes to the 32-bit limits;
    // the axis widened by 50 must not wrap around to the other end.
    bench.controls.autoScale = true;
    bench.controls.tolerance = -2147483630.0;
    Load("5  7    1: 2: 3   1\r\n");
    // 7 + 2147483630 = 2147483637 and 5 - 2147483630 = -2147483625. Adding 50 to the first passes
    // the 32-bit maximum of 2147483647, so the axis limits must be worked out in a wider type.
    EXPECT_EQ(bench.state.maxreading, 2147483637);
    EXPECT_EQ(bench.state.minreading, -2147483625);
    EXPECT_EQ(bench.chart.yHigh, 2147483687.0);
    EXPECT_EQ(bench.chart.yLow, -2147483675.0);
}

}
