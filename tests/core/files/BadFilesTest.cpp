// "Hent data" offered what is not a measurement file: each is refused or
// read with one clear message, without waiting for ever, and the readings
// of the recording that was running are kept.

#include "core/files/Loading.h"
#include "core/files/MeasurementFile.h"
#include "core/measurement/Journal.h"
#include "core/measurement/PacketHandler.h"
#include "core/measurement/ReceptionStatus.h"
#include "core/model/LogText.h"
#include "support/BadFiles.h"
#include "support/Fakes.h"
#include "support/Packets.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// The program's own log store, journaled as while recording.
struct RecordingBench {
    explicit RecordingBench(const std::string& folder)
        : journal(folder, measurement::JournalSync::Never)
    {
        controls.tolerance = 0;
        controls.autoRefresh = false;
        clock.now = { 13, 30, 0, 0 };
    }

    model::MeasurementState state;
    model::LogText text;
    model::PlotSeries series;
    FakeControls controls;
    RecordingChart chart;
    FixedClock clock;
    measurement::Journal journal;
    measurement::ReceptionStatus status;
    measurement::JournaledLog log { text, journal, status };
    model::Context context { state, log, series, controls, chart, clock, &log };
};

std::vector<std::string> RecoveredFilesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("V_gendannet_"))
            files.push_back(entry.path().string());
    return files;
}

TEST(BadFiles, LoadingRefusesOrReadsEachWithOneMessageAndKeepsTheRecording)
{
    struct Case {
        BadFile kind;
        // "" when it loads; "%s" stands for the file's name.
        std::string failure;
        // The log's lines (none: as many as the text up to the first NUL
        // byte holds).
        std::optional<std::size_t> lines;
    };
    const std::string notANumber = "'" + std::string(kBinaryStart) + "' is not a valid floating point value";
    const Case cases[] = {
        { BadFile::Binary, notANumber, std::nullopt },
        { BadFile::NulsOnly, "", 0 },
        { BadFile::HundredMegabyteLine, "", 1 },
        { BadFile::Folder, "Cannot open file %s", 0 },
        { BadFile::Fifo, "Cannot open file %s", 0 },
        { BadFile::DevZero, "Cannot open file %s", 0 },
        // Up to the first NUL byte.
        { BadFile::FourGigabytes, "", 2 },
        { BadFile::NotUtf8Name, "", 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.kind));
        TempDir recording;
        TempDir offered;
        RecordingBench bench(recording.Path().string());
        ASSERT_TRUE(bench.journal.Open());
        HandleGoodPacket(bench.context, "X100Y200,");
        HandleGoodPacket(bench.context, "X101Y201,");
        ASSERT_TRUE(bench.journal.Flush());
        const std::string path = MakeBadFile(c.kind, offered);

        const std::string failure
            = WithinMinutes(1, std::string("loading ") + Describe(c.kind), [&] { return FailureMessage([&] { files::LoadMeasurementFile(bench.context, path); }); });
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "<no failure>");
            EXPECT_EQ(bench.chart.calls.back(), "ShowGraf");
        } else {
            std::string expected = c.failure;
            if (const auto at = expected.find("%s"); at != std::string::npos)
                expected.replace(at, 2, path);
            EXPECT_EQ(failure, expected);
        }
        if (c.lines) {
            EXPECT_EQ(bench.log.Count(), *c.lines);
        }
        EXPECT_LE(bench.log.ByteCount(), files::kLogCapacity);

        // The readings recorded before are in a file of their own, and the
        // journal goes on with the next one.
        const auto kept = RecoveredFilesIn(recording.Path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(ReadBytes(kept[0]), "100  200    13: 30: 0   1\r\n101  201    13: 30: 0   2\r\n");
        HandleGoodPacket(bench.context, "X102Y202,");
        ASSERT_TRUE(bench.journal.Flush());
        EXPECT_TRUE(ReadBytes(bench.journal.Path()).starts_with("102  202    13: 30: 0   ")) << ReadBytes(bench.journal.Path());
        EXPECT_EQ(bench.status.StatusLine().find("Målingerne sikres ikke"), std::string::npos) << bench.status.StatusLine();
    }
}

// A file cut short by another program while it loads: the log holds the
// lines read before the cut, each as the file had it (the last one
// perhaps cut), and loading ends.
TEST(BadFiles, AFileThatShrinksWhileItLoadsGivesTheLinesReadBeforeTheCut)
{
    TempDir folder;
    const std::string path = folder.File("shrinking.vib");
    std::string bytes;
    std::vector<std::string> lines;
    while (bytes.size() < (16u << 20)) {
        lines.push_back(std::to_string(100 + lines.size() % 800) + "  " + std::to_string(200 + lines.size() % 700) + "    1: 2: 3   "
            + std::to_string(lines.size() + 1));
        bytes += lines.back() + "\r\n";
    }
    for (const std::size_t cutAt : { std::size_t { 0 }, std::size_t { 1 } << 20, std::size_t { 10 } << 20 }) {
        SCOPED_TRACE(cutAt);
        WriteBytes(path, bytes);
        Workbench bench;
        std::thread cutter([&] { EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(cutAt)), 0); });
        const std::string failure = WithinMinutes(1, "loading a shrinking file", [&] { return FailureMessage([&] { files::LoadMeasurementFile(bench.context, path); }); });
        cutter.join();
        ASSERT_LE(bench.log.Count(), lines.size());
        for (std::size_t i = 0; i < bench.log.Count(); ++i) {
            const std::string line = bench.log.Line(i);
            if (i + 1 < bench.log.Count()) {
                ASSERT_EQ(line, lines[i]) << i;
            } else {
                ASSERT_TRUE(lines[i].starts_with(line)) << i;
            }
        }
        // A cut last line may hold no Y value.
        if (failure != "<no failure>") {
            EXPECT_TRUE(failure.ends_with("' is not a valid floating point value")) << failure;
        }
    }
}

// The log takes at most its capacity of text, CR LF included, and refuses
// more with one message.
TEST(BadFiles, TextBeyondTheCapacityIsRefused)
{
    TempDir folder;
    const std::string path = folder.File("big.vib");
    const std::size_t capacity = 1 << 20;
    struct Case {
        const char* name;
        std::string bytes;
        bool fits;
    };
    const Case cases[] = {
        { "exactly the capacity", std::string(capacity - 2, '1') + "\r\n", true },
        { "one byte more", std::string(capacity - 1, '1') + "\r\n", false },
        { "LF made CR LF beyond it", std::string(capacity / 2 + 1, '\n'), false },
        { "four times the capacity", std::string(4 * capacity, '1'), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, c.bytes);
        const std::string failure = FailureMessage([&] {
            const std::string text = files::ReadMeasurementText(path, capacity);
            EXPECT_LE(text.size(), capacity);
            EXPECT_LE(text.capacity(), capacity + 2);
        });
        EXPECT_EQ(failure, c.fits ? "<no failure>" : std::string(files::kTextExceedsCapacity));
    }

    // Text that grows as it is made CR LF takes room for the capacity and a
    // line break at most, not twice what it held.
    for (const std::size_t held : { capacity / 2 + 1, capacity - 10, capacity }) {
        SCOPED_TRACE(held);
        std::string out;
        out.reserve(held);
        bool pendingCarriageReturn = false;
        bool sawNul = false;
        const bool fits = files::AppendNormalized(out, std::string(held, '\n'), pendingCarriageReturn, sawNul, capacity);
        EXPECT_FALSE(fits);
        EXPECT_LE(out.capacity(), capacity + 4);
    }
}

}
