/*
 * Writes and reads measurement text with system calls, turning failures into app::Failure. Saving
 * resolves links, then either writes straight into a device or pipe or builds a temporary file
 * beside the target and renames it into place. Loading reads a regular file in chunks and passes
 * each through AppendNormalized, whose two flags carry a split line break and the end of the text
 * from one chunk to the next.
 */
#include "files/MeasurementFile.h"

#include "app/Failure.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ostrel::files {

namespace {

// Owns one descriptor and closes it on the way out, exceptions included. Copying is deleted
// because two owners would close the same number twice.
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
        // Forgotten before the close, so the destructor can't close the number again after another
        // open has received it, even if this close fails.
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd { -1 };
};

[[noreturn]] void ThrowCannotCreate(const std::string& fileName)
{
    throw app::Failure(app::FormatMessage(kCannotCreateFile, fileName));
}

std::string FolderOf(const std::string& path)
{
    // a.vib gives a dot, /a.vib gives / and /data/a.vib gives /data.
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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


// Writes into an existing file that is not a regular file (a device, a
// pipe), where replacing it by a new file would be wrong.
void WriteInPlace(const std::string& fileName, std::string_view bytes)
{
    FileDescriptor file(::open(fileName.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (file.Get() < 0)
        ThrowCannotCreate(fileName);
    if (!WriteAll(file.Get(), bytes) || !file.Close())
        throw app::Failure(std::string(kStreamWriteError));
}

// Shared by all threads; together with the process id it keeps the names of simultaneous saves
// apart.
std::atomic<unsigned> s_temporaryCounter { 0 };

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
        // After a short write of 4 out of 10 bytes, the next pass offers the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void WriteFileReplacing(const std::string& fileName, std::string_view bytes)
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
            WriteInPlace(target, bytes);
            return;
        }
        // A file the user may not write to stays as it is.
        if (::access(target.c_str(), W_OK) != 0)
            ThrowCannotCreate(fileName);
    }

    const std::string folder = FolderOf(target);
    std::string temporary;
    int fd = -1;
    // O_EXCL refuses a name already in use, and that failure alone is worth another number; a
    // missing folder, for example, ends the loop at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = folder + "/." + BaseNameOf(target) + "." + std::to_string(::getpid()) + "."
            + std::to_string(s_temporaryCounter.fetch_add(1)) + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        ThrowCannotCreate(fileName);
    FileDescriptor file(fd);
    // The owner goes first because changing it can clear the set-user-ID and set-group-ID bits,
    // which the mode call then sets again.
    if (exists) {
        // Keep the replaced file's owner and permissions where we may.
        [[maybe_unused]] int ignored = ::fchown(fd, existing.st_uid, existing.st_gid);
        ::fchmod(fd, existing.st_mode & 07777);
    }

    // Flushed before the rename: otherwise a crash could leave the target's name on incomplete
    // data.
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // Close comes first in the test so that the descriptor is closed even when writing failed.
    if (!file.Close() || !written) {
        ::unlink(temporary.c_str());
        throw app::Failure(std::string(kStreamWriteError));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        ThrowCannotCreate(fileName);
    }
    // Make the rename itself durable.
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() >= 0)
        ::fsync(directory.Get());
}

void WriteLogToFile(const app::LineList& log, const std::string& fileName)
{
    WriteFileReplacing(fileName, log.Text());
}

bool AppendNormalized(std::string& out, std::string_view bytes, bool& pendingCarriageReturn, bool& sawNul, std::size_t capacity)
{
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n && !sawNul) {
        // A CR is held back until the next byte shows whether an LF belongs to it. CR at the end
        // of one chunk and LF at the start of the next thus give one line break, while CR CR LF
        // gives two.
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
        // Checked after each run, so out may already exceed capacity when false is returned.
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
    // O_NONBLOCK keeps the open from waiting for a writer on a pipe, which the regular-file test
    // then rejects.
    FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status { };
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw app::Failure(app::FormatMessage(kCannotOpenFile, fileName));

    std::string text;
    // An estimate: lone CRs or LFs grow to two bytes, and a NUL byte ends the text early.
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
            throw app::Failure(std::string(kStreamReadError));
        }
        if (got == 0)
            break;
        if (!AppendNormalized(text, std::string_view(chunk.data(), static_cast<std::size_t>(got)), pendingCarriageReturn, sawNul, capacity))
            throw app::Failure(std::string(kTextExceedsCapacity));
    }
    // A CR as the file's last byte is still waiting for its partner; the two added bytes need a
    // capacity test of their own.
    if (pendingCarriageReturn)
        text += "\r\n";
    if (text.size() > capacity)
        throw app::Failure(std::string(kTextExceedsCapacity));
    return text;
}

}
