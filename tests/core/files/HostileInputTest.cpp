// Whatever the line, the disk and the user bring: a clear failure or a
// correct result, never a crash, a freeze or unbounded growth.

#include "core/acquisition/PacketFramer.h"
#include "core/files/Loading.h"
#include "core/measurement/HourlySave.h"
#include "core/measurement/PacketHandler.h"
#include "core/model/LogText.h"
#include "core/model/PlotSeries.h"
#include "support/Fakes.h"
#include "support/Packets.h"
#include "support/RealComponent.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <random>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// The program's own log and series stores.
struct ProgramBench {
    model::MeasurementState state;
    model::LogText log;
    model::PlotSeries series;
    FakeControls controls;
    RecordingChart chart;
    FixedClock clock;
    // Must stay the last member: members are constructed in the order declared, and this one is
    // built from those above.
    model::Context context { state, log, series, controls, chart, clock };
};

TEST(HostileInput, LargeAndStrangeFilesLoadOrFailClearly)
{
    TempDir folder;
    const std::string file = folder.File("f.vib");
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(9);

    struct Case {
        const char* name;
        std::string bytes;
        std::string failure; // empty: loads
        std::size_t lines;
    };
    std::string big;
    big.reserve(100u << 20);
    std::size_t bigLines = 0;
    // The loop stops at the first line that reaches 100 MiB, so the expected line count is counted
    // here and not written down.
    while (big.size() < (100u << 20)) {
        big += std::to_string(100 + bigLines % 800) + "  " + std::to_string(200 + bigLines % 700) + "    1: 2: 3   " + std::to_string(bigLines + 1) + "\r\n";
        ++bigLines;
    }
    std::string binary(1 << 20, '\0');
    for (char& c : binary)
        c = static_cast<char>(random());
    // Both readings stand at the start, so the 10 MiB of blanks and the final x change neither
    // value and the line still counts as one.
    const std::string longLine = "123  456" + std::string(10u << 20, ' ') + "x";
    // Loading stops at the first NUL: a file of NULs has no lines, and text before a NUL keeps its
    // one line. The binary case fails on its first three bytes, which are fixed so that the
    // message is known.
    const Case cases[] = {
        { "100 MB of readings", big, "", bigLines },
        { "one line of 10 MB", longLine, "", 1 },
        { "NUL bytes only", std::string(1 << 20, '\0'), "", 0 },
        { "text then NUL then anything", "1  2    1: 1: 1   1\r\n" + std::string(1, '\0') + binary, "", 1 },
        { "binary", std::string("\x01\x02\x03", 3) + binary, "'\x01\x02\x03' is not a valid floating point value", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(file, c.bytes);
        ProgramBench bench;
        bench.controls.tolerance = 0;
        const std::string failure = FailureMessage([&] { files::LoadMeasurementFile(bench.context, file); });
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "<no failure>");
            EXPECT_EQ(bench.log.Count(), c.lines);
            // Each log line yields two series values, one for each reading.
            EXPECT_EQ(bench.series.Count(), 2 * c.lines);
        } else {
            EXPECT_EQ(failure, c.failure);
        }
    }
}

TEST(HostileInput, GarbageAndNulFloodsStayBounded)
{
    ProgramBench bench;
    bench.controls.autoRefresh = false;
    acquisition::PacketFramer framer;
    std::mt19937 random(4);
    std::size_t rejected = 0;
    auto handler = [&](std::string_view packet) {
        if (!measurement::HandlePacket(bench.context, packet))
            ++rejected;
    };
    // A minute of the line's full rate: NUL floods, noise without markers,
    // markers with junk between them.
    for (int second = 0; second < 60; ++second) {
        std::string chunk(11520, '\0');
        for (char& c : chunk) {
            const auto r = random() % 100;
            // About 40 in 100 bytes are NUL, one is X, one is a comma and the other 58 are random.
            c = r < 40 ? '\0' : r < 41 ? 'X' : r < 42 ? ',' : static_cast<char>(random());
        }
        framer.Feed(chunk, handler);
        // Checked after each chunk, so growth is caught in the second it happens; the whole run
        // feeds 60 times 11520, or 691,200 bytes.
        ASSERT_LT(framer.Buffer().size(), acquisition::PacketFramer::kBufferLimit);
    }
    EXPECT_GT(rejected, 0u);
    // Only packets with two readable fields made it into the log.
    EXPECT_EQ(bench.series.Count(), 2 * bench.log.Count());
}

TEST(HostileInput, DiskFullDuringTheHourlySaveKeepsEverything)
{
    TempDir folder;
    SmallFilesystem disk(folder.Path() / "disk", 64 * 1024);
    if (!disk.Mounted())
        OSTREL_NEEDS_REAL_COMPONENT(disk.Error());
    // The hourly file has a relative name, so the small disk must be the working directory for the
    // save to land on it.
    WorkingDirectory cwd(folder.Path() / "disk");
    WriteBytes("V_14_0.vib", "yesterday\r\n");
    ProgramBench bench;
    bench.controls.autoRefresh = false;
    bench.clock.now = { 13, 59, 0, 0 };
    for (int i = 0; i < 4000; ++i) // about 100 KB of log, more than the disk holds
        HandleGoodPacket(bench.context, "012Y345");
    const std::string before = bench.log.Text();

    // Moving from 13:59 to 14:00:01 makes the next packet start the save to V_14_0.vib.
    bench.clock.now = { 14, 0, 1, 0 };
    EXPECT_THROW((void)measurement::HandlePacket(bench.context, "013Y346"), measurement::HourlySaveFailure);
    // The packet's own reading is logged before the save fails: 4000 earlier lines plus this one.
    EXPECT_EQ(bench.log.Count(), 4001u);
    // Still 0, so the failed save is not marked as done.
    EXPECT_EQ(bench.state.autosavedone, 0);
    EXPECT_EQ(ReadBytes("V_14_0.vib"), "yesterday\r\n");
    // One entry means that only yesterday's file is there and no partial file was left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);
    // Only the earlier part is compared, since the new line follows it.
    EXPECT_EQ(bench.log.Text().substr(0, before.size()), before);
}

}
