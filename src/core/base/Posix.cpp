/*
 * Wraps the system calls on files so that a failure comes back as an Error holding the errno
 * value. Opens, reads, writes, syncs, locks, renames and the like go through CallThroughHook,
 * which may fail them or shorten a write; fstat, stat, lstat and statvfs are made directly. Larger
 * operations are built from the small ones: WriteAll repeats WriteSome, ReadAllAt repeats
 * ReadSomeAt, and RemoveIfUnlocked opens, locks, checks and unlinks in that order. Nothing is
 * remembered between calls, and descriptors passed in stay open.
 */
#include "core/base/Posix.h"

#include "core/base/SystemCallHook.h"

#include <cstdio>
#include <cstring>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace ostrel::base::posix {

namespace {

// The pointer may lead into folder's own buffer, so it holds only while folder lives unchanged.
const char* OrWorkingFolder(const std::string& folder)
{
    return folder.empty() ? "." : folder.c_str();
}

using Site = SystemCallSite;

// The site only views bytes, so the caller's buffer has to outlive the call. CallThroughHook
// compares a wanted short write with this view's size.
Site Writing(int fd, std::string_view bytes)
{
    Site site = OnDescriptor(SystemCall::Write, fd);
    site.bytes = bytes;
    return site;
}

Site Truncating(int fd, off_t length)
{
    Site site = OnDescriptor(SystemCall::Truncate, fd);
    site.length = length;
    return site;
}

}

std::string SystemMessage(int number)
{
    // May stay unused: the text can also lie in static storage. The returned pointer is what
    // counts, and it is copied into the string before buffer goes away.
    char buffer[256];
    // The GNU strerror_r gives back where its text is.
    return ::strerror_r(number, buffer, sizeof buffer);
}

Error SystemError(const std::string& path, int number)
{
    return Error { path + ": " + SystemMessage(number), number };
}

Result<FileDescriptor> OpenFile(const std::string& path, int flags)
{
    Site site = OnPath((flags & O_CREAT) ? SystemCall::Create : SystemCall::Open, path);
    site.flags = flags;
    for (;;) {
        // Takes path itself and not the site's view of it, because open needs a terminating null.
        // The mode 0666 is ignored unless flags hold O_CREAT.
        const int fd = static_cast<int>(CallThroughHook(site, [&](const Site&) -> long {
            return ::open(path.c_str(), flags | O_CLOEXEC, 0666);
        }));
        if (fd >= 0)
            return FileDescriptor(fd);
        // A retry goes through the hook again, so it sees each attempt as a call of its own.
        if (errno != EINTR)
            return SystemError(path);
    }
}

Result<FileDescriptor> CreateNewFile(const std::string& path, int flags)
{
    // O_EXCL makes the check for an existing file and the creation one step, so of two programs
    // racing for a name only one gets it.
    return OpenFile(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW);
}

Result<FileDescriptor> OpenFolder(const std::string& folder)
{
    return OpenFile(OrWorkingFolder(folder), O_RDONLY | O_DIRECTORY);
}

Result<std::size_t> WriteSome(int fd, std::string_view bytes)
{
    for (;;) {
        // Writes the bytes of the site handed in, not the parameter, since the hook may have cut
        // them: with shortWrite 3 and 10 bytes, write is given 3.
        const ssize_t written = CallThroughHook(Writing(fd, bytes), [](const Site& site) -> long {
            return ::write(site.fd, site.bytes.data(), site.bytes.size());
        });
        // Zero counts as success only when nothing was asked for. Given back for a non-empty view,
        // it would keep WriteAll looping without progress.
        if (written > 0 || (written == 0 && bytes.empty()))
            return static_cast<std::size_t>(written);
        if (written == 0)
            return Error { "write: " + SystemMessage(EIO), EIO };
        if (errno != EINTR)
            return Error { "write: " + SystemMessage(errno), errno };
    }
}

Status WriteAll(int fd, std::string_view bytes)
{
    // Each pass drops what was taken: 10 bytes with 4 written leave 6. When a later pass fails,
    // the part already written stays in the file.
    while (!bytes.empty()) {
        const auto written = WriteSome(fd, bytes);
        if (!written)
            return written.GetError();
        bytes.remove_prefix(*written);
    }
    return {};
}

Result<std::size_t> ReadSome(int fd, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = CallThroughHook(OnDescriptor(SystemCall::Read, fd), [&](const Site&) -> long {
            return ::read(fd, buffer, size);
        });
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return Error { "read: " + SystemMessage(errno), errno };
    }
}

Result<std::size_t> ReadSomeAt(int fd, char* buffer, std::size_t size, off_t offset)
{
    for (;;) {
        // pread leaves the descriptor's own file position where it was, unlike the read in
        // ReadSome.
        const ssize_t got = CallThroughHook(OnDescriptor(SystemCall::Read, fd), [&](const Site&) -> long {
            return ::pread(fd, buffer, size, offset);
        });
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return Error { "read: " + SystemMessage(errno), errno };
    }
}

Result<std::string> ReadAllAt(int fd, off_t offset, std::size_t length)
{
    std::string bytes(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        auto got = ReadSomeAt(fd, bytes.data() + done, length - done, offset + static_cast<off_t>(done));
        if (!got)
            return got.GetError();
        // The file ended early. Asked for 10 bytes with 7 there, the first pass gives 7 and the
        // next 0, so the call fails and no partial string is returned.
        if (*got == 0)
            return Error { "read: " + SystemMessage(EIO), EIO };
        done += *got;
    }
    return bytes;
}

Status SyncFile(int fd)
{
    if (CallThroughHook(OnDescriptor(SystemCall::SyncFile, fd), [](const Site& site) -> long { return ::fsync(site.fd); }) != 0)
        return Error { "fsync: " + SystemMessage(errno), errno };
    return {};
}

Status SyncData(int fd)
{
    if (CallThroughHook(OnDescriptor(SystemCall::SyncData, fd), [](const Site& site) -> long { return ::fdatasync(site.fd); }) != 0)
        return Error { "fdatasync: " + SystemMessage(errno), errno };
    return {};
}

Status SyncFolder(const std::string& folder)
{
    // Opening the folder and syncing it are one call to whoever watches.
    const char* const path = OrWorkingFolder(folder);
    // O_DIRECTORY has open fail for a path that is no folder, and that failure is passed on as -1
    // just as a failed fsync is.
    if (CallThroughHook(OnPath(SystemCall::SyncFolder, path), [path](const Site&) -> long {
            const FileDescriptor directory(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            return directory ? ::fsync(directory.Get()) : -1;
        }) != 0)
        return SystemError(path);
    return {};
}

Status LockExclusive(int fd, LockWait wait)
{
    for (;;) {
        // The lock belongs to the open file description, so a second open of the same file
        // conflicts with it even within one process. It goes when the last descriptor for that
        // description is closed.
        const int operation = LOCK_EX | (wait == LockWait::DontWait ? LOCK_NB : 0);
        if (CallThroughHook(OnDescriptor(SystemCall::Lock, fd), [&](const Site&) -> long { return ::flock(fd, operation); }) == 0)
            return {};
        if (errno != EINTR)
            return Error { "flock: " + SystemMessage(errno), errno };
    }
}

Result<struct stat> StatusOf(int fd)
{
    struct stat status { };
    if (::fstat(fd, &status) != 0)
        return Error { "fstat: " + SystemMessage(errno), errno };
    return status;
}

Result<struct stat> StatusOf(const std::string& path, Links links)
{
    struct stat status { };
    if ((links == Links::Follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0)
        return SystemError(path);
    return status;
}

bool IsAtPath(int fd, const std::string& path)
{
    const auto opened = StatusOf(fd);
    const auto named = StatusOf(path, Links::DontFollow);
    // Inode numbers repeat across filesystems, so the device has to match as well. If either
    // status cannot be read, the answer is false.
    return opened && named && opened->st_ino == named->st_ino && opened->st_dev == named->st_dev;
}

Status Rename(const std::string& from, const std::string& to, ExistingTarget existing)
{
    const unsigned flags = existing == ExistingTarget::Replace ? 0u : RENAME_NOREPLACE;
    Site site = OnPath(SystemCall::Rename, from, to);
    site.flags = static_cast<int>(flags);
    if (CallThroughHook(site, [&](const Site&) -> long {
            return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
        }) == 0)
        return {};
    // Only EINVAL and ENOSYS, under Keep, lead on to the link; other errors, EEXIST among them,
    // end here.
    if (existing == ExistingTarget::Replace || (errno != EINVAL && errno != ENOSYS))
        return SystemError(to);
    // A filesystem without that kind of rename: a new link, then the old
    // name goes.
    if (CallThroughHook(OnPath(SystemCall::Link, from, to), [&](const Site&) -> long {
            // link fails with EEXIST when the new name is taken, so this way keeps an existing
            // file too.
            return ::link(from.c_str(), to.c_str());
        }) != 0)
        return SystemError(to);
    // Both names hold the whole file; the old one stays only when the
    // system refuses to remove it.
    [[maybe_unused]] const Status removed = Unlink(from);
    return {};
}

bool RemoveIfUnlocked(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting for a writer when path is a FIFO; the S_ISREG test
    // below then turns it away.
    auto file = OpenFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!file)
        return false;
    const auto opened = StatusOf(file->Get());
    if (!opened || !S_ISREG(opened->st_mode) || !LockExclusive(file->Get(), LockWait::DontWait))
        return false;
    // Checked after the lock is held, because the file may have been renamed or replaced between
    // the open and the lock, and Unlink goes by name, not by descriptor.
    return IsAtPath(file->Get(), path) && Unlink(path);
}

Status Unlink(const std::string& path)
{
    if (CallThroughHook(OnPath(SystemCall::Unlink, path), [&](const Site&) -> long { return ::unlink(path.c_str()); }) != 0)
        return SystemError(path);
    return {};
}

Status Truncate(int fd, off_t length)
{
    for (;;) {
        // Extending a file makes the added part read as zero bytes.
        if (CallThroughHook(Truncating(fd, length), [&](const Site&) -> long {
                return ::ftruncate(fd, length);
            }) == 0)
            return {};
        if (errno != EINTR)
            return Error { "ftruncate: " + SystemMessage(errno), errno };
    }
}

Status ChangeOwner(int fd, uid_t owner, gid_t group)
{
    // An owner or group of -1 leaves that one as it is.
    if (CallThroughHook(OnDescriptor(SystemCall::Attributes, fd), [&](const Site&) -> long { return ::fchown(fd, owner, group); }) != 0)
        return Error { "fchown: " + SystemMessage(errno), errno };
    return {};
}

Status ChangeMode(int fd, mode_t mode)
{
    if (CallThroughHook(OnDescriptor(SystemCall::Attributes, fd), [&](const Site&) -> long { return ::fchmod(fd, mode); }) != 0)
        return Error { "fchmod: " + SystemMessage(errno), errno };
    return {};
}

Result<std::uintmax_t> FreeSpace(const std::string& folder)
{
    struct statvfs disk { };
    if (::statvfs(OrWorkingFolder(folder), &disk) != 0)
        return SystemError(OrWorkingFolder(folder));
    // f_bavail counts units of f_frsize: 1000 units of 4096 make 4096000 bytes. The cast comes
    // first so that the product is formed in the wide type.
    return static_cast<std::uintmax_t>(disk.f_bavail) * disk.f_frsize;
}

}
