/*
 * Feeds single packets to the packet handler and checks what each leaves in the plot series, the
 * log, the extremes and the controls. The order inside the handler matters to several tests: both
 * fields are read before anything changes, then plot lines are added with a redraw after each, and
 * the extremes and the log line come last. A bad field therefore returns an error and leaves no
 * trace, while a failing redraw throws with the upper plot line already added.
 */
#include "core/base/Failure.h"
#include "core/measurement/PacketHandler.h"
#include "support/Fakes.h"
#include "support/Packets.h"
#include "support/SeparatorGuard.h"

#include <gtest/gtest.h>

using namespace ostrel;
using ostrel::testing::HandleGoodPacket;
using ostrel::testing::SeparatorGuard;
using ostrel::testing::Workbench;

namespace {

class PacketHandlerTest : public ::testing::Test {
protected:
    // Gives 14:05:09, which the log writes without leading zeros as "14: 5: 9".
    void SetUp() override { bench.clock.now = { 14, 5, 9, 0 }; }
    std::vector<std::string> SeriesLines()
    {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < bench.series.Count(); ++i)
            lines.push_back(bench.series.Line(i));
        return lines;
    }
    Workbench bench;
};

TEST_F(PacketHandlerTest, AppendsPlotLinesExtremesAndLogLine)
{
    SeparatorGuard comma(',');
    // Six plot lines are three measurements, so the packet below gets number 4 in the log.
    for (const char* value : { "1", "2", "3", "4", "5", "6" })
        bench.series.Append(value);
    bench.state.maxreading = 100;
    bench.state.minreading = 50;
    bench.controls.autoRefresh = false;

    HandleGoodPacket(bench.context, "012Y345");

    // The upper line is the first value plus the tolerance of 2, 12 + 2 = 14; the lower line is
    // the second value minus it, 345 - 2 = 343.
    EXPECT_EQ(bench.series.Line(6), "14");
    EXPECT_EQ(bench.series.Line(7), "343");
    EXPECT_EQ(bench.log.Text(), "12  345    14: 5: 9   4\r\n");
    EXPECT_EQ(bench.state.lastmaxreading, 345);
    EXPECT_EQ(bench.state.lastminreading, 12);
    EXPECT_EQ(bench.state.maxreading, 345);
    EXPECT_EQ(bench.state.minreading, 12);
    EXPECT_EQ(bench.controls.maxText, "345");
    EXPECT_EQ(bench.controls.minText, "12");
    // The tolerance is read from the controls once for each of the two plot lines.
    EXPECT_EQ(bench.controls.toleranceReads, 2);
    EXPECT_TRUE(bench.chart.calls.empty());
}

TEST_F(PacketHandlerTest, ReadsFieldsByPosition)
{
    SeparatorGuard point('.');
    struct Case {
        const char* packet;
        double tolerance;
        const char* upper;
        const char* lower;
        const char* logStart;
    };
    // A field is the three characters after its letter, or the first three of the packet when the
    // letter is missing: "012345" gives 12 for both. Spaces around a number are ignored, exponents
    // count and fractions are cut off, so 1.9 becomes 1. A value too large for 32 bits keeps its
    // low 32: 9,000,000,000 - 2 × 4,294,967,296 = 410,065,408.
    const Case cases[] = {
        { "012345", 2, "14", "10", "12  12    " },
        { "-12Y-34", 2, "-10", "-36", "-12  -34    " },
        { " 7 Y 8 ", 0, "7", "8", "7  8    " },
        { "012Y34", 0, "12", "34", "12  34    " },
        { "1E2Y345", 0, "100", "345", "100  345    " },
        { "1.9Y345", 0, "1", "345", "1  345    " },
        { "aX012Y3", 0, "12", "3", "12  3    " },
        { "012Y345", 2.5, "14.5", "342.5", "12  345    " },
        { "9E9Y1", 0, "410065408", "1", "410065408  1    " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packet);
        // A new bench for each case makes this packet's lines the first ones. Its clock is not the
        // one SetUp set, so only the start of the log line is compared.
        Workbench local;
        local.controls.autoRefresh = false;
        local.controls.tolerance = c.tolerance;
        HandleGoodPacket(local.context, c.packet);
        ASSERT_EQ(local.series.Count(), 2u);
        EXPECT_EQ(local.series.Line(0), c.upper);
        EXPECT_EQ(local.series.Line(1), c.lower);
        EXPECT_EQ(local.log.Line(0).rfind(c.logStart, 0), 0u) << local.log.Line(0);
    }
}

TEST_F(PacketHandlerTest, RejectedPacketLeavesNoTrace)
{
    const std::pair<const char*, const char*> cases[] = {
        { "012Y", "'' is not a valid floating point value" },
        { "0A2Y345", "'0A2' is not a valid floating point value" },
        { "", "'' is not a valid floating point value" },
        { "1,9Y345", "'1,9' is not a valid floating point value" },
    };
    // The separator decides what is valid: with a comma, "1,9" would be read as a number.
    SeparatorGuard point('.');
    bench.controls.maxText = "old";
    // All cases share one bench, so a trace left by an earlier packet would show up too.
    for (const auto& [packet, message] : cases) {
        SCOPED_TRACE(packet);
        const auto handled = measurement::HandlePacket(bench.context, packet);
        ASSERT_FALSE(handled.Ok());
        EXPECT_EQ(handled.GetError().message, message);
        EXPECT_EQ(bench.series.Count(), 0u);
        EXPECT_EQ(bench.log.Count(), 0u);
        // These are the starting values, 0 for the maximum and 1024 for the minimum.
        EXPECT_EQ(bench.state.maxreading, 0);
        EXPECT_EQ(bench.state.minreading, 1024);
        EXPECT_EQ(bench.controls.maxText, "old");
        EXPECT_TRUE(bench.chart.calls.empty());
    }
}

TEST_F(PacketHandlerTest, RedrawsTwiceWithAutoRefresh)
{
    // Without tolerance the plot lines are the packet's own values, 12 and 345.
    bench.controls.tolerance = 0;
    HandleGoodPacket(bench.context, "012Y345");
    // The first redraw sees the upper line alone, the second both.
    const std::vector<std::string> expected {
        "ClearGraf", "SetDataCol ff0000", "Scale1X.RangeLow 0", "Scale1X.RangeHigh 11", "MoveTo 0 0", "DrawTo 0 12",
        "Scale1Y.RangeHigh 300", "Scale1Y.RangeLow 100", "ShowGraf",
        "ClearGraf", "SetDataCol ff0000", "Scale1X.RangeLow 0", "Scale1X.RangeHigh 2", "MoveTo 0 0", "DrawTo 0 12",
        "DrawTo 1 345", "Scale1Y.RangeHigh 300", "Scale1Y.RangeLow 100", "ShowGraf",
    };
    EXPECT_EQ(bench.chart.calls, expected);
    EXPECT_EQ(bench.state.plotcount, 2);
}

TEST_F(PacketHandlerTest, ExtremesComeFromYForMaxAndXForMin)
{
    bench.controls.autoRefresh = false;
    // The maximum looks only at the second value: -7 is below the starting 0, so 0 stays. The
    // minimum looks only at the first, and -5 is below 1024.
    HandleGoodPacket(bench.context, "-05Y-07");
    EXPECT_EQ(bench.state.maxreading, 0);
    EXPECT_EQ(bench.controls.maxText, "0");
    EXPECT_EQ(bench.state.minreading, -5);
    HandleGoodPacket(bench.context, "2E3Y009");
    EXPECT_EQ(bench.state.minreading, -5);
    EXPECT_EQ(bench.state.maxreading, 9);

    Workbench high;
    high.controls.autoRefresh = false;
    // 2E3 is 2000, above the starting minimum of 1024, so that stays. The 9 would be lower but
    // does not count for the minimum.
    HandleGoodPacket(high.context, "2E3Y009");
    EXPECT_EQ(high.controls.minText, "1024");
}

TEST_F(PacketHandlerTest, MeasurementNumberCountsPlotLinePairs)
{
    bench.controls.autoRefresh = false;
    bench.series.Append("1"); // odd count left by a failed redraw
    // The number is half the count of plot lines, rounded down: 1 + 2 = 3 lines give 1, and the
    // next packet's 5 lines give 2.
    HandleGoodPacket(bench.context, "001Y002");
    EXPECT_EQ(bench.log.Line(0), "1  2    14: 5: 9   1");
    HandleGoodPacket(bench.context, "001Y002");
    EXPECT_EQ(bench.log.Line(1), "1  2    14: 5: 9   2");
}

TEST_F(PacketHandlerTest, FailingRedrawKeepsWhatCameBefore)
{
    // A fractional plot line written under one separator no longer reads
    // under the other.
    {
        SeparatorGuard comma(',');
        bench.series.Append("1,5");
    }
    SeparatorGuard point('.');
    bench.state.plotcount = 7;
    // The first redraw meets "1,5", which is no number with a point as separator. Unlike a
    // rejected packet, this is thrown and not returned.
    EXPECT_THROW((void)measurement::HandlePacket(bench.context, "012Y345"), base::Failure);
    EXPECT_EQ(bench.series.Count(), 2u); // the upper line of this packet stays
    EXPECT_EQ(bench.log.Count(), 0u);
    EXPECT_EQ(bench.state.maxreading, 0);
    // The redraw sets the count only when it gets through, so the old value is still there.
    EXPECT_EQ(bench.state.plotcount, 7);
}

}
