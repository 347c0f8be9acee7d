// The seam itself: what a failed, interrupted or short call does to the
// calls of base::posix and FileDescriptor::Close built on it.
#include "core/base/Posix.h"
#include "support/FaultInjection.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>

using namespace ostrel;
using namespace ostrel::testing;
namespace posix = ostrel::base::posix;

namespace {

// Each row makes one system call fail within the sequence create, write, flush, close. It then
// checks the error the sequence ends with and how many calls of that kind were made.
TEST(SystemCallFault, InterruptedAndShortCallsAreTakenUpAgainAndFailuresKeepTheirNumber)
{
    FaultRunCount runs;
    const std::string bytes(1000, 'x');
    struct Case {
        const char* name;
        Fault fault;
        // The error number the call ends with (0: it succeeds).
        int expected;
        // Calls of the kind the operation makes, the failed one included.
        int calls;
    };
    // EINTR is answered by a second call, hence 2; real errors are not tried again, hence 1. A
    // write fault with number 0 stands for a short write, and the second call brings the rest.
    const Case cases[] = {
        { "an interrupted open is made again", { SystemCall::Create, EINTR }, 0, 2 },
        { "a full disk at open fails it", { SystemCall::Create, ENOSPC }, ENOSPC, 1 },
        { "an interrupted write is made again", { SystemCall::Write, EINTR }, 0, 2 },
        { "a short write is finished", { SystemCall::Write, 0 }, 0, 2 },
        { "a failed write fails", { SystemCall::Write, EDQUOT }, EDQUOT, 1 },
        { "a failed flush fails", { SystemCall::SyncFile, EIO }, EIO, 1 },
        { "a failed close fails", { SystemCall::Close, EIO }, EIO, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string path = folder.File("file");
        NthCallFails hook(c.fault, 1);
        InstalledHook installed(hook);
        int ended = 0;
        int fd = -1;
        // The steps stop at the first failure, and ended keeps its number. If all goes well, ended
        // takes the result of Close, where 0 means success; fd stays -1 when the file could not be
        // created.
        hook.Armed([&] {
            auto file = posix::CreateNewFile(path);
            if (!file) {
                ended = file.GetError().number;
                return;
            }
            fd = file->Get();
            if (auto written = posix::WriteAll(fd, bytes); !written)
                ended = written.GetError().number;
            else if (auto synced = posix::SyncFile(fd); !synced)
                ended = synced.GetError().number;
            else
                ended = file->Close();
        });
        FaultRunCount::Add(hook.Fired() ? 1 : 0);
        // Without this, a row that expects success would pass even if the fault had not been
        // reached.
        EXPECT_TRUE(hook.Fired());
        EXPECT_EQ(ended, c.expected) << ::strerrorname_np(ended);
        EXPECT_EQ(hook.Calls(c.fault.call), c.calls);
        if (c.expected == 0) {
            // After a repeated or continued write the file must hold the 1000 bytes once, with
            // none lost or doubled where the write was taken up again.
            EXPECT_EQ(FileBytes(path), bytes);
        }
        // On Linux the number is free even when close reports an error, so closing it again could
        // hit another file.
        if (c.fault.call == SystemCall::Close) {
            EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "a close that fails still lets the descriptor go";
        }
    }
}

}
