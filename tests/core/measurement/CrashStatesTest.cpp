// A crash at every point of a save, an hourly save, a rollover of the
// journal and a recovery at start-up. The file calls of each are recorded;
// each prefix of them is played onto a model of the disk, which gives every
// folder a crash there may leave (data not synced missing, cut or read as
// NUL bytes; names not synced in the folder there or not). On each such
// folder the next start's recovery must bring back every reading that was
// acknowledged as saved or journaled (synced), and no measurement file may
// be cut short, hold NUL bytes or lines that are no reading, or be a mix of
// an earlier and a new copy.
#include "core/files/MeasurementFile.h"
#include "core/measurement/Journal.h"
#include "core/measurement/JournalRecovery.h"
#include "core/measurement/PacketHandler.h"
#include "core/measurement/ReceptionStatus.h"
#include "support/CrashStates.h"
#include "support/Fakes.h"
#include "support/JournaledBench.h"
#include "support/Packets.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// Checks what the next start makes of one crash state; an empty answer
// when all is well.
using FileCheck = std::function<std::string(const FolderFiles&)>;

std::string Check(const FolderState& state, const std::set<std::string>& acknowledged, const std::set<std::string>& known,
    const FileCheck& fileCheck)
{
    TempDir folder;
    MakeFolderState(folder.Path(), state);
    files::RemoveAbandonedTemporaries(folder.Path().string());
    std::string told;
    for (const auto& recovery : measurement::RecoverJournals(folder.Path().string()))
        if (recovery.outcome == measurement::Recovery::Outcome::Failed)
            told += recovery.error + "; ";
    const FolderFiles files = ReadFolder(folder.Path());
    const ReadingsCheck check = CheckReadings(files, { acknowledged.begin(), acknowledged.end() }, known);
    std::string problem;
    if (!check.missing.empty())
        problem += std::to_string(check.missing.size()) + " acknowledged readings lost (" + check.missing.front() + "). ";
    if (!check.damaged.empty())
        problem += "damaged: " + check.damaged.front() + ". ";
    if (!check.unknown.empty())
        problem += "lines that are no reading: " + check.unknown.front() + ". ";
    if (fileCheck)
        problem += fileCheck(files);
    if (!problem.empty())
        problem += "After recovery: " + files.Describe() + (told.empty() ? "" : " Told: " + told);
    return problem;
}

std::string Describe(const FolderState& state)
{
    std::string text;
    for (const auto& [name, bytes] : state)
        text += name + " (" + std::to_string(bytes.size()) + " bytes" + (bytes.find('\0') != std::string::npos ? ", NULs" : "") + ") ";
    return text;
}

// Plays every prefix of calls onto start and checks every crash state;
// the number of different folders a crash may leave.
int CheckEveryCrashState(const std::string& operation, const FolderState& start, const std::vector<RecordedCall>& calls,
    const std::set<std::string>& known, const FileCheck& fileCheck = {})
{
    std::set<FolderState> folders;
    std::set<std::pair<FolderState, std::size_t>> checked;
    int failures = 0;
    for (std::size_t prefix = 0; prefix <= calls.size(); ++prefix) {
        DiskModel disk(start);
        for (std::size_t i = 0; i < prefix; ++i)
            disk.Apply(calls[i]);
        for (const FolderState& state : disk.CrashStates()) {
            folders.insert(state);
            if (!checked.insert({ state, disk.Acknowledged().size() }).second)
                continue;
            const std::string problem = Check(state, disk.Acknowledged(), known, fileCheck);
            if (!problem.empty() && ++failures <= 3)
                ADD_FAILURE() << operation << ", crash after call " << prefix << " of " << calls.size() << ": " << Describe(state) << "\n"
                              << problem;
        }
    }
    EXPECT_EQ(failures, 0) << operation << ": crash states that lose or damage readings";
    std::cout << "[ crash    ] " << operation << ": " << calls.size() << " calls, " << folders.size() << " crash states, "
              << checked.size() << " checked\n";
    ::testing::Test::RecordProperty(operation + "CrashStates", static_cast<int>(folders.size()));
    return static_cast<int>(folders.size());
}

std::set<std::string> Known(std::initializer_list<const std::vector<std::string>*> lists)
{
    std::set<std::string> known;
    for (const auto* lines : lists)
        known.insert(lines->begin(), lines->end());
    return known;
}

// A file that must be, whole, one of the copies given, if it is there.
FileCheck OneOf(const std::string& name, std::vector<std::string> copies, bool mustExist)
{
    return [name, copies = std::move(copies), mustExist](const FolderFiles& files) -> std::string {
        const auto found = files.measurementFiles.find(name);
        if (found == files.measurementFiles.end())
            return mustExist ? name + " is gone. " : "";
        for (const std::string& copy : copies)
            if (found->second == copy)
                return "";
        return name + " is none of its copies (" + std::to_string(found->second.size()) + " bytes). ";
    };
}

TEST(CrashStates, AManualSaveOverAnEarlierFile)
{
    const std::vector<std::string> earlier = ReadingLines(0, 40);
    const std::vector<std::string> readings = ReadingLines(1000, 60);
    TempDir folder;
    WriteBytes(folder.File("måling.vib"), JoinLines(earlier));
    measurement::Journal journal(folder.Path().string(), measurement::JournalSync::Never);
    ASSERT_TRUE(journal.Open());
    base::TextBlockList log;
    // The journal holds the first readings on the disk; the last are
    // written to it, not yet synced, when the save begins.
    for (std::size_t i = 0; i < readings.size(); ++i) {
        log.Append(readings[i]);
        journal.Record(readings[i]);
        if (i == 39) {
            ASSERT_TRUE(journal.Flush());
        }
    }

    const FolderState start = ReadFolderState(folder.Path());
    CallRecorder recorder;
    {
        InstalledHook installed(recorder);
        ASSERT_TRUE(journal.Flush());
        files::WriteLogToFile(log, folder.File("måling.vib"));
        recorder.Acknowledge(readings);
        // The program ends: every reading is saved, the journal goes.
        journal.MarkSaved();
        ASSERT_TRUE(journal.Finish());
    }
    CheckEveryCrashState("ManualSave", start, recorder.Calls(), Known({ &earlier, &readings }),
        OneOf("måling.vib", { JoinLines(earlier), JoinLines(readings) }, true));
}

TEST(CrashStates, AnHourlySaveAndTheJournalStartingAgain)
{
    TempDir folder;
    WorkingDirectory cwd(folder.Path());
    JournaledBench journaled;
    journaled.bench.controls.autoRefresh = false;
    ASSERT_TRUE(journaled.journal.Open());
    journaled.bench.clock.now = { 13, 59, 58, 0 };
    std::vector<std::string> hour;
    auto packet = [&](int i) {
        HandleGoodPacket(journaled.context, "X" + std::to_string(100 + i) + "Y" + std::to_string(200 + i) + ",");
        hour.push_back(std::to_string(100 + i) + "  " + std::to_string(200 + i) + "    13: 59: 58   " + std::to_string(i));
    };
    for (int i = 1; i <= 30; ++i)
        packet(i);
    ASSERT_TRUE(journaled.journal.Flush());
    const std::vector<std::string> next { "142  242    14: 0: 2   1", "143  243    14: 0: 2   2" };

    // The journal holds the first readings on the disk; the last are
    // written to it, not yet synced, when the hour is saved.
    const FolderState start = ReadFolderState(folder.Path());
    CallRecorder recorder;
    {
        InstalledHook installed(recorder);
        for (int i = 31; i <= 40; ++i)
            packet(i);
        ASSERT_TRUE(journaled.journal.Flush());
        hour.push_back("141  241    14: 0: 1   41");
        journaled.bench.clock.now = { 14, 0, 1, 0 };
        ASSERT_EQ(HandleGoodPacket(journaled.context, "X141Y241,"), measurement::HourlySaveResult::Saved);
        recorder.Acknowledge(hour);
        ASSERT_TRUE(journaled.journal.Flush());
        journaled.bench.clock.now = { 14, 0, 2, 0 };
        HandleGoodPacket(journaled.context, "X142Y242,");
        HandleGoodPacket(journaled.context, "X143Y243,");
        ASSERT_TRUE(journaled.journal.Flush());
    }
    ASSERT_EQ(FileBytes("V_14_0.vib"), JoinLines(hour));
    CheckEveryCrashState("HourlySave", start, recorder.Calls(), Known({ &hour, &next }), OneOf("V_14_0.vib", { JoinLines(hour) }, false));
}

TEST(CrashStates, TheJournalRollingOverWhenThePortClosesAndAtTheEnd)
{
    const std::vector<std::string> first = ReadingLines(0, 50);
    const std::vector<std::string> second = ReadingLines(1000, 30);
    TempDir folder;
    measurement::Journal journal(folder.Path().string(), measurement::JournalSync::Never);
    ASSERT_TRUE(journal.Open());
    base::TextBlockList text;
    measurement::ReceptionStatus status;
    measurement::JournaledLog log(text, journal, status);
    for (std::size_t i = 0; i < 30; ++i)
        log.Append(first[i]);
    ASSERT_TRUE(journal.Flush());

    // The last of the first readings are written, not yet synced, when the
    // port closes.
    const FolderState start = ReadFolderState(folder.Path());
    CallRecorder recorder;
    {
        InstalledHook installed(recorder);
        for (std::size_t i = 30; i < first.size(); ++i)
            log.Append(first[i]);
        ASSERT_TRUE(journal.Flush());
        log.Clear();
        for (const std::string& line : second)
            log.Append(line);
        ASSERT_TRUE(journal.Flush());
        const auto finished = journal.Finish();
        ASSERT_TRUE(finished && finished->has_value());
    }
    EXPECT_EQ(status.StatusLine().find("kunne ikke"), std::string::npos) << status.StatusLine();
    CheckEveryCrashState("JournalRollover", start, recorder.Calls(), Known({ &first, &second }));
}

TEST(CrashStates, RecoveryAtStartUpOfJournalsWithACutLineAndWithNulBytes)
{
    const std::vector<std::string> cut = ReadingLines(0, 40);
    const std::vector<std::string> nul = ReadingLines(1000, 40);
    TempDir folder;
    WriteBytes(folder.File("ostrel-vibrations.journal"), JoinLines(cut) + "123  45");
    WriteBytes(folder.File("ostrel-vibrations-2.journal"),
        JoinLines({ nul.begin(), nul.begin() + 25 }) + std::string(4096, '\0') + JoinLines({ nul.begin() + 25, nul.end() }));

    const FolderState start = ReadFolderState(folder.Path());
    CallRecorder recorder;
    {
        InstalledHook installed(recorder);
        for (const auto& recovery : measurement::RecoverJournals(folder.Path().string()))
            ASSERT_EQ(recovery.outcome, measurement::Recovery::Outcome::Recovered) << recovery.error;
    }
    CheckEveryCrashState("StartUpRecovery", start, recorder.Calls(), Known({ &cut, &nul }));
}

}
