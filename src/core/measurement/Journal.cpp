#include "core/measurement/Journal.h"

#include "core/files/MeasurementFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::measurement {

namespace {

std::string Join(const std::string& folder, std::string_view name)
{
    if (folder.empty() || folder == ".")
        return std::string(name);
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    path += name;
    return path;
}

std::string JournalName(int attempt)
{
    std::string name(kJournalStem);
    if (attempt > 1)
        name += "-" + std::to_string(attempt);
    name += kJournalExtension;
    return name;
}

bool IsJournalName(std::string_view name)
{
    if (!name.starts_with(kJournalStem) || !name.ends_with(kJournalExtension))
        return false;
    std::string_view middle = name.substr(kJournalStem.size(), name.size() - kJournalStem.size() - kJournalExtension.size());
    if (middle.empty())
        return true;
    if (middle.front() != '-' || middle.size() == 1)
        return false;
    for (char c : middle.substr(1))
        if (c < '0' || c > '9')
            return false;
    return true;
}

// ".ostrel-vibrations.<process>.new": a journal not yet under its name.
bool IsUnfinishedJournalName(std::string_view name)
{
    const std::string prefix = "." + std::string(kJournalStem) + ".";
    if (!name.starts_with(prefix) || !name.ends_with(".new") || name.size() <= prefix.size() + 4)
        return false;
    for (char c : name.substr(prefix.size(), name.size() - prefix.size() - 4))
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Removes a plain file that no running program holds locked; never what a
// link leads to.
void RemoveIfAbandoned(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened { };
    struct stat named { };
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
        && ::lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
        ::unlink(path.c_str());
    ::close(fd);
}

void SyncFolder(const std::string& folder)
{
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Renames without ever replacing an existing file.
bool RenameNoReplace(const std::string& from, const std::string& to, int& error)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    error = errno;
    if (error != EINVAL && error != ENOSYS)
        return false;
    // A filesystem without that kind of rename: a new link, then the old
    // name goes.
    if (::link(from.c_str(), to.c_str()) != 0) {
        error = errno;
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

struct JournalScan {
    // Up to the last CR LF.
    off_t wholeLines { 0 };
    bool hasNul { false };
};

std::optional<JournalScan> ScanJournal(int fd)
{
    std::vector<char> buffer(1 << 20);
    JournalScan scan;
    off_t offset = 0;
    bool carriageReturn = false;
    for (;;) {
        ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            return scan;
        for (ssize_t i = 0; i < got; ++i) {
            const char c = buffer[static_cast<std::size_t>(i)];
            scan.hasNul |= c == '\0';
            if (c == '\n' && carriageReturn)
                scan.wholeLines = offset + i + 1;
            carriageReturn = c == '\r';
        }
        offset += got;
    }
}

// The whole lines of the journal's first length bytes that hold no NUL byte
// (the system's blocks never written before a power cut read as NULs).
std::optional<std::string> CleanLines(int fd, off_t length)
{
    std::string text(static_cast<std::size_t>(length), '\0');
    off_t offset = 0;
    while (offset < length) {
        ssize_t got = ::pread(fd, text.data() + offset, static_cast<std::size_t>(length - offset), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        offset += got;
    }
    std::string clean;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            break;
        std::string_view line(text.data() + start, end - start);
        if (line.find('\0') == std::string_view::npos) {
            clean.append(line);
            clean += "\r\n";
        }
        start = end + 2;
    }
    return clean;
}


// Lines end with CR LF; a lone CR or LF is part of its line.
std::size_t CountLines(std::string_view text)
{
    std::size_t lines = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2))
        ++lines;
    return lines;
}

std::size_t CountLines(int fd, off_t length)
{
    std::vector<char> buffer(1 << 20);
    std::size_t lines = 0;
    off_t offset = 0;
    bool carriageReturn = false;
    while (offset < length) {
        ssize_t got = ::pread(fd, buffer.data(), std::min<off_t>(static_cast<off_t>(buffer.size()), length - offset), offset);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t i = 0; i < got; ++i) {
            const char c = buffer[static_cast<std::size_t>(i)];
            lines += c == '\n' && carriageReturn;
            carriageReturn = c == '\r';
        }
        offset += got;
    }
    return lines;
}

// Recovers the journal at journalPath, open as fd and locked by the caller.
Recovery RecoverOpen(int fd, const std::string& journalPath, const std::string& folder)
{
    Recovery recovery;
    recovery.journal = journalPath;
    struct stat status { };
    const auto scan = ::fstat(fd, &status) == 0 ? ScanJournal(fd) : std::nullopt;
    if (!scan) {
        recovery.error = "Stream read error (" + journalPath + ")";
        return recovery;
    }

    // Usually the journal itself becomes the file, cut after its last whole
    // line. With NUL bytes in it the clean lines go to a new file instead.
    std::string source = journalPath;
    std::string cleanFile;
    if (scan->hasNul) {
        const auto clean = CleanLines(fd, scan->wholeLines);
        if (!clean) {
            recovery.error = "Stream read error (" + journalPath + ")";
            return recovery;
        }
        if (!clean->empty()) {
            cleanFile = journalPath + ".clean";
            // A plain file at that name is what an earlier recovery of this
            // journal, killed midway, left: the caller holds the journal's
            // lock, so no other one runs. Anything else there stays, and the
            // copy is made anew or not at all.
            struct stat stale { };
            if (::lstat(cleanFile.c_str(), &stale) == 0 && S_ISREG(stale.st_mode) && stale.st_nlink == 1)
                ::unlink(cleanFile.c_str());
            int out = ::open(cleanFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (out < 0) {
                recovery.error = "Cannot create file " + cleanFile;
                return recovery;
            }
            const bool written = files::WriteAll(out, *clean) && ::fsync(out) == 0;
            ::close(out);
            if (!written) {
                ::unlink(cleanFile.c_str());
                recovery.error = "Stream write error (" + cleanFile + ")";
                return recovery;
            }
            source = cleanFile;
            recovery.lines = CountLines(*clean);
        }
    } else if (scan->wholeLines > 0) {
        if (scan->wholeLines != status.st_size && ::ftruncate(fd, scan->wholeLines) != 0) {
            recovery.error = "Stream write error (" + journalPath + ")";
            return recovery;
        }
        ::fsync(fd);
        recovery.lines = CountLines(fd, scan->wholeLines);
    }

    if (recovery.lines == 0) {
        if (::unlink(journalPath.c_str()) == 0)
            recovery.outcome = Recovery::Outcome::Removed;
        else
            recovery.error = "Cannot remove file " + journalPath;
        return recovery;
    }
    int error = 0;
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const std::string file = Join(folder, RecoveredFileName(status.st_mtim.tv_sec, attempt));
        if (RenameNoReplace(source, file, error)) {
            if (!cleanFile.empty())
                ::unlink(journalPath.c_str());
            recovery.outcome = Recovery::Outcome::Recovered;
            recovery.file = file;
            SyncFolder(folder);
            return recovery;
        }
        if (error != EEXIST)
            break;
    }
    if (!cleanFile.empty())
        ::unlink(cleanFile.c_str());
    recovery.lines = 0;
    recovery.error = "Cannot create file " + Join(folder, RecoveredFileName(status.st_mtim.tv_sec, 1));
    return recovery;
}

}

std::string RecoveredFileName(std::time_t lastWritten, int attempt)
{
    std::tm local { };
    ::localtime_r(&lastWritten, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string name = "V_gendannet_";
    name += stamp;
    if (attempt > 1)
        name += "_" + std::to_string(attempt);
    name += ".vib";
    return name;
}

Journal::Journal(std::string folder, JournalSync sync)
    : m_folder(std::move(folder))
    , m_sync(sync)
{
}

Journal::~Journal()
{
    Flush();
    CloseFile();
}

std::optional<std::string> Journal::Open()
{
    CloseFile();
    m_pending.clear();
    m_lineOpen = false;
    const std::string firstName = Join(m_folder, JournalName(1));
    auto fail = [&](const std::string& message) {
        m_problem = message;
        return m_problem;
    };

    // The file is made and locked under a name of its own first, so that no
    // other program takes it for a journal left behind before it is locked.
    // It is made anew, never through a link or over another file.
    const std::string temporary = TemporaryPath();
    m_recordedBytes = 0;
    m_savedBytes = 0;
    int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail("Cannot create file " + (errno == EEXIST ? temporary : firstName));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return fail("Cannot create file " + firstName);
    }
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string path = Join(m_folder, JournalName(attempt));
        int error = 0;
        if (RenameNoReplace(temporary, path, error)) {
            m_fd = fd;
            m_path = path;
            m_problem.reset();
            SyncFolder(m_folder);
            StartSyncing();
            return std::nullopt;
        }
        if (error != EEXIST)
            break;
    }
    ::close(fd);
    ::unlink(temporary.c_str());
    return fail("Cannot create file " + firstName);
}

std::string Journal::TemporaryPath() const
{
    return Join(m_folder, "." + std::string(kJournalStem) + "." + std::to_string(::getpid()) + ".new");
}

void Journal::Record(std::string_view line)
{
    m_pending.append(line);
    m_pending += "\r\n";
    m_recordedBytes += line.size() + 2;
}

void Journal::MarkSaved()
{
    m_savedBytes = m_recordedBytes;
}

void Journal::Discard()
{
    m_savedBytes = m_recordedBytes;
}

std::optional<std::string> Journal::Flush()
{
    if (m_pending.empty())
        return m_problem;
    std::size_t written = 0;
    if (m_fd >= 0) {
        while (written < m_pending.size()) {
            ssize_t n = ::write(m_fd, m_pending.data() + written, m_pending.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_problem = "Stream write error (" + m_path + ")";
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        if (written > 0) {
            m_lineOpen = m_pending[written - 1] != '\n';
            m_dirty.store(true, std::memory_order_relaxed);
        }
        if (written == m_pending.size())
            m_problem.reset();
    }
    m_pending.erase(0, written);
    if (m_pending.size() > kJournalPendingLimit) {
        // The disk has refused the lines for long: they go, but a line the
        // file holds only part of is still finished when it can be.
        std::size_t keep = 0;
        if (m_lineOpen && m_fd >= 0) {
            const auto end = m_pending.find("\r\n");
            keep = end == std::string::npos ? m_pending.size() : end + 2;
        }
        m_pending.resize(keep);
    }
    return m_problem;
}

std::optional<std::string> Journal::Restart()
{
    if (HasUnsavedReadings())
        return KeepAndRestart();
    m_pending.clear();
    m_recordedBytes = 0;
    m_savedBytes = 0;
    if (m_fd < 0)
        return Open();
    if (::ftruncate(m_fd, 0) != 0) {
        m_problem = "Stream write error (" + m_path + ")";
        return m_problem;
    }
    m_lineOpen = false;
    m_problem.reset();
    m_dirty.store(true, std::memory_order_relaxed);
    return std::nullopt;
}

std::optional<std::string> Journal::KeepAndRestart()
{
    // What is still queued goes to the file first; only what the file holds
    // is kept.
    Flush();
    if (m_fd >= 0) {
        StopSyncing();
        Recovery recovery = RecoverOpen(m_fd, m_path, m_folder);
        if (recovery.outcome == Recovery::Outcome::Recovered)
            m_keptFiles.push_back(recovery.file);
        else if (recovery.outcome == Recovery::Outcome::Failed)
            // The journal stays under its name, unlocked once closed: the next
            // start recovers it.
            m_keepFailure = recovery.error;
        CloseFile();
    }
    return Open();
}

std::optional<std::string> Journal::Finish()
{
    Flush();
    StopSyncing();
    std::optional<std::string> file;
    if (m_fd >= 0 && !HasUnsavedReadings()) {
        // Every reading it holds is in a measurement file: nothing to keep.
        if (::unlink(m_path.c_str()) == 0)
            SyncFolder(m_folder);
    } else if (m_fd >= 0) {
        // Still locked: no other program recovers it meanwhile.
        Recovery recovery = RecoverOpen(m_fd, m_path, m_folder);
        if (!recovery.file.empty())
            file = recovery.file;
    }
    CloseFile();
    return file;
}

void Journal::StartSyncing()
{
    if (m_sync != JournalSync::EverySecond)
        return;
    m_stopSyncing = false;
    m_syncer = std::thread([this, fd = m_fd] {
        std::unique_lock lock(m_syncMutex);
        while (!m_stopSyncing) {
            m_syncWake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopSyncing; });
            if (m_dirty.exchange(false, std::memory_order_relaxed)) {
                lock.unlock();
                ::fdatasync(fd);
                lock.lock();
            }
        }
    });
}

void Journal::StopSyncing()
{
    if (!m_syncer.joinable())
        return;
    {
        std::lock_guard lock(m_syncMutex);
        m_stopSyncing = true;
    }
    m_syncWake.notify_all();
    m_syncer.join();
}

void Journal::CloseFile()
{
    StopSyncing();
    if (m_fd >= 0) {
        if (m_dirty.exchange(false))
            ::fdatasync(m_fd);
        ::close(m_fd);
        m_fd = -1;
    }
}

Recovery RecoverJournal(const std::string& journalPath, const std::string& folder)
{
    Recovery recovery;
    recovery.journal = journalPath;
    int fd = ::open(journalPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        recovery.error = "Cannot open file " + journalPath;
        return recovery;
    }
    struct stat opened { };
    struct stat named { };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        recovery.outcome = Recovery::Outcome::InUse;
    } else if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        recovery.error = "Cannot open file " + journalPath;
    } else if (::stat(journalPath.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
        // Another program recovered it meanwhile.
        recovery.error = "Cannot open file " + journalPath;
    } else {
        recovery = RecoverOpen(fd, journalPath, folder);
    }
    ::close(fd);
    return recovery;
}

std::vector<Recovery> RecoverJournals(const std::string& folder)
{
    std::vector<std::string> journals;
    std::vector<std::string> unfinished;
    if (DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str())) {
        while (dirent* entry = ::readdir(directory)) {
            if (IsJournalName(entry->d_name))
                journals.push_back(Join(folder, entry->d_name));
            else if (IsUnfinishedJournalName(entry->d_name))
                unfinished.push_back(Join(folder, entry->d_name));
        }
        ::closedir(directory);
    }
    for (const std::string& path : unfinished)
        RemoveIfAbandoned(path);
    std::vector<Recovery> recoveries;
    for (const std::string& journal : journals) {
        Recovery recovery = RecoverJournal(journal, folder);
        if (recovery.outcome != Recovery::Outcome::InUse)
            recoveries.push_back(std::move(recovery));
    }
    return recoveries;
}

void JournaledLog::Clear()
{
    m_log.Clear();
    m_journal.Restart();
}

void JournaledLog::Append(std::string_view line)
{
    m_log.Append(line);
    m_journal.Record(line);
}

void JournaledLog::Replace(std::string_view text)
{
    m_log.Replace(text);
    m_journal.Restart();
}

}
