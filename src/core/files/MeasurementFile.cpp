#include "core/files/MeasurementFile.h"

#include "core/base/Failure.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace ostrel::files {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return m_fd; }
    // Closes now and tells whether the close succeeded.
    bool Close()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd { -1 };
};

[[noreturn]] void ThrowCannotCreate(const std::string& fileName)
{
    throw base::Failure(base::FormatMessage(kCannotCreateFile, fileName));
}

std::string FolderOf(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Follows a symbolic link so that writing replaces the file it points to and
// the link stays.
std::string ResolveTarget(const std::string& fileName)
{
    struct stat linkStatus { };
    if (::lstat(fileName.c_str(), &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode)) {
        if (char* real = ::realpath(fileName.c_str(), nullptr)) {
            std::string resolved(real);
            std::free(real);
            return resolved;
        }
    }
    return fileName;
}


constexpr std::string_view kTemporaryPrefix = ".ostrel-save-";
constexpr std::string_view kTemporarySuffix = ".tmp";

// Writes every piece of bytes to fd, then flushes it to disk where it is a
// file; 0 or the error number of the first step that failed.
int WriteAndSync(int fd, const ByteSource& bytes, bool regularFile)
{
    int error = 0;
    if (bytes.forEachPiece) {
        bytes.forEachPiece([&](std::string_view piece) {
            if (error == 0 && !WriteAll(fd, piece))
                error = errno != 0 ? errno : EIO;
        });
    }
    if (error == 0 && regularFile && ::fsync(fd) != 0)
        error = errno;
    return error;
}

void SyncFolder(const std::string& folder)
{
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() >= 0)
        ::fsync(directory.Get());
}

// Overwrites an existing file: truncated, written, flushed.
void WriteInPlace(const std::string& fileName, const std::string& target, const ByteSource& bytes, bool regularFile)
{
    FileDescriptor file(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (regularFile ? 0 : O_TRUNC)));
    if (file.Get() < 0)
        ThrowCannotCreate(fileName);
    struct stat opened { };
    if (regularFile && (::fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)))
        ThrowCannotCreate(fileName);
    if (regularFile && ::ftruncate(file.Get(), 0) != 0)
        ThrowCannotCreate(fileName);
    const int error = WriteAndSync(file.Get(), bytes, regularFile);
    if (!file.Close() || error != 0)
        throw base::Failure(std::string(kStreamWriteError));
}

// Creates the target, which did not exist; a failed write removes it again.
void CreateAndWrite(const std::string& fileName, const std::string& target, const ByteSource& bytes)
{
    FileDescriptor file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.Get() < 0)
        ThrowCannotCreate(fileName);
    const int error = WriteAndSync(file.Get(), bytes, true);
    if (!file.Close() || error != 0) {
        ::unlink(target.c_str());
        throw base::Failure(std::string(kStreamWriteError));
    }
    SyncFolder(FolderOf(target));
}

enum class AsideResult {
    Written,
    // Writing aside cannot keep the target what it is; nothing changed.
    NotPossible,
    // Writing the new copy failed with the error number kept; nothing changed.
    WriteFailed,
};

AsideResult WriteAsideAndRename(const std::string& target, const std::string& folder, const struct stat* existing,
    const ByteSource& bytes, int& writeError)
{
    const std::string temporary = SaveTemporaryName(folder);
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.Get() < 0)
        return AsideResult::NotPossible;
    // Locked while it is written, so that no other save takes it for one
    // left behind; and still the file at that name once locked.
    struct stat opened { };
    struct stat named { };
    if (::flock(file.Get(), LOCK_EX) != 0 || ::fstat(file.Get(), &opened) != 0
        || ::lstat(temporary.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)
        return AsideResult::NotPossible;
    auto abandon = [&](AsideResult result) {
        file.Close();
        ::unlink(temporary.c_str());
        return result;
    };
    if (existing) {
        // The new file must be what the old one was: owner, group, mode.
        [[maybe_unused]] int ignored = ::fchown(file.Get(), existing->st_uid, existing->st_gid);
        ::fchmod(file.Get(), existing->st_mode & 07777);
        if (::fstat(file.Get(), &opened) != 0 || opened.st_uid != existing->st_uid || opened.st_gid != existing->st_gid
            || (opened.st_mode & 07777) != (existing->st_mode & 07777))
            return abandon(AsideResult::NotPossible);
    }
    writeError = WriteAndSync(file.Get(), bytes, true);
    if (writeError != 0)
        return abandon(AsideResult::WriteFailed);
    if (!file.Close()) {
        writeError = errno;
        ::unlink(temporary.c_str());
        return AsideResult::WriteFailed;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return AsideResult::NotPossible;
    }
    SyncFolder(folder);
    return AsideResult::Written;
}

// Whether the disk has room for size bytes once the existing file's own
// blocks are given back, as they are when it is overwritten in place.
bool FitsInPlace(const std::string& folder, const struct stat& existing, std::size_t size)
{
    struct statvfs disk { };
    if (::statvfs(folder.c_str(), &disk) != 0)
        return true;
    const unsigned long long free = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
    const unsigned long long held = static_cast<unsigned long long>(existing.st_blocks) * 512u;
    return size <= free + held;
}

}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string SaveTemporaryName(const std::string& folder)
{
    std::string name = folder;
    if (!name.empty() && name.back() != '/')
        name += '/';
    name += kTemporaryPrefix;
    name += std::to_string(::getpid());
    name += kTemporarySuffix;
    return name;
}

void RemoveAbandonedTemporaries(const std::string& folder)
{
    const std::string base = folder.empty() ? "." : folder;
    DIR* directory = ::opendir(base.c_str());
    if (!directory)
        return;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(directory)) {
        const std::string_view name(entry->d_name);
        if (name.size() > kTemporaryPrefix.size() + kTemporarySuffix.size() && name.starts_with(kTemporaryPrefix)
            && name.ends_with(kTemporarySuffix))
            names.emplace_back(name);
    }
    ::closedir(directory);
    for (const std::string& name : names) {
        const std::string path = base + "/" + name;
        // Only a plain file that no running save holds locked; never what a
        // link leads to.
        FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened { };
        struct stat named { };
        if (file.Get() < 0 || ::fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)
            || ::flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
            ::unlink(path.c_str());
    }
}

void WriteFileReplacing(const std::string& fileName, std::string_view bytes)
{
    WriteFileReplacing(fileName, ByteSource { bytes.size(), [bytes](const auto& visit) { visit(bytes); } });
}

void WriteFileReplacing(const std::string& fileName, const ByteSource& bytes)
{
    if (fileName.empty())
        ThrowCannotCreate(fileName);
    const std::string target = ResolveTarget(fileName);

    struct stat existing { };
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists) {
        if (S_ISDIR(existing.st_mode))
            ThrowCannotCreate(fileName);
        if (!S_ISREG(existing.st_mode)) {
            // A device or a pipe is written to, never replaced.
            WriteInPlace(fileName, target, bytes, false);
            return;
        }
        // A file the user may not write to stays as it is.
        if (::access(target.c_str(), W_OK) != 0)
            ThrowCannotCreate(fileName);
    }

    const std::string folder = FolderOf(target);
    RemoveAbandonedTemporaries(folder);
    // A second name for the file would be split from it by a rename.
    if (!exists || existing.st_nlink == 1) {
        int error = 0;
        switch (WriteAsideAndRename(target, folder, exists ? &existing : nullptr, bytes, error)) {
        case AsideResult::Written:
            return;
        case AsideResult::WriteFailed:
            // Only a disk without room for both copies lets the overwrite in
            // place succeed where the copy failed.
            if (!exists || (error != ENOSPC && error != EDQUOT) || !FitsInPlace(folder, existing, bytes.size))
                throw base::Failure(std::string(kStreamWriteError));
            break;
        case AsideResult::NotPossible:
            break;
        }
    }
    if (exists)
        WriteInPlace(fileName, target, bytes, true);
    else
        CreateAndWrite(fileName, target, bytes);
}

void WriteLogToFile(const base::LineList& log, const std::string& fileName)
{
    WriteFileReplacing(fileName, ByteSource { log.ByteCount(), [&log](const auto& visit) { log.ForEachPiece(visit); } });
}

bool AppendNormalized(std::string& out, std::string_view bytes, bool& pendingCarriageReturn, bool& sawNul, std::size_t capacity)
{
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n && !sawNul) {
        if (pendingCarriageReturn) {
            out += "\r\n";
            pendingCarriageReturn = false;
            if (bytes[i] == '\n') {
                ++i;
                continue;
            }
        }
        // A run of ordinary bytes goes across in one piece.
        std::size_t runEnd = i;
        while (runEnd < n && bytes[runEnd] != '\r' && bytes[runEnd] != '\n' && bytes[runEnd] != '\0')
            ++runEnd;
        out.append(bytes.data() + i, runEnd - i);
        i = runEnd;
        if (i < n) {
            const char c = bytes[i++];
            if (c == '\0')
                sawNul = true;
            else if (c == '\r')
                pendingCarriageReturn = true;
            else
                out += "\r\n";
        }
        if (out.size() > capacity)
            return false;
    }
    if (sawNul && pendingCarriageReturn) {
        out += "\r\n";
        pendingCarriageReturn = false;
    }
    return out.size() <= capacity;
}

std::string ReadMeasurementText(const std::string& fileName, std::size_t capacity)
{
    FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status { };
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw base::Failure(base::FormatMessage(kCannotOpenFile, fileName));

    std::string text;
    if (status.st_size > 0)
        text.reserve(std::min<std::size_t>(static_cast<std::size_t>(status.st_size), capacity));
    std::vector<char> chunk(1 << 20);
    bool pendingCarriageReturn = false;
    bool sawNul = false;
    while (!sawNul) {
        ssize_t got = ::read(file.Get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw base::Failure(std::string(kStreamReadError));
        }
        if (got == 0)
            break;
        if (!AppendNormalized(text, std::string_view(chunk.data(), static_cast<std::size_t>(got)), pendingCarriageReturn, sawNul, capacity))
            throw base::Failure(std::string(kTextExceedsCapacity));
    }
    if (pendingCarriageReturn)
        text += "\r\n";
    if (text.size() > capacity)
        throw base::Failure(std::string(kTextExceedsCapacity));
    return text;
}

}
