#include "core/measurement/JournalRecovery.h"

#include "core/base/Posix.h"
#include "core/base/TextLines.h"

#include <algorithm>
#include <dirent.h>
#include <optional>
#include <unistd.h>

namespace ostrel::measurement {

namespace posix = base::posix;

namespace {

struct JournalScan {
    // Up to the end of the last line a break ends.
    off_t wholeLines { 0 };
    // The lines a break ends.
    std::size_t lines { 0 };
    bool hasNul { false };
};

std::optional<JournalScan> ScanJournal(int fd, off_t size)
{
    // A mebibyte a read, less for a smaller journal. A CR that ends one read
    // is kept in front of the next, so that a break across two reads is
    // seen whole.
    const std::size_t kRead = std::clamp<std::size_t>(static_cast<std::size_t>(std::max<off_t>(size, 0)) + 1, 512, 1 << 20);
    std::vector<char> buffer(1 + kRead);
    char* const fresh = buffer.data() + 1;
    JournalScan scan;
    off_t offset = 0;
    std::size_t carried = 0;
    for (;;) {
        const auto got = posix::ReadSomeAt(fd, fresh, kRead, offset);
        if (!got)
            return std::nullopt;
        if (*got == 0)
            return scan;
        const std::string_view bytes(fresh - carried, carried + *got);
        scan.hasNul |= bytes.find('\0') != std::string_view::npos;
        base::LineSplitter lines(bytes, base::LastPiece::Cut);
        const std::size_t linesBefore = scan.lines;
        while (lines.Next())
            ++scan.lines;
        if (scan.lines > linesBefore)
            scan.wholeLines = offset + static_cast<off_t>(*got - lines.Rest().size());
        offset += static_cast<off_t>(*got);
        carried = bytes.back() == '\r' ? 1 : 0;
        buffer[0] = '\r';
    }
}

// The whole lines of the journal's first length bytes that hold no NUL byte
// (the system's blocks never written before a power cut read as NULs).
std::optional<std::string> CleanLines(int fd, off_t length)
{
    const auto text = posix::ReadAllAt(fd, 0, static_cast<std::size_t>(length));
    if (!text)
        return std::nullopt;
    std::string clean;
    base::ForEachTextLine(*text, base::LastPiece::Cut, [&](std::string_view line) {
        if (line.find('\0') == std::string_view::npos) {
            clean.append(line);
            clean += base::kLineBreak;
        }
    });
    return clean;
}

// Writes the clean lines to a file made anew at path and flushes it; the
// message names what failed. A file begun is removed again.
base::Status WriteCleanCopy(const std::string& path, std::string_view lines)
{
    auto created = posix::CreateNewFile(path);
    if (!created)
        return base::Error { "Cannot create file " + path, created.GetError().number };
    base::FileDescriptor out = std::move(created.Value());
    base::Status written = posix::WriteAll(out.Get(), lines);
    if (written)
        written = posix::SyncFile(out.Get());
    if (!written) {
        out.Reset();
        [[maybe_unused]] const base::Status removed = posix::Unlink(path);
        return base::Error { "Stream write error (" + path + ")", written.GetError().number };
    }
    return {};
}

}

Recovery RecoverLockedJournal(int fd, const std::string& journalPath, const std::string& folder)
{
    Recovery recovery;
    recovery.journal = journalPath;
    const auto status = posix::StatusOf(fd);
    const auto scan = status ? ScanJournal(fd, status->st_size) : std::nullopt;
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
            const auto stale = posix::StatusOf(cleanFile, posix::Links::DontFollow);
            if (stale && S_ISREG(stale->st_mode) && stale->st_nlink == 1)
                [[maybe_unused]] const base::Status removed = posix::Unlink(cleanFile);
            if (const auto written = WriteCleanCopy(cleanFile, *clean); !written) {
                recovery.error = written.GetError().message;
                return recovery;
            }
            source = cleanFile;
            recovery.lines = base::CountTextLines(*clean, base::LastPiece::Cut);
        }
    } else if (scan->wholeLines > 0) {
        if (scan->wholeLines != status->st_size && !posix::Truncate(fd, scan->wholeLines)) {
            recovery.error = "Stream write error (" + journalPath + ")";
            return recovery;
        }
        // The lines and the cut are on the disk before the journal takes
        // its new name; a file the disk may not hold whole stays a journal.
        if (const base::Status synced = posix::SyncFile(fd); !synced) {
            recovery.error = "Stream write error (" + journalPath + ")";
            return recovery;
        }
        recovery.lines = scan->lines;
    }

    if (recovery.lines == 0) {
        if (posix::Unlink(journalPath))
            recovery.outcome = Recovery::Outcome::Removed;
        else
            recovery.error = "Cannot remove file " + journalPath;
        return recovery;
    }
    const std::time_t lastWritten = status->st_mtim.tv_sec;
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const std::string file = files::PathIn(folder, files::RecoveredFileName(lastWritten, attempt));
        const base::Status renamed = posix::Rename(source, file, posix::ExistingTarget::Keep);
        if (renamed) {
            if (!cleanFile.empty()) {
                // The copy's new name is on the disk before the journal
                // goes; a journal that cannot go is emptied, so that the
                // next start removes it rather than recover it again.
                // When the folder cannot be synced the journal stays whole:
                // the next start recovers it again rather than lose it.
                if (posix::SyncFolder(folder) && !posix::Unlink(journalPath))
                    [[maybe_unused]] const base::Status emptied = posix::Truncate(fd, 0);
            }
            recovery.outcome = Recovery::Outcome::Recovered;
            recovery.file = file;
            // The file has its name; a crash before the folder is on the disk
            // leaves the journal's name, which the next start recovers.
            [[maybe_unused]] const base::Status named = posix::SyncFolder(folder);
            return recovery;
        }
        if (renamed.GetError().number != EEXIST)
            break;
    }
    if (!cleanFile.empty()) {
        [[maybe_unused]] const base::Status removed = posix::Unlink(cleanFile);
    }
    recovery.lines = 0;
    recovery.error = "Cannot create file " + files::PathIn(folder, files::RecoveredFileName(lastWritten, 1));
    return recovery;
}

Recovery RecoverJournal(const std::string& journalPath, const std::string& folder)
{
    Recovery recovery;
    recovery.journal = journalPath;
    auto opened = posix::OpenFile(journalPath, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    if (!opened) {
        recovery.error = "Cannot open file " + journalPath;
        return recovery;
    }
    const int fd = opened->Get();
    const auto status = posix::StatusOf(fd);
    if (const base::Status locked = posix::LockExclusive(fd, posix::LockWait::DontWait); !locked) {
        // Only a lock another holds means a running program; any other
        // failure is told.
        if (locked.GetError().number == EWOULDBLOCK)
            recovery.outcome = Recovery::Outcome::InUse;
        else
            recovery.error = "Cannot open file " + journalPath;
    } else if (!status || !S_ISREG(status->st_mode)) {
        recovery.error = "Cannot open file " + journalPath;
    } else if (!posix::IsAtPath(fd, journalPath)) {
        // Another program recovered it meanwhile.
        recovery.error = "Cannot open file " + journalPath;
    } else {
        recovery = RecoverLockedJournal(fd, journalPath, folder);
    }
    return recovery;
}

std::vector<Recovery> RecoverJournals(const std::string& folder)
{
    std::vector<std::string> journals;
    std::vector<std::string> unfinished;
    if (DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str())) {
        while (dirent* entry = ::readdir(directory)) {
            if (files::IsJournalName(entry->d_name))
                journals.push_back(files::PathIn(folder, entry->d_name));
            else if (files::IsUnfinishedJournalName(entry->d_name))
                unfinished.push_back(files::PathIn(folder, entry->d_name));
        }
        ::closedir(directory);
    }
    // Those of programs still making theirs are locked and stay.
    for (const std::string& path : unfinished)
        posix::RemoveIfUnlocked(path);
    std::vector<Recovery> recoveries;
    for (const std::string& journal : journals) {
        Recovery recovery = RecoverJournal(journal, folder);
        if (recovery.outcome != Recovery::Outcome::InUse)
            recoveries.push_back(std::move(recovery));
    }
    return recoveries;
}

}
