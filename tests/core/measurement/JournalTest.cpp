/*
 * Takes a Journal through opening, recording, flushing, restarting and finishing, and compares the
 * bytes on disk along the way. Recorded lines wait in memory until a flush, so the tests flush
 * before they read the file back. When a journal restarts or finishes, its readings are either
 * kept in a measurement file of their own or dropped, depending on whether a save wrote them or
 * they were discarded. Two tests put the journal behind a JournaledLog, where changes to the log
 * drive the restarts and the status line tells the user of trouble.
 */
#include "support/RealComponent.h"
#include "core/measurement/Journal.h"

#include "core/measurement/PacketHandler.h"
#include "core/measurement/ReceptionStatus.h"
#include "core/model/LogText.h"
#include "support/Fakes.h"
#include "support/JournaledBench.h"
#include "support/Packets.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace ostrel;
using namespace ostrel::testing;
using measurement::Journal;
using measurement::JournalSync;
using namespace std::string_literals;

namespace {

std::vector<std::string> FilesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorted names can be compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> ErrorOf(const base::Status& status)
{
    // Success becomes nullopt, which keeps it apart from an error whose message is empty.
    if (status)
        return std::nullopt;
    return status.GetError().message;
}

// The measurement files recovered from journals in folder.
std::vector<std::string> RecoveredFilesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> files;
    // FilesIn gives bare names in sorted order; the folder is put back in front so that the files
    // can be opened from anywhere.
    for (const std::string& name : FilesIn(folder))
        if (name.starts_with("V_gendannet_"))
            files.push_back((folder / name).string());
    return files;
}

TEST(Journal, HoldsTheRecordedLinesOnceFlushedAndEmptiesOnRestart)
{
    TempDir folder;
    Journal journal(folder.Path().string());
    ASSERT_EQ(ErrorOf(journal.Open()), std::nullopt);
    EXPECT_EQ(journal.Path(), folder.File("ostrel-vibrations.journal"));

    // Lines are recorded without an ending; the journal adds the CR LF itself.
    journal.Record("123  456    14: 7: 9   1");
    journal.Record("121  460    14: 7: 10   2");
    EXPECT_EQ(ReadBytes(journal.Path()), "") << "lines wait for the flush";
    EXPECT_EQ(ErrorOf(journal.Flush()), std::nullopt);
    EXPECT_EQ(ReadBytes(journal.Path()), "123  456    14: 7: 9   1\r\n121  460    14: 7: 10   2\r\n");

    journal.Record("1  2    14: 7: 11   3");
    journal.Discard();
    // Restart gives two results: journal tells whether the new journal could be made, kept what
    // became of the old readings. Only the first matters here, as the discard left nothing to
    // keep.
    EXPECT_EQ(ErrorOf(journal.Restart().journal), std::nullopt);
    EXPECT_EQ(ReadBytes(journal.Path()), "") << "a restart after a discard drops lines not yet written";
    // No measurement file has appeared beside the journal, so the discarded lines were not kept
    // either.
    EXPECT_EQ(FilesIn(folder.Path()), std::vector<std::string> { "ostrel-vibrations.journal" });
    // The restart left the journal open, so recording goes on without another Open.
    journal.Record("5  6    15: 0: 1   1");
    ASSERT_TRUE(journal.Flush());
    EXPECT_EQ(ReadBytes(journal.Path()), "5  6    15: 0: 1   1\r\n");
}

TEST(Journal, FinishTurnsItIntoAMeasurementFileOrRemovesItWhenEmpty)
{
    TempDir folder;
    {
        // The block ends this journal's life before the next one opens in the same folder.
        Journal journal(folder.Path().string());
        ASSERT_EQ(ErrorOf(journal.Open()), std::nullopt);
        // The result has two layers: the outer one fails on an error, while the inner one is
        // nullopt when all went well but there was nothing to make a file of.
        const auto finished = journal.Finish();
        ASSERT_TRUE(finished);
        EXPECT_EQ(*finished, std::nullopt);
        EXPECT_TRUE(FilesIn(folder.Path()).empty());
    }
    Journal journal(folder.Path().string());
    ASSERT_EQ(ErrorOf(journal.Open()), std::nullopt);
    journal.Record("1  2    9: 0: 0   1");
    journal.Record("3  4    9: 0: 1   2");
    // Nothing was flushed before this, so Finish has to write the waiting lines itself.
    const auto finished = journal.Finish();
    ASSERT_TRUE(finished);
    const std::optional<std::string> file = *finished;
    ASSERT_TRUE(file.has_value());
    // rfind with position 0 can match only at the start, so the result is 0 exactly when the name
    // begins with the prefix.
    EXPECT_EQ(std::filesystem::path(*file).filename().string().rfind("V_gendannet_", 0), 0u) << *file;
    EXPECT_EQ(ReadBytes(*file), "1  2    9: 0: 0   1\r\n3  4    9: 0: 1   2\r\n");
    EXPECT_EQ(FilesIn(folder.Path()).size(), 1u) << "the journal itself is gone";
}

// A link planted at a name the journal makes a file under is never written
// through: making the file fails, clearly.
TEST(Journal, NeverWritesThroughALinkPlantedAtItsNames)
{
    TempDir folder;
    const std::string victim = folder.File("victim.txt");
    WriteBytes(victim, "victim");

    // The journal is made before the link because it is asked for the temporary name it will use;
    // making it does not yet create a file.
    Journal journal(folder.Path().string(), JournalSync::Never);
    std::filesystem::create_symlink(victim, journal.TemporaryPath());
    EXPECT_EQ(ErrorOf(journal.Open()), "Cannot create file " + journal.TemporaryPath());
    EXPECT_FALSE(journal.IsOpen());
    std::filesystem::remove(journal.TemporaryPath());
    // A failed Open leaves the object usable: with the link gone, the same journal opens.
    EXPECT_EQ(ErrorOf(journal.Open()), std::nullopt);
    ASSERT_TRUE(journal.Flush());
}

TEST(Journal, AFolderThatCannotHoldItIsToldAndTriedAgainAtRestart)
{
    TempDir folder;
    // Only a path so far; the folder is made further down, and until then no file can be created
    // in it.
    const std::string missing = folder.File("later");
    Journal journal(missing);
    EXPECT_EQ(ErrorOf(journal.Open()), "Cannot create file " + missing + "/ostrel-vibrations.journal");
    journal.Record("1  2    9: 0: 0   1");
    // A journal that did not open still accepts lines, and the flush is what reports that they are
    // not on disk.
    EXPECT_FALSE(journal.Flush().Ok());
    EXPECT_FALSE(journal.Flush().Ok()) << "the journal still cannot hold the lines";

    std::filesystem::create_directory(missing);
    // The restart tries to make the file again. It also takes the waiting line out of the journal,
    // so the file read below holds only the line recorded afterwards.
    EXPECT_EQ(ErrorOf(journal.Restart().journal), std::nullopt);
    EXPECT_EQ(ErrorOf(journal.Flush()), std::nullopt);
    journal.Record("3  4    9: 0: 1   1");
    ASSERT_TRUE(journal.Flush());
    EXPECT_EQ(ReadBytes(journal.Path()), "3  4    9: 0: 1   1\r\n");
}

TEST(Journal, AFullDiskKeepsTheLinesUntilThereIsRoomAgain)
{
    TempDir folder;
    // The error has to come from a real filesystem that runs out of room, so a small one is
    // mounted inside the temporary folder.
    SmallFilesystem disk(folder.Path() / "disk", 64 * 1024);
    if (!disk.Mounted())
        OSTREL_NEEDS_REAL_COMPONENT(disk.Error());
    const std::string dir = (folder.Path() / "disk").string();
    const std::string filler = dir + "/filler";

    Journal journal(dir, JournalSync::Never);
    ASSERT_EQ(ErrorOf(journal.Open()), std::nullopt);
    // Written after the journal is open, so that opening still finds room. Of the 64 KiB, at most
    // 4 KiB are left for the journal.
    WriteBytes(filler, std::string(60 * 1024, 'x'));

    std::string expected;
    int number = 0;
    bool refused = false;
    base::Status flushed;
    // The first round records 531 bytes and later ones up to 560, so the 4096 bytes left are
    // passed by the eighth round. The limit of 200 only ends the loop if the disk never fills.
    for (int round = 0; round < 200 && !refused; ++round) {
        for (int i = 0; i < 20; ++i) {
            const std::string line = "123  456    14: 7: 9   " + std::to_string(++number);
            journal.Record(line);
            // Lines of the round that fails count as well, since a refused flush must not lose
            // them.
            expected += line + "\r\n";
        }
        flushed = journal.Flush();
        refused = !flushed;
    }
    ASSERT_TRUE(refused) << "the disk never ran full";
    EXPECT_EQ(flushed.GetError().message, "Stream write error (" + journal.Path() + ")");
    // The system's error number is passed on, which tells a full disk from other write errors.
    EXPECT_EQ(flushed.GetError().number, ENOSPC);
    EXPECT_GT(journal.PendingBytes(), 0u);

    std::filesystem::remove(filler);
    EXPECT_EQ(ErrorOf(journal.Flush()), std::nullopt);
    EXPECT_EQ(journal.PendingBytes(), 0u);
    // A full disk can take part of a write before it refuses the rest. The next flush has to carry
    // on where the file stops: starting over would repeat lines, and skipping ahead would cut one.
    EXPECT_EQ(ReadBytes(journal.Path()), expected) << "every line once, in order, none cut";
}

TEST(Journal, JournaledLogRecordsPacketLinesAndRestartsWhenTheLogEmpties)
{
    TempDir folder;
    // The hourly save is read back below by its bare name, so the current directory has to be the
    // test's own folder.
    WorkingDirectory inFolder(folder.Path());
    JournaledBench journaled;
    ASSERT_EQ(ErrorOf(journaled.journal.Open()), std::nullopt);

    journaled.bench.clock.now = { 13, 59, 58, 0 };
    HandleGoodPacket(journaled.context, "X100Y200,");
    HandleGoodPacket(journaled.context, "X101Y201,");
    ASSERT_TRUE(journaled.journal.Flush());
    EXPECT_EQ(ReadBytes(journaled.journal.Path()), journaled.bench.log.Text());

    // The hourly save writes the log, then the journal starts again.
    journaled.bench.clock.now = { 14, 0, 1, 0 };
    // The first packet after the hour is logged before the save, so it is the third line of the
    // saved file and the journal is empty afterwards.
    HandleGoodPacket(journaled.context, "X102Y202,");
    ASSERT_TRUE(journaled.journal.Flush());
    EXPECT_EQ(ReadBytes("V_14_0.vib"),
        "100  200    13: 59: 58   1\r\n101  201    13: 59: 58   2\r\n102  202    14: 0: 1   3\r\n");
    EXPECT_EQ(ReadBytes(journaled.journal.Path()), "");

    journaled.bench.clock.now = { 14, 0, 2, 0 };
    // The log was emptied by the save, so numbering starts again at 1. This reading is in no saved
    // file yet.
    HandleGoodPacket(journaled.context, "X103Y203,");
    ASSERT_TRUE(journaled.journal.Flush());
    EXPECT_EQ(ReadBytes(journaled.journal.Path()), "103  203    14: 0: 2   1\r\n");
    // Replacing the log restarts the journal. The reading of 14:00:02 would be lost with the old
    // log, so it moves to a measurement file.
    journaled.log.Replace("a loaded file\r\n");
    ASSERT_TRUE(journaled.journal.Flush());
    EXPECT_EQ(ReadBytes(journaled.journal.Path()), "") << "a loaded file is on disk already";
    const auto kept = RecoveredFilesIn(std::filesystem::current_path());
    ASSERT_EQ(kept.size(), 1u) << "the reading no save wrote is kept";
    EXPECT_EQ(ReadBytes(kept[0]), "103  203    14: 0: 2   1\r\n");
    // The status line is searched for the file name alone, without its folder.
    EXPECT_NE(journaled.status.StatusLine().find(std::filesystem::path(kept[0]).filename().string()), std::string::npos)
        << "the user is told where: " << journaled.status.StatusLine();
}

// A restart of the journal that fails is told, as the journal's other
// problems are, until one succeeds.
TEST(Journal, JournaledLogTellsARestartThatFails)
{
    TempDir folder;
    const std::string missing = folder.File("later");
    model::LogText text;
    Journal journal(missing, JournalSync::Never);
    measurement::ReceptionStatus status;
    measurement::JournaledLog log(text, journal, status);

    // The journal was never opened; clearing the log restarts it, and that fails for want of the
    // folder.
    log.Clear();
    EXPECT_EQ(status.StatusLine(),
        "Målingerne sikres ikke på disken: Cannot create file " + missing + "/ostrel-vibrations.journal");
    std::filesystem::create_directory(missing);
    // Replace restarts the journal just as Clear does. This time it succeeds, which takes the
    // message off the status line.
    log.Replace("1  2    9: 0: 0   1\r\n");
    EXPECT_EQ(status.StatusLine(), "");
    EXPECT_TRUE(journal.IsOpen());
}

// What becomes of the readings when the log empties and when the program
// ends, by what happened to them before.
TEST(Journal, KeepsOnlyReadingsNoSaveWrote)
{
    struct Case {
        const char* name;
        // Runs after readings 1 and 2 are recorded and just before the restart.
        std::function<void(Journal&)> before;
        // Lines kept in a file at the restart, and at the end after one
        // more reading.
        std::string keptAtRestart;
    };
    // One unsaved reading is enough to keep the whole journal: in the last case 1 and 2 are saved
    // already, yet the file holds 1, 2 and 3.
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
        ASSERT_EQ(ErrorOf(journal.Open()), std::nullopt);
        journal.Record("1");
        journal.Record("2");
        c.before(journal);
        const Journal::Restarted restarted = journal.Restart();
        EXPECT_EQ(ErrorOf(restarted.journal), std::nullopt);
        // An empty expected text stands for no file at all, so kept must be missing in exactly
        // those cases.
        ASSERT_EQ(restarted.kept.has_value(), !c.keptAtRestart.empty());
        if (restarted.kept) {
            // kept can also hold an error, when there were readings to keep but the file failed,
            // so it is checked before its path is used.
            ASSERT_TRUE(restarted.kept->Ok()) << restarted.kept->GetError().message;
            EXPECT_EQ(ReadBytes(restarted.kept->Value()), c.keptAtRestart);
        }
        EXPECT_EQ(ReadBytes(journal.Path()), "");
        // Whatever happened to the old readings, the restarted journal begins with nothing owed.
        EXPECT_FALSE(journal.HasUnsavedReadings());
    }

    // At the end: a journal whose every reading a save wrote leaves nothing;
    // one with a reading since keeps them all, the saved ones included.
    TempDir folder;
    {
        Journal journal(folder.Path().string(), JournalSync::Never);
        ASSERT_EQ(ErrorOf(journal.Open()), std::nullopt);
        journal.Record("1");
        journal.MarkSaved();
        const auto finished = journal.Finish();
        ASSERT_TRUE(finished);
        EXPECT_EQ(*finished, std::nullopt);
        EXPECT_TRUE(FilesIn(folder.Path()).empty());
    }
    Journal journal(folder.Path().string(), JournalSync::Never);
    ASSERT_EQ(ErrorOf(journal.Open()), std::nullopt);
    journal.Record("1");
    journal.MarkSaved();
    // Recording after MarkSaved makes the journal unsaved again, so Finish keeps both lines.
    journal.Record("2");
    const auto finished = journal.Finish();
    ASSERT_TRUE(finished);
    const std::optional<std::string> file = *finished;
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(ReadBytes(*file), "1\r\n2\r\n");
    // The one file is the measurement file; the journal no longer exists under its own name.
    EXPECT_EQ(FilesIn(folder.Path()).size(), 1u);
}


}
