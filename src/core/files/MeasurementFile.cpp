#include "core/files/MeasurementFile.h"

#include "core/base/Failure.h"
#include "core/base/Posix.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ostrel::files {

namespace {

using base::FileDescriptor;
namespace posix = base::posix;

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
// file; the first step that failed.
base::Status WriteAndSync(int fd, const ByteSource& bytes, bool regularFile)
{
    base::Status written;
    if (bytes.forEachPiece) {
        bytes.forEachPiece([&](std::string_view piece) {
            if (written)
                written = posix::WriteAll(fd, piece);
        });
    }
    OSTREL_TRY(written);
    if (regularFile)
        OSTREL_TRY(posix::SyncFile(fd));
    return {};
}

// Closes a file written to; a close that fails says the bytes may not all be
// on the disk.
base::Status CloseWritten(FileDescriptor& file)
{
    if (const int error = file.Close())
        return base::Error { posix::SystemMessage(error), error };
    return {};
}

// Overwrites an existing file: truncated, written, flushed.
void WriteInPlace(const std::string& fileName, const std::string& target, const ByteSource& bytes, bool regularFile)
{
    auto opened = posix::OpenFile(target, O_WRONLY | O_NOCTTY | (regularFile ? 0 : O_TRUNC));
    if (!opened)
        ThrowCannotCreate(fileName);
    FileDescriptor file = std::move(opened.Value());
    if (regularFile) {
        const auto status = posix::StatusOf(file.Get());
        if (!status || !S_ISREG(status->st_mode) || !posix::Truncate(file.Get(), 0))
            ThrowCannotCreate(fileName);
    }
    const base::Status written = WriteAndSync(file.Get(), bytes, regularFile);
    if (!CloseWritten(file) || !written)
        throw base::Failure(std::string(kStreamWriteError));
}

// Creates the target, which did not exist; a failed write removes it again.
void CreateAndWrite(const std::string& fileName, const std::string& target, const ByteSource& bytes)
{
    auto created = posix::CreateNewFile(target);
    if (!created)
        ThrowCannotCreate(fileName);
    FileDescriptor file = std::move(created.Value());
    const base::Status written = WriteAndSync(file.Get(), bytes, true);
    if (!CloseWritten(file) || !written) {
        [[maybe_unused]] const base::Status removed = posix::Unlink(target);
        throw base::Failure(std::string(kStreamWriteError));
    }
    // The file is whole on the disk; its name is too once the folder is.
    if (!posix::SyncFolder(FolderOf(target)))
        throw base::Failure(std::string(kStreamWriteError));
}

enum class AsideResult {
    Written,
    // Writing aside cannot keep the target what it is; nothing changed.
    NotPossible,
    // Writing the new copy failed (writeFailure tells why); nothing changed.
    WriteFailed,
    // The new copy took the file's name, but the folder could not be synced:
    // a crash may yet bring back the earlier file.
    NameNotSynced,
};

AsideResult WriteAsideAndRename(const std::string& target, const std::string& folder, const struct stat* existing,
    const ByteSource& bytes, base::Error& writeFailure)
{
    const std::string temporary = SaveTemporaryName(folder);
    auto created = posix::CreateNewFile(temporary);
    if (!created)
        return AsideResult::NotPossible;
    FileDescriptor file = std::move(created.Value());
    // Locked while it is written, so that no other save takes it for one
    // left behind; and still the file at that name once locked.
    auto abandon = [&](AsideResult result) {
        file.Reset();
        [[maybe_unused]] const base::Status removed = posix::Unlink(temporary);
        return result;
    };
    if (!posix::LockExclusive(file.Get(), posix::LockWait::Wait))
        return abandon(AsideResult::NotPossible);
    if (!posix::IsAtPath(file.Get(), temporary))
        return AsideResult::NotPossible;
    if (existing) {
        // The new file must be what the old one was: owner, group, mode.
        [[maybe_unused]] const base::Status owned = posix::ChangeOwner(file.Get(), existing->st_uid, existing->st_gid);
        [[maybe_unused]] const base::Status moded = posix::ChangeMode(file.Get(), existing->st_mode & 07777);
        const auto made = posix::StatusOf(file.Get());
        if (!made || made->st_uid != existing->st_uid || made->st_gid != existing->st_gid
            || (made->st_mode & 07777) != (existing->st_mode & 07777))
            return abandon(AsideResult::NotPossible);
    }
    if (auto written = WriteAndSync(file.Get(), bytes, true); !written) {
        writeFailure = written.GetError();
        return abandon(AsideResult::WriteFailed);
    }
    if (auto closed = CloseWritten(file); !closed) {
        writeFailure = closed.GetError();
        [[maybe_unused]] const base::Status removed = posix::Unlink(temporary);
        return AsideResult::WriteFailed;
    }
    if (!posix::Rename(temporary, target, posix::ExistingTarget::Replace)) {
        [[maybe_unused]] const base::Status removed = posix::Unlink(temporary);
        return AsideResult::NotPossible;
    }
    // The file is whole on the disk; its name is too once the folder is.
    if (!posix::SyncFolder(folder))
        return AsideResult::NameNotSynced;
    return AsideResult::Written;
}

// Whether the disk has room for size bytes once the existing file's own
// blocks are given back, as they are when it is overwritten in place.
bool FitsInPlace(const std::string& folder, const struct stat& existing, std::size_t size)
{
    const auto free = posix::FreeSpace(folder);
    if (!free)
        return true;
    const std::uintmax_t held = static_cast<std::uintmax_t>(existing.st_blocks) * 512u;
    return size <= *free + held;
}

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
        // Only a plain file that no running save holds locked; never what a
        // link leads to.
        posix::RemoveIfUnlocked(base + "/" + name);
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
        base::Error failure;
        switch (WriteAsideAndRename(target, folder, exists ? &existing : nullptr, bytes, failure)) {
        case AsideResult::Written:
            return;
        case AsideResult::NameNotSynced:
            throw base::Failure(std::string(kStreamWriteError));
        case AsideResult::WriteFailed:
            // Only a disk without room for both copies lets the overwrite in
            // place succeed where the copy failed.
            if (!exists || (failure.number != ENOSPC && failure.number != EDQUOT) || !FitsInPlace(folder, existing, bytes.size))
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

namespace {

// Makes room in out for more bytes, at least doubling its room as a string
// does, but never beyond limit (where a string's own growth could take
// twice the memory the text may ever need).
void MakeRoom(std::string& out, std::size_t more, std::size_t limit)
{
    if (out.size() + more <= out.capacity())
        return;
    std::string bigger;
    bigger.reserve(std::max(out.size() + more, std::min(limit, 2 * out.capacity())));
    bigger.append(out);
    out.swap(bigger);
}

}

bool AppendNormalized(std::string& out, std::string_view bytes, bool& pendingCarriageReturn, bool& sawNul, std::size_t capacity)
{
    // The text grows to capacity and a line break at most.
    const std::size_t limit = capacity > SIZE_MAX - 4 ? SIZE_MAX : capacity + 4;
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n && !sawNul) {
        if (pendingCarriageReturn) {
            MakeRoom(out, 2, limit);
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
        // Refused before it is taken: the text never grows much beyond
        // capacity.
        if (out.size() + (runEnd - i) > capacity)
            return false;
        MakeRoom(out, runEnd - i, limit);
        out.append(bytes.data() + i, runEnd - i);
        i = runEnd;
        if (i < n) {
            const char c = bytes[i++];
            if (c == '\0') {
                sawNul = true;
            } else if (c == '\r') {
                pendingCarriageReturn = true;
            } else {
                MakeRoom(out, 2, limit);
                out += "\r\n";
            }
        }
        if (out.size() > capacity)
            return false;
    }
    if (sawNul && pendingCarriageReturn) {
        MakeRoom(out, 2, limit);
        out += "\r\n";
        pendingCarriageReturn = false;
    }
    return out.size() <= capacity;
}

std::string ReadMeasurementText(const std::string& fileName, std::size_t capacity)
{
    auto opened = posix::OpenFile(fileName, O_RDONLY | O_NONBLOCK);
    const auto status = opened ? posix::StatusOf(opened->Get()) : opened.GetError();
    if (!status || !S_ISREG(status->st_mode))
        throw base::Failure(base::FormatMessage(kCannotOpenFile, fileName));
    const FileDescriptor file = std::move(opened.Value());

    std::string text;
    if (status->st_size > 0)
        text.reserve(std::min<std::size_t>(static_cast<std::size_t>(status->st_size), capacity));
    // A mebibyte a read, less for a smaller file: a byte more than its size
    // reads it and finds its end.
    std::vector<char> chunk(std::clamp<std::size_t>(static_cast<std::size_t>(std::max<off_t>(status->st_size, 0)) + 1, 512, 1 << 20));
    bool pendingCarriageReturn = false;
    bool sawNul = false;
    while (!sawNul) {
        const auto got = posix::ReadSome(file.Get(), chunk.data(), chunk.size());
        if (!got)
            throw base::Failure(std::string(kStreamReadError));
        if (*got == 0)
            break;
        if (!AppendNormalized(text, std::string_view(chunk.data(), *got), pendingCarriageReturn, sawNul, capacity))
            throw base::Failure(std::string(kTextExceedsCapacity));
    }
    if (pendingCarriageReturn) {
        MakeRoom(text, 2, capacity + 2);
        text += "\r\n";
    }
    if (text.size() > capacity)
        throw base::Failure(std::string(kTextExceedsCapacity));
    return text;
}

}
