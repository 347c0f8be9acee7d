#include "support/RealComponent.h"
#include "core/measurement/Journal.h"

#include "core/measurement/PacketHandler.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <utime.h>

using namespace ostrel;
using namespace ostrel::testing;
using measurement::Journal;
using measurement::JournalSync;
using measurement::Recovery;
using namespace std::string_literals;

namespace {

std::vector<std::string> FilesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void SetLastWritten(const std::string& path, std::time_t when)
{
    utimbuf times { when, when };
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST(Journal, HoldsTheRecordedLinesOnceFlushedAndEmptiesOnRestart)
{
    TempDir folder;
    Journal journal(folder.Path().string());
    ASSERT_EQ(journal.Open(), std::nullopt);
    EXPECT_EQ(journal.Path(), folder.File("ostrel-vibrations.journal"));

    journal.Record("123  456    14: 7: 9   1");
    journal.Record("121  460    14: 7: 10   2");
    EXPECT_EQ(ReadBytes(journal.Path()), "") << "lines wait for the flush";
    EXPECT_EQ(journal.Flush(), std::nullopt);
    EXPECT_EQ(ReadBytes(journal.Path()), "123  456    14: 7: 9   1\r\n121  460    14: 7: 10   2\r\n");

    journal.Record("1  2    14: 7: 11   3");
    journal.Discard();
    EXPECT_EQ(journal.Restart(), std::nullopt);
    EXPECT_EQ(ReadBytes(journal.Path()), "") << "a restart after a discard drops lines not yet written";
    EXPECT_EQ(FilesIn(folder.Path()), std::vector<std::string> { "ostrel-vibrations.journal" });
    journal.Record("5  6    15: 0: 1   1");
    journal.Flush();
    EXPECT_EQ(ReadBytes(journal.Path()), "5  6    15: 0: 1   1\r\n");
}

TEST(Journal, FinishTurnsItIntoAMeasurementFileOrRemovesItWhenEmpty)
{
    TempDir folder;
    {
        Journal journal(folder.Path().string());
        ASSERT_EQ(journal.Open(), std::nullopt);
        EXPECT_EQ(journal.Finish(), std::nullopt);
        EXPECT_TRUE(FilesIn(folder.Path()).empty());
    }
    Journal journal(folder.Path().string());
    ASSERT_EQ(journal.Open(), std::nullopt);
    journal.Record("1  2    9: 0: 0   1");
    journal.Record("3  4    9: 0: 1   2");
    const auto file = journal.Finish();
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(std::filesystem::path(*file).filename().string().rfind("V_gendannet_", 0), 0u) << *file;
    EXPECT_EQ(ReadBytes(*file), "1  2    9: 0: 0   1\r\n3  4    9: 0: 1   2\r\n");
    EXPECT_EQ(FilesIn(folder.Path()).size(), 1u) << "the journal itself is gone";
}

TEST(Journal, RecoveryKeepsWholeLinesOnly)
{
    struct Case {
        const char* name;
        std::string journal;
        std::string recovered; // empty: the journal is removed, no file made
        std::size_t lines;
    };
    const Case cases[] = {
        { "whole lines", "1  2    9: 0: 0   1\r\n3  4    9: 0: 1   2\r\n", "1  2    9: 0: 0   1\r\n3  4    9: 0: 1   2\r\n", 2 },
        { "a line cut short", "1  2    9: 0: 0   1\r\n3  4    9: 0", "1  2    9: 0: 0   1\r\n", 1 },
        { "cut between CR and LF", "1  2    9: 0: 0   1\r\n3  4    9: 0: 1   2\r", "1  2    9: 0: 0   1\r\n", 1 },
        { "a block never written", "1  2    9: 0: 0   1\r\n\0\0\0\0\0\0"s, "1  2    9: 0: 0   1\r\n", 1 },
        { "a hole between lines", "1  2    9: 0: 0   1\r\n3 \0\0\0\0\r\n5  6    9: 0: 2   3\r\n7  8"s,
            "1  2    9: 0: 0   1\r\n5  6    9: 0: 2   3\r\n", 2 },
        { "nothing but a hole", "\0\0\0\0"s, "", 0 },
        { "a lone LF inside a line", "1  2\n99\r\n3  4\r", "1  2\n99\r\n", 1 },
        { "empty", "", "", 0 },
        { "only part of a line", "1  2    9:", "", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string path = folder.File("ostrel-vibrations.journal");
        WriteBytes(path, c.journal);
        SetLastWritten(path, 1'800'000'000);

        const auto recoveries = measurement::RecoverJournals(folder.Path().string());
        ASSERT_EQ(recoveries.size(), 1u);
        const Recovery& r = recoveries.front();
        EXPECT_EQ(r.error, "");
        EXPECT_FALSE(std::filesystem::exists(path));
        if (c.recovered.empty()) {
            EXPECT_EQ(r.outcome, Recovery::Outcome::Removed);
            EXPECT_TRUE(FilesIn(folder.Path()).empty());
            continue;
        }
        EXPECT_EQ(r.outcome, Recovery::Outcome::Recovered);
        EXPECT_EQ(r.file, folder.File(measurement::RecoveredFileName(1'800'000'000, 1)));
        EXPECT_EQ(ReadBytes(r.file), c.recovered);
        EXPECT_EQ(r.lines, c.lines);
    }
}

TEST(Journal, RecoveryNeverReplacesAFileAndLeavesJournalsInUse)
{
    TempDir folder;
    const std::string dir = folder.Path().string();
    // A journal another running program holds: it stays, and a new journal
    // takes the next name.
    Journal running(dir);
    ASSERT_EQ(running.Open(), std::nullopt);
    running.Record("7  8    10: 0: 0   1");
    running.Flush();
    Journal second(dir);
    ASSERT_EQ(second.Open(), std::nullopt);
    EXPECT_EQ(second.Path(), folder.File("ostrel-vibrations-2.journal"));

    // Two journals left behind, last written in the same second, and a file
    // of the name they would both get.
    const std::string taken = folder.File(measurement::RecoveredFileName(1'800'000'000, 1));
    WriteBytes(taken, "earlier\r\n");
    for (const char* name : { "ostrel-vibrations-3.journal", "ostrel-vibrations-17.journal" }) {
        WriteBytes(folder.File(name), std::string(name) + "\r\n");
        SetLastWritten(folder.File(name), 1'800'000'000);
    }
    WriteBytes(folder.File("ostrel-vibrations-x.journal"), "not ours\r\n");

    const auto recoveries = measurement::RecoverJournals(dir);
    ASSERT_EQ(recoveries.size(), 2u);
    std::vector<std::string> contents;
    for (const auto& r : recoveries) {
        EXPECT_EQ(r.outcome, Recovery::Outcome::Recovered) << r.error;
        EXPECT_NE(r.file, taken);
        contents.push_back(ReadBytes(r.file));
    }
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string> { "ostrel-vibrations-17.journal\r\n", "ostrel-vibrations-3.journal\r\n" }));
    EXPECT_EQ(ReadBytes(taken), "earlier\r\n");
    EXPECT_EQ(ReadBytes(running.Path()), "7  8    10: 0: 0   1\r\n");
    EXPECT_TRUE(std::filesystem::exists(folder.File("ostrel-vibrations-x.journal")));
}

TEST(Journal, AFolderThatCannotHoldItIsToldAndTriedAgainAtRestart)
{
    TempDir folder;
    const std::string missing = folder.File("later");
    Journal journal(missing);
    EXPECT_EQ(journal.Open(), "Cannot create file " + missing + "/ostrel-vibrations.journal");
    journal.Record("1  2    9: 0: 0   1");
    EXPECT_TRUE(journal.Flush().has_value());
    EXPECT_TRUE(journal.Problem().has_value());

    std::filesystem::create_directory(missing);
    EXPECT_EQ(journal.Restart(), std::nullopt);
    EXPECT_EQ(journal.Problem(), std::nullopt);
    journal.Record("3  4    9: 0: 1   1");
    journal.Flush();
    EXPECT_EQ(ReadBytes(journal.Path()), "3  4    9: 0: 1   1\r\n");
}

TEST(Journal, AFullDiskKeepsTheLinesUntilThereIsRoomAgain)
{
    TempDir folder;
    SmallFilesystem disk(folder.Path() / "disk", 64 * 1024);
    if (!disk.Mounted())
        OSTREL_NEEDS_REAL_COMPONENT(disk.Error());
    const std::string dir = (folder.Path() / "disk").string();
    const std::string filler = dir + "/filler";

    Journal journal(dir, JournalSync::Never);
    ASSERT_EQ(journal.Open(), std::nullopt);
    WriteBytes(filler, std::string(60 * 1024, 'x'));

    std::string expected;
    int number = 0;
    bool refused = false;
    for (int round = 0; round < 200 && !refused; ++round) {
        for (int i = 0; i < 20; ++i) {
            const std::string line = "123  456    14: 7: 9   " + std::to_string(++number);
            journal.Record(line);
            expected += line + "\r\n";
        }
        refused = journal.Flush().has_value();
    }
    ASSERT_TRUE(refused) << "the disk never ran full";
    EXPECT_EQ(*journal.Problem(), "Stream write error (" + journal.Path() + ")");
    EXPECT_GT(journal.PendingBytes(), 0u);

    std::filesystem::remove(filler);
    EXPECT_EQ(journal.Flush(), std::nullopt);
    EXPECT_EQ(journal.PendingBytes(), 0u);
    EXPECT_EQ(ReadBytes(journal.Path()), expected) << "every line once, in order, none cut";
}

TEST(Journal, JournaledLogRecordsPacketLinesAndRestartsWhenTheLogEmpties)
{
    TempDir folder;
    WorkingDirectory inFolder(folder.Path());
    Workbench bench;
    Journal journal(".", JournalSync::Never);
    ASSERT_EQ(journal.Open(), std::nullopt);
    measurement::JournaledLog log(bench.log, journal);
    model::Context context { bench.state, log, bench.series, bench.controls, bench.chart, bench.clock };

    bench.clock.now = { 13, 59, 58, 0 };
    measurement::HandlePacket(context, "X100Y200,");
    measurement::HandlePacket(context, "X101Y201,");
    journal.Flush();
    EXPECT_EQ(ReadBytes(journal.Path()), bench.log.Text());

    // The hourly save writes the log, then the journal starts again.
    bench.clock.now = { 14, 0, 1, 0 };
    measurement::HandlePacket(context, "X102Y202,");
    journal.Flush();
    EXPECT_EQ(ReadBytes("V_14_0.vib"),
        "100  200    13: 59: 58   1\r\n101  201    13: 59: 58   2\r\n102  202    14: 0: 1   3\r\n");
    EXPECT_EQ(ReadBytes(journal.Path()), "");

    bench.clock.now = { 14, 0, 2, 0 };
    measurement::HandlePacket(context, "X103Y203,");
    journal.Flush();
    EXPECT_EQ(ReadBytes(journal.Path()), "103  203    14: 0: 2   1\r\n");
    log.Replace("a loaded file\r\n");
    journal.Flush();
    EXPECT_EQ(ReadBytes(journal.Path()), "") << "a loaded file is on disk already";
    const auto kept = journal.TakeKeptFiles();
    ASSERT_EQ(kept.size(), 1u) << "the reading no save wrote is kept";
    EXPECT_EQ(ReadBytes(kept[0]), "103  203    14: 0: 2   1\r\n");
}

// What becomes of the readings when the log empties and when the program
// ends, by what happened to them before.
TEST(Journal, KeepsOnlyReadingsNoSaveWrote)
{
    struct Case {
        const char* name;
        std::function<void(Journal&)> before;
        // Lines kept in a file at the restart, and at the end after one
        // more reading.
        std::string keptAtRestart;
    };
    const Case cases[] = {
        { "nothing saved", [](Journal&) {}, "1\r\n2\r\n" },
        { "all saved", [](Journal& j) { j.MarkSaved(); }, "" },
        { "discarded", [](Journal& j) { j.Discard(); }, "" },
        { "saved, then one more", [](Journal& j) { j.MarkSaved(); j.Record("3"); }, "1\r\n2\r\n3\r\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        Journal journal(folder.Path().string(), JournalSync::Never);
        ASSERT_EQ(journal.Open(), std::nullopt);
        journal.Record("1");
        journal.Record("2");
        c.before(journal);
        EXPECT_EQ(journal.Restart(), std::nullopt);
        const auto kept = journal.TakeKeptFiles();
        ASSERT_EQ(kept.size(), c.keptAtRestart.empty() ? 0u : 1u);
        if (!kept.empty()) {
            EXPECT_EQ(ReadBytes(kept[0]), c.keptAtRestart);
        }
        EXPECT_EQ(ReadBytes(journal.Path()), "");
        EXPECT_FALSE(journal.HasUnsavedReadings());
        EXPECT_EQ(journal.TakeKeepFailure(), "");
    }

    // At the end: a journal whose every reading a save wrote leaves nothing;
    // one with a reading since keeps them all, the saved ones included.
    TempDir folder;
    {
        Journal journal(folder.Path().string(), JournalSync::Never);
        ASSERT_EQ(journal.Open(), std::nullopt);
        journal.Record("1");
        journal.MarkSaved();
        EXPECT_EQ(journal.Finish(), std::nullopt);
        EXPECT_TRUE(FilesIn(folder.Path()).empty());
    }
    Journal journal(folder.Path().string(), JournalSync::Never);
    ASSERT_EQ(journal.Open(), std::nullopt);
    journal.Record("1");
    journal.MarkSaved();
    journal.Record("2");
    const auto file = journal.Finish();
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(ReadBytes(*file), "1\r\n2\r\n");
    EXPECT_EQ(FilesIn(folder.Path()).size(), 1u);
}

// A link planted at a name the journal makes a file under is never written
// through: making the file fails, clearly.
TEST(Journal, NeverWritesThroughALinkPlantedAtItsNames)
{
    TempDir folder;
    const std::string victim = folder.File("victim.txt");
    WriteBytes(victim, "victim");

    Journal journal(folder.Path().string(), JournalSync::Never);
    std::filesystem::create_symlink(victim, journal.TemporaryPath());
    EXPECT_EQ(journal.Open(), "Cannot create file " + journal.TemporaryPath());
    EXPECT_FALSE(journal.IsOpen());
    std::filesystem::remove(journal.TemporaryPath());
    EXPECT_EQ(journal.Open(), std::nullopt);
    journal.Flush();

    // A journal left behind with NUL bytes gets its clean copy under a name
    // of its own.
    const std::string left = folder.File("ostrel-vibrations-7.journal");
    WriteBytes(left, "1  2    9: 0: 0   1\r\n"s + std::string(8, '\0') + "3  4    9: 0: 1   2\r\n");
    std::filesystem::create_symlink(victim, left + ".clean");
    const Recovery recovery = measurement::RecoverJournal(left, folder.Path().string());
    EXPECT_EQ(recovery.outcome, Recovery::Outcome::Failed);
    EXPECT_EQ(recovery.error, "Cannot create file " + left + ".clean");
    EXPECT_EQ(ReadBytes(victim), "victim");
    EXPECT_TRUE(std::filesystem::exists(left)) << "a journal that could not be recovered stays";

    // A plain file there is what a recovery killed midway left: it goes.
    std::filesystem::remove(left + ".clean");
    WriteBytes(left + ".clean", "half a cop");
    EXPECT_EQ(measurement::RecoverJournal(left, folder.Path().string()).outcome, Recovery::Outcome::Recovered);
    EXPECT_FALSE(std::filesystem::exists(left + ".clean"));
    EXPECT_EQ(ReadBytes(victim), "victim");
}

// A journal a killed program had not finished making is removed at the next
// start; one a running program is making stays.
TEST(Journal, UnfinishedJournalsOfKilledProgramsAreRemoved)
{
    TempDir folder;
    const std::string abandoned = folder.File(".ostrel-vibrations.4000001.new");
    const std::string planted = folder.File(".ostrel-vibrations.4000002.new");
    WriteBytes(abandoned, "");
    std::filesystem::create_symlink(folder.File("elsewhere"), planted);
    Journal running(folder.Path().string(), JournalSync::Never);
    ASSERT_EQ(running.Open(), std::nullopt);
    measurement::RecoverJournals(folder.Path().string());
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_TRUE(std::filesystem::is_symlink(planted)) << "only plain files are removed";
    EXPECT_TRUE(std::filesystem::exists(running.Path()));
}

}
