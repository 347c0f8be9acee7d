// Saving with each of its file calls failing in turn: the first, the
// second... until the save no longer reaches the failing call. After each
// run the folder is read here: the file saved is the new copy, or the save
// was refused and told and the earlier file is intact (overwritten in
// place: the earlier or part of the new, as documented), nothing is left
// beside it, and the next save succeeds.
#include "core/base/Failure.h"
#include "core/files/MeasurementFile.h"
#include "core/measurement/HourlySave.h"
#include "core/measurement/Journal.h"
#include "core/measurement/PacketHandler.h"
#include "core/measurement/ReceptionStatus.h"
#include "support/Fakes.h"
#include "support/FaultInjection.h"
#include "support/JournaledBench.h"
#include "support/Packets.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

enum class Target {
    // An earlier file the save replaces by a new copy renamed over it.
    Replaced,
    // An earlier file with a second name: overwritten in place.
    InPlace,
    // No file yet.
    New,
};

const char* TargetName(Target target)
{
    switch (target) {
    case Target::Replaced: return "replaced";
    case Target::InPlace: return "in place";
    case Target::New: return "new";
    }
    return "?";
}

const auto kSaveFaults = FaultsOf({ SystemCall::Open, SystemCall::Create, SystemCall::Lock, SystemCall::Attributes, SystemCall::Write,
    SystemCall::SyncFile, SystemCall::Close, SystemCall::Rename, SystemCall::SyncFolder, SystemCall::Truncate, SystemCall::Unlink });

// A failure that makes it unsure whether the new copy is on the disk under
// its name. (A full disk at the new copy's flush or close has it written
// in place instead, and flushed.)
bool MustBeTold(const Fault& fault)
{
    if (fault.call == SystemCall::SyncFolder)
        return fault.error != 0 && fault.error != EINTR;
    return fault.error == EIO && (fault.call == SystemCall::SyncFile || fault.call == SystemCall::Close);
}

TEST(SaveFault, ASaveIsWholeOrRefusedAndToldAndTheEarlierFileStays)
{
    FaultRunCount runs;
    const std::string earlier = JoinLines(ReadingLines(0, 50));
    const std::string saved = JoinLines(ReadingLines(1000, 200));
    for (const Target target : { Target::Replaced, Target::InPlace, Target::New }) {
        for (const Fault& fault : kSaveFaults) {
            SCOPED_TRACE(TargetName(target));
            ForEachNthCall(fault, [&](NthCallFails& hook, int) {
                TempDir folder;
                const std::string file = folder.File("måling.vib");
                const std::string secondName = folder.File("second-name");
                if (target != Target::New)
                    WriteBytes(file, earlier);
                if (target == Target::InPlace)
                    std::filesystem::create_hard_link(file, secondName);

                std::string told;
                hook.Armed([&] { told = FailureMessage([&] { files::WriteFileReplacing(file, saved); }); });
                const bool refused = told != "<no failure>";
                const std::string now = std::filesystem::exists(file) ? FileBytes(file) : "<none>";
                if (!refused) {
                    EXPECT_EQ(now, saved) << "a save that succeeded wrote the new copy";
                } else {
                    EXPECT_TRUE(told == "Stream write error" || told == "Cannot create file " + file) << told;
                    if (target == Target::Replaced) {
                        EXPECT_TRUE(now == earlier || now == saved) << "the earlier file is intact: " << now.size() << " bytes";
                    } else if (target == Target::InPlace) {
                        EXPECT_TRUE(now == earlier || saved.starts_with(now)) << "earlier, or part of the new copy";
                    } else {
                        EXPECT_TRUE(now == "<none>" || now == saved) << now.size() << " bytes";
                    }
                }
                if (hook.Fired() && MustBeTold(fault)) {
                    EXPECT_TRUE(refused) << "a save that may not be on the disk is told";
                }
                if (target == Target::InPlace) {
                    EXPECT_EQ(FileBytes(secondName), now) << "the second name stays the same file";
                }
                const FolderFiles files = ReadFolder(folder.Path());
                EXPECT_TRUE(files.others.size() == (target == Target::InPlace ? 1u : 0u)) << "left behind: " << files.Describe();

                // The fault is gone: the next save succeeds.
                EXPECT_EQ(FailureMessage([&] { files::WriteFileReplacing(file, saved); }), "<no failure>");
                EXPECT_EQ(FileBytes(file), saved);
            });
        }
    }
}

// The hourly save with the journal behind it: readings a failed hourly
// save did not write stay in the journal, the failure is counted in the
// status line, and the next packet of minute 0 saves them all.
TEST(SaveFault, AFailedHourlySaveKeepsTheReadingsInTheJournalUntilOneSucceeds)
{
    FaultRunCount runs;
    std::vector<std::string> readings;
    for (int i = 1; i <= 30; ++i)
        readings.push_back(std::to_string(100 + i) + "  " + std::to_string(200 + i) + "    13: 59: 58   " + std::to_string(i));
    const std::string triggering = "131  231    14: 0: 1   31";
    const std::string retrying = "132  232    14: 0: 2   32";
    const auto faults = FaultsOf({ SystemCall::Create, SystemCall::Write, SystemCall::SyncFile, SystemCall::Close, SystemCall::Rename,
        SystemCall::SyncFolder });
    for (const Fault& fault : faults) {
        ForEachNthCall(fault, [&](NthCallFails& hook, int) {
            TempDir folder;
            WorkingDirectory cwd(folder.Path());
            JournaledBench journaled;
            journaled.bench.controls.autoRefresh = false;
            ASSERT_TRUE(journaled.journal.Open());
            journaled.bench.clock.now = { 13, 59, 58, 0 };
            for (int i = 1; i <= 30; ++i)
                HandleGoodPacket(journaled.context, "X" + std::to_string(100 + i) + "Y" + std::to_string(200 + i) + ",");
            ASSERT_TRUE(journaled.journal.Flush());

            journaled.bench.clock.now = { 14, 0, 1, 0 };
            hook.Armed([&] {
                try {
                    HandleGoodPacket(journaled.context, "X131Y231,");
                } catch (const measurement::HourlySaveFailure& failure) {
                    journaled.status.RecordHourlySaveFailed(failure.Message());
                }
                journaled.status.RecordJournalProblem(journaled.journal.Flush());
            });
            std::vector<std::string> all = readings;
            all.push_back(triggering);
            std::set<std::string> known(all.begin(), all.end());
            known.insert(retrying);
            known.insert("132  232    14: 0: 2   1");
            const FolderFiles files = ReadFolder(folder.Path());
            const ReadingsCheck check = CheckReadings(files, all, known);
            EXPECT_TRUE(check.missing.empty()) << "lost: " << check.missing.size() << "; " << files.Describe();
            EXPECT_TRUE(check.damaged.empty()) << "cut short: " << files.Describe();
            const bool failed = journaled.status.HourlySaveFailures() > 0;
            if (hook.Fired() && MustBeTold(fault)) {
                EXPECT_TRUE(failed) << "an hourly save that may not be on the disk is told";
            }
            if (failed) {
                EXPECT_NE(journaled.status.StatusLine().find("Automatisk gemning mislykkedes (1 forsøg)"), std::string::npos);
                EXPECT_EQ(WholeLines(FileBytes(journaled.journal.Path())), all) << "the journal holds every reading still";
            } else {
                EXPECT_EQ(WholeLines(FileBytes("V_14_0.vib")), all);
            }

            // The fault is gone: the next packet of minute 0 saves, when
            // the last did not.
            journaled.bench.clock.now = { 14, 0, 2, 0 };
            HandleGoodPacket(journaled.context, "X132Y232,");
            ASSERT_TRUE(journaled.journal.Flush());
            if (failed) {
                all.push_back(retrying);
                EXPECT_EQ(FileBytes("V_14_0.vib"), JoinLines(all));
                EXPECT_EQ(FileBytes(journaled.journal.Path()), "") << "saved readings leave the journal";
            } else {
                EXPECT_EQ(FileBytes(journaled.journal.Path()), "132  232    14: 0: 2   1\r\n") << "the log started afresh";
            }
            EXPECT_TRUE(ReadFolder(folder.Path()).others.empty()) << ReadFolder(folder.Path()).Describe();
        });
    }
}

}
