#pragma once

#include "core/base/FileDescriptor.h"
#include "core/base/Result.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

// The system calls the core makes on files, each in one place: descriptors
// opened close-on-exec, interrupted calls taken up again, short writes
// finished, and every failure an Error that keeps the system's error number.
// An Error's message names the call's object and the system's reason
// ("/data/x.vib: No such file or directory"); callers that show the user a
// message of their own replace it.
namespace ostrel::base::posix {

// The system's words for an error number ("No space left on device").
std::string SystemMessage(int number);
// An Error about path, with the system's words for number.
Error SystemError(const std::string& path, int number = errno);

// Opens path with flags; O_CLOEXEC is always added. With O_CREAT a new file
// gets mode 0666 less the umask.
Result<FileDescriptor> OpenFile(const std::string& path, int flags);
// Makes a new file at path and opens it with flags (O_WRONLY, O_RDWR, with
// O_APPEND...): never over an existing file (EEXIST), never through a link
// (EEXIST or ELOOP).
Result<FileDescriptor> CreateNewFile(const std::string& path, int flags = O_WRONLY);
// A folder opened for syncing ("" is the working folder).
Result<FileDescriptor> OpenFolder(const std::string& folder);

// Writes what the file takes of bytes now, at least one byte (a write the
// system could not start at all is EIO); taken up again after
// interruptions.
Result<std::size_t> WriteSome(int fd, std::string_view bytes);
// Writes all of bytes, going on after interruptions and short writes.
Status WriteAll(int fd, std::string_view bytes);
// Reads what is there, up to size bytes; 0 at the end of the file. Taken up
// again after interruptions.
Result<std::size_t> ReadSome(int fd, char* buffer, std::size_t size);
Result<std::size_t> ReadSomeAt(int fd, char* buffer, std::size_t size, off_t offset);
// All length bytes from offset; EIO when the file ends sooner.
Result<std::string> ReadAllAt(int fd, off_t offset, std::size_t length);

// Flushes a file's bytes and metadata to the disk.
Status SyncFile(int fd);
// Flushes a file's bytes, and only the metadata needed to read them back.
Status SyncData(int fd);
// Flushes a folder's entries (a file made, renamed or removed in it) to
// the disk ("" is the working folder).
Status SyncFolder(const std::string& folder);

enum class LockWait {
    // Waits while another holds the lock.
    Wait,
    // Fails at once (EWOULDBLOCK) while another holds the lock.
    DontWait,
};
// Takes the exclusive flock on an open file.
Status LockExclusive(int fd, LockWait wait);

// The status of an open file.
Result<struct stat> StatusOf(int fd);
enum class Links {
    Follow,
    // The link itself, never what it leads to.
    DontFollow,
};
// The status of what is at path.
Result<struct stat> StatusOf(const std::string& path, Links links);
// Whether the file open as fd is the one at path now (not renamed away or
// replaced meanwhile); a link at path never is.
bool IsAtPath(int fd, const std::string& path);

enum class ExistingTarget {
    // An existing file at the new name is replaced, at once.
    Replace,
    // An existing file at the new name stays, and the rename fails with
    // EEXIST.
    Keep,
};
// Gives a file a new name in the same filesystem.
Status Rename(const std::string& from, const std::string& to, ExistingTarget existing);

// Removes the name path (a file, or a link itself).
Status Unlink(const std::string& path);

// Cuts or extends an open file to length bytes.
Status Truncate(int fd, off_t length);

// Gives an open file an owner and group, or a mode.
Status ChangeOwner(int fd, uid_t owner, gid_t group);
Status ChangeMode(int fd, mode_t mode);

// Removes a plain file that no running program holds locked (flock); never
// what a link leads to. Says whether it removed it.
bool RemoveIfUnlocked(const std::string& path);

// Bytes free for unprivileged use on the filesystem that holds folder.
Result<std::uintmax_t> FreeSpace(const std::string& folder);

}
