/*
 * Exercises the base::posix file calls and FileDescriptor on real files, links and pipes. Refusals
 * are checked by the system's error number, successes by what they leave on disk or in the
 * descriptor. In the table of refusals, plant prepares a fresh folder and gives a path, and act
 * then tries the operation on it. Where ownership is tested, fcntl with F_GETFD tells whether a
 * descriptor number is still open.
 */
#include "core/base/Posix.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

using namespace ostrel;
using namespace ostrel::testing;
namespace posix = ostrel::base::posix;

namespace {

// Each way opening, making or renaming a file is refused keeps the system's
// error number, and its message names the path and the system's reason.
TEST(Posix, RefusalsKeepTheSystemsErrorAndNameThePath)
{
    struct Case {
        const char* name;
        std::function<std::string(const TempDir&)> plant; // gives the path tried
        std::function<base::Status(const std::string&)> act;
        int number;
    };
    // Reduces the result to a Status so that all rows share one signature. A descriptor that was
    // opened after all is closed when the lambda returns.
    const auto create = [](const std::string& path) -> base::Status {
        auto file = posix::CreateNewFile(path);
        if (!file)
            return file.GetError();
        return {};
    };
    const auto openNoFollow = [](const std::string& path) -> base::Status {
        // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link.
        auto file = posix::OpenFile(path, O_RDONLY | O_NOFOLLOW);
        if (!file)
            return file.GetError();
        return {};
    };
    const Case cases[] = {
        { "a new file over an existing one",
            [](const TempDir& dir) {
                WriteBytes(dir.File("there"), "kept");
                return dir.File("there");
            },
            create, EEXIST },
        { "a new file through a planted link",
            [](const TempDir& dir) {
                // "victim" does not exist here. A plain create would follow the link and make the
                // file at its target; an exclusive one fails with EEXIST even when the link leads
                // nowhere.
                std::filesystem::create_symlink(dir.File("victim"), dir.File("link"));
                return dir.File("link");
            },
            create, EEXIST },
        { "a link opened where links are refused",
            [](const TempDir& dir) {
                WriteBytes(dir.File("victim"), "victim");
                std::filesystem::create_symlink(dir.File("victim"), dir.File("link"));
                return dir.File("link");
            },
            openNoFollow, ELOOP },
        { "a file in a folder that is not there",
            [](const TempDir& dir) { return dir.File("missing/file"); }, create, ENOENT },
        { "syncing a folder that is not there",
            [](const TempDir& dir) { return dir.File("missing"); }, [](const std::string& path) { return posix::SyncFolder(path); },
            ENOENT },
        { "a rename that would replace a file",
            [](const TempDir& dir) {
                WriteBytes(dir.File("from"), "new");
                WriteBytes(dir.File("to"), "old");
                return dir.File("to");
            },
            [](const std::string& path) {
                // act gets only the target's path, so the source is found beside it. A plain
                // rename would replace "to" silently; Keep has to turn that into EEXIST.
                return posix::Rename(std::filesystem::path(path).replace_filename("from").string(), path,
                    posix::ExistingTarget::Keep);
            },
            EEXIST },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row lets the rows reuse names such as "link" and "victim".
        TempDir dir;
        const std::string path = c.plant(dir);
        const base::Status status = c.act(path);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.GetError().number, c.number);
        EXPECT_EQ(status.GetError().message, path + ": " + posix::SystemMessage(c.number));
    }
    // What the refusals left alone.
    TempDir dir;
    WriteBytes(dir.File("victim"), "victim");
    std::filesystem::create_symlink(dir.File("victim"), dir.File("link"));
    ASSERT_FALSE(posix::CreateNewFile(dir.File("link")));
    EXPECT_EQ(ReadBytes(dir.File("victim")), "victim");
}

// A pipe takes a few kilobytes at a time: writing more than it holds goes
// on through every short write until all of it is across, in order.
TEST(Posix, WriteAllFinishesShortWritesAndReportsAClosedReader)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    base::FileDescriptor reader(ends[0]);
    base::FileDescriptor writer(ends[1]);
    // Shrinks the pipe to one page (a Linux call), so the 256 KiB below need at least 64 fillings
    // and cannot go across in one write.
    ASSERT_GE(::fcntl(writer.Get(), F_SETPIPE_SZ, 4096), 0);

    std::string bytes(256 * 1024, '\0');
    // The pattern repeats every 23 bytes, which divides neither the pipe size nor the chunk size.
    // Losing a full 4096 bytes would shift the letters by two and be seen.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + i % 23);
    std::string received;
    // The reader needs its own thread: WriteAll blocks once the pipe is full and would wait for
    // ever if nobody emptied it.
    std::thread drain([&] {
        char chunk[1000];
        for (;;) {
            const auto got = posix::ReadSome(reader.Get(), chunk, sizeof chunk);
            if (!got || *got == 0)
                return;
            received.append(chunk, *got);
        }
    });
    const base::Status written = posix::WriteAll(writer.Get(), bytes);
    // The writer must be closed before the join. The reader sees the end of the data only when the
    // last write end is gone, so the other order would hang.
    writer.Reset();
    drain.join();
    EXPECT_TRUE(written) << written.GetError().message;
    EXPECT_EQ(received.size(), bytes.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long strings.
    EXPECT_TRUE(received == bytes);

    // Nobody reads any more: the write is refused (EPIPE; SIGPIPE is
    // ignored, as the program's own writes to a gone reader must not kill it).
    int again[2];
    ASSERT_EQ(::pipe(again), 0);
    base::FileDescriptor gone(again[0]);
    base::FileDescriptor orphan(again[1]);
    gone.Reset();
    // The previous handling is put back before the assertions, because a failed ASSERT leaves the
    // test at once and SIGPIPE would stay ignored for the tests after it.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    const base::Status refused = posix::WriteAll(orphan.Get(), "x");
    ::signal(SIGPIPE, previous);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.GetError().number, EPIPE);
}

TEST(Posix, ReadAllAtTellsAFileThatEndsTooSoon)
{
    TempDir dir;
    WriteBytes(dir.File("f"), "0123456789");
    auto file = posix::OpenFile(dir.File("f"), O_RDONLY);
    ASSERT_TRUE(file);
    const auto middle = posix::ReadAllAt(file->Get(), 3, 4);
    ASSERT_TRUE(middle);
    EXPECT_EQ(*middle, "3456");
    // From offset 8 only "89" is left of the four bytes asked for. That is an error (EIO), not a
    // shorter string.
    const auto beyond = posix::ReadAllAt(file->Get(), 8, 4);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.GetError().number, EIO);
}

// A descriptor has one owner: moved on, released or closed, it is closed
// exactly once.
TEST(Posix, FileDescriptorClosesOnceWhoeverOwnsItLast)
{
    TempDir dir;
    auto opened = posix::OpenFile(dir.File("f"), O_WRONLY | O_CREAT);
    ASSERT_TRUE(opened);
    base::FileDescriptor first = std::move(opened.Value());
    const int fd = first.Get();
    EXPECT_GE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 1) << "opened close-on-exec";
    {
        base::FileDescriptor second = std::move(first);
        // The moved-from owner must be empty. Otherwise both would close the same number, and the
        // second close could hit a file opened in between.
        EXPECT_FALSE(first.Valid());
        EXPECT_EQ(second.Get(), fd);
        EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "closed when its last owner went";

    auto reopened = posix::OpenFile(dir.File("f"), O_RDONLY);
    ASSERT_TRUE(reopened);
    // Release hands the number over without closing it, so the caller must see to that.
    const int released = reopened->Release();
    EXPECT_FALSE(reopened->Valid());
    EXPECT_NE(::fcntl(released, F_GETFD), -1) << "a released descriptor stays open";
    // A new owner takes the released number so that it does not leak. After Close it is empty, and
    // its destructor has nothing left to close.
    base::FileDescriptor owner(released);
    EXPECT_EQ(owner.Close(), 0);
    EXPECT_FALSE(owner.Valid());
    EXPECT_EQ(::fcntl(released, F_GETFD), -1);
}

// Only a plain file nobody holds locked is removed, never what a link at
// its name leads to.
TEST(Posix, RemoveIfUnlockedLeavesLockedFilesAndLinks)
{
    TempDir dir;
    WriteBytes(dir.File("abandoned"), "");
    WriteBytes(dir.File("held"), "");
    WriteBytes(dir.File("target"), "target");
    std::filesystem::create_symlink(dir.File("target"), dir.File("link"));
    // holder has to live until the end of the test, since closing its descriptor would drop the
    // lock.
    auto holder = posix::OpenFile(dir.File("held"), O_RDONLY);
    ASSERT_TRUE(holder);
    ASSERT_TRUE(posix::LockExclusive(holder->Get(), posix::LockWait::DontWait));

    EXPECT_TRUE(posix::RemoveIfUnlocked(dir.File("abandoned")));
    // The lock is held by this same process, so the refusal depends on a lock that belongs to the
    // open file and not to the process.
    EXPECT_FALSE(posix::RemoveIfUnlocked(dir.File("held")));
    // The target is a plain, unlocked file, so it is the link itself that causes the refusal.
    EXPECT_FALSE(posix::RemoveIfUnlocked(dir.File("link")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("abandoned")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("held")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link")));
    EXPECT_EQ(ReadBytes(dir.File("target")), "target");
}

}
