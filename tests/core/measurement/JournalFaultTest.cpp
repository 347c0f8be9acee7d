// The journal with each of its file calls failing in turn: the first, the
// second, the third... until the operation no longer reaches the failing
// call. After each run the folder is read here, not with the program's
// loader: every reading is in a measurement file or still in a journal, no
// measurement file is cut short or holds lines it should not, the user was
// told, and the same objects record and keep readings once the fault is
// gone.
#include "core/measurement/Journal.h"
#include "core/measurement/JournalRecovery.h"
#include "core/measurement/ReceptionStatus.h"
#include "core/base/LineList.h"
#include "support/FaultInjection.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace ostrel;
using namespace ostrel::testing;
using measurement::Journal;
using measurement::JournalSync;

namespace {

std::set<std::string> Known(std::initializer_list<const std::vector<std::string>*> lists)
{
    std::set<std::string> known;
    for (const auto* lines : lists)
        known.insert(lines->begin(), lines->end());
    return known;
}

// Every line is in a measurement file or a journal, every measurement file
// is whole and holds only known lines, and nothing else is left.
void ExpectReadingsKept(const TempDir& folder, const std::vector<std::string>& lines, const std::set<std::string>& known)
{
    const FolderFiles files = ReadFolder(folder.Path());
    const ReadingsCheck check = CheckReadings(files, lines, known);
    EXPECT_TRUE(check.missing.empty()) << check.missing.size() << " readings lost, the first " << check.missing.front() << "; "
                                       << files.Describe();
    EXPECT_TRUE(check.damaged.empty()) << "cut short: " << check.damaged.front();
    EXPECT_TRUE(check.unknown.empty()) << "lines that are no reading: " << check.unknown.front();
}

// Each reading once in all the measurement files and journals together.
void ExpectNoReadingTwice(const TempDir& folder)
{
    const FolderFiles files = ReadFolder(folder.Path());
    std::map<std::string, int> seen;
    for (const auto* group : { &files.measurementFiles, &files.journals })
        for (const auto& [name, bytes] : *group)
            for (const std::string& line : WholeLines(bytes))
                if (++seen[line] == 2)
                    ADD_FAILURE() << "held twice: " << line << "; " << files.Describe();
}

// Whether the status line tells that readings are not safe on the disk.
bool ToldTrouble(const measurement::ReceptionStatus& status)
{
    const std::string line = status.StatusLine();
    return line.find("Målingerne sikres ikke på disken") != std::string::npos || line.find("kunne ikke gemmes") != std::string::npos;
}

bool IsRealError(const Fault& fault)
{
    return fault.error != 0 && fault.error != EINTR;
}

// Chunks of lines as the window hands them to the journal: a chunk a frame,
// at the line's full rate about 62 lines.
constexpr int kChunkLines = 62;
constexpr int kChunks = 6;

TEST(JournalFault, AppendingAtTheLineRateKeepsEveryLineOnceAndTellsARefusal)
{
    FaultRunCount runs;
    const std::vector<std::string> lines = ReadingLines(0, kChunkLines * kChunks);
    const std::vector<std::string> later = ReadingLines(5000, 10);
    for (const Fault& fault : FaultsOf({ SystemCall::Write })) {
        const int struck = ForEachNthCall(fault, [&](NthCallFails& hook, int) {
            TempDir folder;
            Journal journal(folder.Path().string(), JournalSync::Never);
            ASSERT_TRUE(journal.Open());
            measurement::ReceptionStatus status;
            bool told = false;
            hook.Armed([&] {
                for (int chunk = 0; chunk < kChunks; ++chunk) {
                    for (int i = 0; i < kChunkLines; ++i)
                        journal.Record(lines[chunk * kChunkLines + i]);
                    status.RecordJournalProblem(journal.Flush());
                    told |= status.StatusLine().find("Stream write error (" + journal.Path() + ")") != std::string::npos;
                }
            });
            if (hook.Fired() && IsRealError(fault)) {
                EXPECT_TRUE(told) << "a refused write is told";
            }
            if (!IsRealError(fault)) {
                EXPECT_FALSE(told) << "an interrupted or short write is taken up again";
            }

            // The fault is gone: the lines held back follow, then new ones.
            status.RecordJournalProblem(journal.Flush());
            EXPECT_EQ(status.StatusLine(), "");
            for (const std::string& line : later)
                journal.Record(line);
            ASSERT_TRUE(journal.Flush());
            std::vector<std::string> all = lines;
            all.insert(all.end(), later.begin(), later.end());
            EXPECT_EQ(FileBytes(journal.Path()), JoinLines(all)) << "every line once, in order, none cut";
        });
        EXPECT_GE(struck, kChunks) << FaultName(fault);
    }
}

TEST(JournalFault, OpeningThatFailsIsToldLeavesNothingAndIsTriedAgain)
{
    FaultRunCount runs;
    const std::vector<std::string> lines = ReadingLines(0, 20);
    for (const Fault& fault : FaultsOf({ SystemCall::Create, SystemCall::Lock, SystemCall::Rename, SystemCall::SyncFolder })) {
        ForEachNthCall(fault, [&](NthCallFails& hook, int) {
            TempDir folder;
            Journal journal(folder.Path().string(), JournalSync::Never);
            measurement::ReceptionStatus status;
            hook.Armed([&] { status.RecordJournalProblem(journal.Open()); });
            const bool told = !status.StatusLine().empty();
            if (hook.Fired() && IsRealError(fault)) {
                EXPECT_TRUE(told) << "a journal that may not be on the disk is told";
            }
            const FolderFiles files = ReadFolder(folder.Path());
            EXPECT_TRUE(files.others.empty()) << "left behind: " << files.Describe();
            EXPECT_LE(files.journals.size(), 1u);

            // The fault is gone: the restart at the next emptying of the
            // log, or the next flush, makes it whole.
            if (!journal.IsOpen())
                status.RecordJournalProblem(journal.Restart().journal);
            for (const std::string& line : lines)
                journal.Record(line);
            status.RecordJournalProblem(journal.Flush());
            EXPECT_EQ(status.StatusLine(), "");
            EXPECT_EQ(FileBytes(journal.Path()), JoinLines(lines));
        });
    }
}

// The sync thread's failures reach the user through the next flush.
TEST(JournalFault, AFailedSyncIsToldUntilTheJournalStartsAgain)
{
    FaultRunCount runs;
    const std::vector<std::string> lines = ReadingLines(0, 30);
    for (const int error : { EIO, ENOSPC }) {
        const Fault fault { SystemCall::SyncData, error };
        ForEachNthCall(fault, [&](NthCallFails& hook, int) {
            TempDir folder;
            Journal journal(folder.Path().string(), JournalSync::EverySecond);
            ASSERT_TRUE(journal.Open());
            measurement::ReceptionStatus status;
            auto waitForSyncs = [&](int count) {
                for (int i = 0; i < 300 && hook.Calls(SystemCall::SyncData) < count; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ASSERT_GE(hook.Calls(SystemCall::SyncData), count) << "the journal was never synced";
            };
            hook.Armed([&] {
                for (int i = 0; i < 15; ++i)
                    journal.Record(lines[i]);
                status.RecordJournalProblem(journal.Flush());
                waitForSyncs(1);
                status.RecordJournalProblem(journal.Flush());
            });
            if (hook.Fired()) {
                EXPECT_NE(status.StatusLine().find("Stream write error (" + journal.Path() + ")"), std::string::npos)
                    << "a failed sync is told: " << status.StatusLine();
            }

            // The fault is gone: the lines the failed sync should have put
            // on the disk may be missing there, so the trouble is told
            // until the journal starts again.
            for (int i = 15; i < 30; ++i)
                journal.Record(lines[i]);
            status.RecordJournalProblem(journal.Flush());
            waitForSyncs(2);
            status.RecordJournalProblem(journal.Flush());
            EXPECT_EQ(ToldTrouble(status), hook.Fired());
            const auto restarted = journal.Restart();
            ASSERT_TRUE(restarted.kept && restarted.kept->Ok());
            status.RecordJournalProblem(restarted.journal);
            EXPECT_EQ(status.StatusLine(), "");
            EXPECT_EQ(FileBytes(restarted.kept->Value()), JoinLines(lines));
        });
    }
}

// The log emptied after an hourly save wrote every reading: the journal
// starts again, empty.
TEST(JournalFault, RestartAfterASaveNeverLeavesTheSavedReadingsAheadOfNewOnes)
{
    FaultRunCount runs;
    const std::vector<std::string> saved = ReadingLines(0, 40);
    const std::vector<std::string> next = ReadingLines(1000, 40);
    for (const Fault& fault : FaultsOf({ SystemCall::Truncate })) {
        ForEachNthCall(fault, [&](NthCallFails& hook, int) {
            TempDir folder;
            WriteBytes(folder.File("V_14_0.vib"), JoinLines(saved));
            Journal journal(folder.Path().string(), JournalSync::Never);
            ASSERT_TRUE(journal.Open());
            base::TextBlockList text;
            measurement::ReceptionStatus status;
            measurement::JournaledLog log(text, journal, status);
            for (const std::string& line : saved)
                log.Append(line);
            ASSERT_TRUE(journal.Flush());
            log.ReadingsSaved();

            bool told = false;
            hook.Armed([&] {
                log.Clear();
                told = ToldTrouble(status);
                for (const std::string& line : next)
                    log.Append(line);
                status.RecordJournalProblem(journal.Flush());
            });
            if (hook.Fired() && IsRealError(fault)) {
                EXPECT_TRUE(told) << "a journal not emptied is told";
            }
            const auto known = Known({ &saved, &next });
            ExpectReadingsKept(folder, next, known);

            // The fault is gone: the journal holds the new readings alone,
            // and a close of the port keeps them once.
            status.RecordJournalProblem(journal.Flush());
            EXPECT_EQ(status.StatusLine(), "");
            EXPECT_EQ(FileBytes(journal.Path()), JoinLines(next));
            log.Clear();
            ExpectReadingsKept(folder, next, known);
            ExpectNoReadingTwice(folder);
        });
    }
}

// The log emptied with readings no save has written (the port closed):
// the journal becomes a measurement file and a new one starts.
TEST(JournalFault, RestartWithUnsavedReadingsKeepsThemAndGoesOnRecording)
{
    FaultRunCount runs;
    const std::vector<std::string> first = ReadingLines(0, 40);
    const std::vector<std::string> second = ReadingLines(1000, 40);
    const std::vector<std::string> third = ReadingLines(2000, 10);
    const auto faults = FaultsOf({ SystemCall::Read, SystemCall::SyncFile, SystemCall::Rename, SystemCall::SyncFolder,
        SystemCall::Create, SystemCall::Lock, SystemCall::Write });
    for (const Fault& fault : faults) {
        ForEachNthCall(fault, [&](NthCallFails& hook, int) {
            TempDir folder;
            Journal journal(folder.Path().string(), JournalSync::Never);
            ASSERT_TRUE(journal.Open());
            base::TextBlockList text;
            measurement::ReceptionStatus status;
            measurement::JournaledLog log(text, journal, status);
            for (const std::string& line : first)
                log.Append(line);
            ASSERT_TRUE(journal.Flush());

            bool told = false;
            hook.Armed([&] {
                log.Clear();
                told = ToldTrouble(status);
                for (const std::string& line : second)
                    log.Append(line);
                status.RecordJournalProblem(journal.Flush());
                told |= ToldTrouble(status);
            });
            const FolderFiles files = ReadFolder(folder.Path());
            // A folder sync that fails is made good by the new journal's,
            // of the same folder, which is told when it fails too.
            if (hook.Fired() && IsRealError(fault) && fault.call != SystemCall::SyncFolder) {
                EXPECT_TRUE(told) << "told: " << status.StatusLine() << "; " << files.Describe();
            }
            const auto known = Known({ &first, &second, &third });
            ExpectReadingsKept(folder, first, known);

            // The fault is gone: the lines refused meanwhile reach the
            // journal at the next flush.
            ASSERT_TRUE(journal.Flush());
            ExpectReadingsKept(folder, second, known);

            // The fault is gone: recording goes on, and the next close of
            // the port keeps what came since.
            for (const std::string& line : third)
                log.Append(line);
            ASSERT_TRUE(journal.Flush());
            log.Clear();
            ASSERT_TRUE(journal.Flush());
            ExpectReadingsKept(folder, third, known);
            ExpectNoReadingTwice(folder);
            const FolderFiles after = ReadFolder(folder.Path());
            EXPECT_TRUE(after.others.empty()) << "left behind: " << after.Describe();
        });
    }
}

// A journal a crash left behind, recovered at the next start: one whole,
// one with a line cut short, one with a block of NUL bytes.
TEST(JournalFault, RecoveryAtStartUpKeepsEveryReadingAndIsToldWhenItFails)
{
    FaultRunCount runs;
    const std::vector<std::string> plain = ReadingLines(0, 30);
    const std::vector<std::string> cut = ReadingLines(1000, 30);
    const std::vector<std::string> nul = ReadingLines(2000, 30);
    const std::vector<std::string> nulLines(nul.begin(), nul.begin() + 20);
    const std::vector<std::string> afterNul(nul.begin() + 20, nul.end());
    const auto known = Known({ &plain, &cut, &nul });
    const auto faults = FaultsOf({ SystemCall::Open, SystemCall::Lock, SystemCall::Read, SystemCall::Truncate, SystemCall::SyncFile,
        SystemCall::Create, SystemCall::Write, SystemCall::Rename, SystemCall::Unlink, SystemCall::SyncFolder });
    for (const Fault& fault : faults) {
        ForEachNthCall(fault, [&](NthCallFails& hook, int) {
            TempDir folder;
            WriteBytes(folder.File("ostrel-vibrations.journal"), JoinLines(plain));
            WriteBytes(folder.File("ostrel-vibrations-2.journal"), JoinLines(cut) + "123  4");
            WriteBytes(folder.File("ostrel-vibrations-3.journal"),
                JoinLines(nulLines) + std::string(4096, '\0') + JoinLines(afterNul));
            std::vector<measurement::Recovery> recoveries;
            hook.Armed([&] { recoveries = measurement::RecoverJournals(folder.Path().string()); });
            // The line after the NUL bytes begins with them, and goes.
            std::vector<std::string> all = plain;
            all.insert(all.end(), cut.begin(), cut.end());
            all.insert(all.end(), nulLines.begin(), nulLines.end());
            all.insert(all.end(), afterNul.begin() + 1, afterNul.end());
            ExpectReadingsKept(folder, all, known);
            const FolderFiles files = ReadFolder(folder.Path());
            bool failedTold = false;
            for (const auto& recovery : recoveries)
                failedTold |= recovery.outcome == measurement::Recovery::Outcome::Failed && !recovery.error.empty();
            std::set<std::string> inFiles;
            for (const auto& [name, bytes] : files.measurementFiles)
                for (const std::string& line : WholeLines(bytes))
                    inFiles.insert(line);
            for (const auto& [name, bytes] : files.journals) {
                const auto lines = WholeLines(bytes);
                const bool onlyThere = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                    return line.find('\0') == std::string::npos && !inFiles.contains(line);
                });
                if (onlyThere) {
                    EXPECT_TRUE(failedTold) << "a journal that stays with readings is told: " << files.Describe();
                }
            }

            // The fault is gone: the next start recovers what is left, and
            // every reading is in one measurement file, once.
            for (const auto& recovery : measurement::RecoverJournals(folder.Path().string()))
                EXPECT_NE(recovery.outcome, measurement::Recovery::Outcome::Failed) << recovery.error;
            const FolderFiles after = ReadFolder(folder.Path());
            EXPECT_TRUE(after.journals.empty());
            EXPECT_TRUE(after.others.empty()) << "left behind: " << after.Describe();
            ExpectReadingsKept(folder, all, known);
            // A folder that cannot be synced after a cleaned copy took its
            // name keeps the journal whole: recovered again, its readings
            // come twice rather than not at all.
            if (fault.call != SystemCall::SyncFolder)
                ExpectNoReadingTwice(folder);
        });
    }
}

}
