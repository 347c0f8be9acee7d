/*
 * Feeds packets to HandleGoodPacket under a settable clock and checks when the log is written to
 * an hourly V_ file and emptied. The fixture works inside a temporary folder, so the relative file
 * names in the tests resolve there. State carries over from packet to packet: autosavedone is 1
 * after a save, which blocks another in the same minute, and a packet in a later minute sets it
 * back to 0.
 */
#include "core/base/Failure.h"
#include "core/graph/Refresh.h"
#include "core/measurement/HourlySave.h"
#include "core/measurement/PacketHandler.h"
#include "support/Fakes.h"
#include "support/Packets.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

class HourlySaveTest : public ::testing::Test {
protected:
    void Packet(int hour, int minute, int second, std::string_view text = "012Y345")
    {
        bench.clock.now = { hour, minute, second, 0 };
        HandleGoodPacket(bench.context, text);
    }

    // Declaration order matters: cwd takes its path from folder, so folder must be built first and
    // destroyed last.
    TempDir folder;
    WorkingDirectory cwd { folder.Path() };
    Workbench bench;
};

TEST_F(HourlySaveTest, FirstPacketOfMinuteZeroSavesAndStartsAfresh)
{
    bench.controls.autoRefresh = false;
    Packet(13, 59, 58);
    // The clock is set by hand because Packet drops the result that the next line checks.
    bench.clock.now = { 14, 0, 1, 0 };
    EXPECT_EQ(HandleGoodPacket(bench.context, "012Y345"), measurement::HourlySaveResult::Saved);
    EXPECT_EQ(ReadBytes("V_14_0.vib"), "12  345    13: 59: 58   1\r\n12  345    14: 0: 1   2\r\n");
    EXPECT_EQ(bench.log.Count(), 0u);
    EXPECT_EQ(bench.series.Count(), 0u);
    EXPECT_EQ(bench.state.autosavedone, 1);
    EXPECT_EQ(bench.state.maxreading, 0);
    // With the maximum at 0 and the minimum at 1024, a reading such as 345 lies above the one and
    // below the other.
    EXPECT_EQ(bench.state.minreading, 1024);
    EXPECT_EQ(bench.state.plotcount, 10);
    EXPECT_EQ(bench.controls.maxText, " ");
    EXPECT_EQ(bench.controls.minText, " ");
    EXPECT_EQ(bench.chart.calls, (std::vector<std::string> { "ClearGraf", "ShowGraf" }));

    // With the file removed, a second save within the minute would show by creating it again.
    std::filesystem::remove("V_14_0.vib");
    Packet(14, 0, 30);
    EXPECT_FALSE(std::filesystem::exists("V_14_0.vib"));
    EXPECT_EQ(bench.log.Line(0), "12  345    14: 0: 30   1");
    Packet(14, 1, 0);
    EXPECT_EQ(bench.state.autosavedone, 0);
}

TEST_F(HourlySaveTest, NamesTheFileAfterTheHourWithoutLeadingZero)
{
    bench.controls.autoRefresh = false;
    Packet(0, 0, 5);
    Packet(0, 1, 0);
    Packet(9, 0, 20);
    EXPECT_TRUE(std::filesystem::exists("V_0_0.vib"));
    EXPECT_EQ(ReadBytes("V_9_0.vib"), "12  345    0: 1: 0   1\r\n12  345    9: 0: 20   2\r\n");
}

TEST_F(HourlySaveTest, ReplacesTheFileOfTheDayBefore)
{
    // The old content is longer than the new, so any remainder of it would show in the comparison.
    WriteBytes("V_14_0.vib", std::string(5000, 'y'));
    bench.controls.autoRefresh = false;
    Packet(14, 0, 1);
    EXPECT_EQ(ReadBytes("V_14_0.vib"), "12  345    14: 0: 1   1\r\n");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);
}

TEST_F(HourlySaveTest, ClearingAfterTheSaveDoesNotRearmIt)
{
    bench.controls.autoRefresh = false;
    Packet(14, 0, 1);
    graph::ClearGraphAndData(bench.context);
    std::filesystem::remove("V_14_0.vib");
    Packet(14, 0, 40);
    EXPECT_FALSE(std::filesystem::exists("V_14_0.vib"));
    EXPECT_EQ(bench.state.autosavedone, 1);
}

TEST_F(HourlySaveTest, UnwritableFolderKeepsEverythingAndRetries)
{
    bench.controls.autoRefresh = false;
    Packet(13, 59, 58);
    // The working directory vanishes under the program: nothing can be
    // created in it.
    std::filesystem::path gone = folder.Path() / "gone";
    std::filesystem::create_directory(gone);
    {
        WorkingDirectory inGone(gone);
        std::filesystem::remove(gone);
        EXPECT_EQ(FailureMessage([&] { Packet(14, 0, 1); }), "Cannot create file V_14_0.vib");
        // The window tells this failure from a rejected packet by its kind.
        EXPECT_THROW(Packet(14, 0, 10), measurement::HourlySaveFailure);
        // Both failing packets were logged before their save was tried: 13:59:58, 14:0:1 and
        // 14:0:10 make three lines, with two series entries each.
        EXPECT_EQ(bench.log.Count(), 3u);
        EXPECT_EQ(bench.series.Count(), 6u);
        EXPECT_EQ(bench.state.autosavedone, 0);
        EXPECT_EQ(bench.controls.maxText, "345");
    }
    // Back in a writable folder the next packet of the minute saves all.
    Packet(14, 0, 20);
    EXPECT_EQ(bench.state.autosavedone, 1);
    EXPECT_EQ(ReadBytes("V_14_0.vib"), "12  345    13: 59: 58   1\r\n12  345    14: 0: 1   2\r\n"
                                       "12  345    14: 0: 10   3\r\n12  345    14: 0: 20   4\r\n");
}

TEST_F(HourlySaveTest, PacketThatTriggersTheSaveIsDrawnFirst)
{
    Packet(14, 0, 1);
    // An assertion that stops the test, since end() - 2 below needs at least two calls.
    ASSERT_GE(bench.chart.calls.size(), 3u);
    // Two redraws of the old series, then the clearing of the hourly save.
    const std::vector<std::string> tail(bench.chart.calls.end() - 2, bench.chart.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string> { "ClearGraf", "ShowGraf" }));
    EXPECT_EQ(std::count(bench.chart.calls.begin(), bench.chart.calls.end(), "MoveTo 0 0"), 2);
}

}
