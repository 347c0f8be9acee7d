// ostrel-vibtool export -o FILE with each of its file calls failing in
// turn: the command fails with a message and exit status 2 and leaves the
// earlier file as it was, or it succeeds and FILE holds the whole export;
// never half an export under FILE's name.
#include "vibtool/commands/Export.h"
#include "vibtool/commands/Outcome.h"
#include "support/FaultInjection.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// A first export without faults gives the bytes that count as whole. Each fault is then tried over
// an earlier file and over none, and every run is judged by four things together: exit status,
// stderr, the output's bytes and the names left in the folder.
TEST(ExportFault, TheOutputIsWholeOrTheEarlierFileAndAFailureIsTold)
{
    FaultRunCount runs;
    TempDir folder;
    // Readings of one afternoon, in a recovered file, which names its day.
    std::vector<std::string> lines;
    // One reading a second from 14:00:00. The last, i = 2999, falls at 2999 / 60 = 49 minutes and
    // 2999 % 60 = 59 seconds, the 14-49-59 in the input's name.
    for (int i = 0; i < 3000; ++i)
        lines.push_back(std::to_string(100 + i % 500) + "  " + std::to_string(200 + i % 300) + "    14: " + std::to_string(i / 60)
            + ": " + std::to_string(i % 60) + "   " + std::to_string(i + 1));
    const std::string input = folder.File("V_gendannet_2026-12-14_14-49-59.vib");
    WriteBytes(input, JoinLines(lines));

    vibtool::Options options;
    options.command = vibtool::Command::Export;
    options.inputs = { input };
    options.quiet = true;
    options.output = folder.File("whole.csv");
    ASSERT_EQ(vibtool::RunExport(options, '.'), vibtool::kAllWell);
    const std::string whole = FileBytes(*options.output);
    ASSERT_EQ(WholeLines(whole).size(), lines.size() + 1) << "a header row and a row for each reading";

    const std::string earlier = "an earlier export\r\n";
    const std::string output = folder.File("export.csv");
    options.output = output;
    const auto faults = FaultsOf({ SystemCall::Create, SystemCall::Write, SystemCall::SyncFile, SystemCall::Close,
        SystemCall::Rename, SystemCall::SyncFolder, SystemCall::Truncate });
    for (const bool existing : { true, false }) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(existing ? "over an earlier file" : "a new file");
            ForEachNthCall(fault, [&](NthCallFails& hook, int) {
                // A run before may have left a whole export here, which would pass for this run's
                // result, so each run starts from a known state.
                std::filesystem::remove(output);
                if (existing)
                    WriteBytes(output, earlier);
                int status = -1;
                ::testing::internal::CaptureStderr();
                // Only the export runs armed; preparing the output and reading it back stay
                // outside.
                hook.Armed([&] { status = vibtool::RunExport(options, '.'); });
                const std::string told = ::testing::internal::GetCapturedStderr();
                // A missing file gets a text of its own, so that it differs from an empty one,
                // which reads as "".
                const std::string now = std::filesystem::exists(output) ? FileBytes(output) : "<none>";
                if (status == vibtool::kAllWell) {
                    EXPECT_EQ(now, whole);
                    EXPECT_EQ(told, "");
                } else {
                    EXPECT_EQ(status, vibtool::kFailed);
                    EXPECT_NE(told.find("ostrel-vibtool: "), std::string::npos) << told;
                    // "Success" is the system's text for error 0, so finding it would mean the
                    // real errno was lost before the message was made.
                    EXPECT_EQ(told.find("Success"), std::string::npos) << "the message tells the system's reason: " << told;
                    // A failure told after the rename, as from syncing the folder, can find the
                    // whole export already in place, so that passes too.
                    EXPECT_TRUE(now == (existing ? earlier : "<none>") || now == whole)
                        << "never half an export under the output's name: " << now.size() << " bytes";
                }
                // EINTR is left out because an interrupted call may be repeated and still succeed.
                // For the faults not named here, the checks above accept either outcome.
                if (hook.Fired() && fault.error != 0 && fault.error != EINTR
                    && (fault.call == SystemCall::SyncFile || fault.call == SystemCall::Close || fault.call == SystemCall::Write)) {
                    EXPECT_EQ(status, vibtool::kFailed) << "an output that may not be on the disk is told";
                }
                // A temporary file left behind by a failed run would show up as an extra name.
                std::set<std::string> names;
                for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
                    names.insert(entry.path().filename().string());
                std::set<std::string> expected { "whole.csv", std::filesystem::path(input).filename().string() };
                if (now != "<none>")
                    expected.insert("export.csv");
                EXPECT_EQ(names, expected) << "nothing left beside it";
            });
        }
    }
}

}
