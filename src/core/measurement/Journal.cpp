#include "core/measurement/Journal.h"

#include "core/base/Posix.h"
#include "core/base/TextLines.h"
#include "core/measurement/JournalRecovery.h"
#include "core/measurement/ReceptionStatus.h"

#include <chrono>
#include <unistd.h>

namespace ostrel::measurement {

namespace posix = base::posix;

Journal::Journal(std::string folder, JournalSync sync)
    : m_folder(std::move(folder))
    , m_sync(sync)
{
}

Journal::~Journal()
{
    // Whatever is not written now stays unwritten: nobody is left to tell.
    [[maybe_unused]] const base::Status flushed = Flush();
    CloseFile();
}

base::Status Journal::Fail(std::string message, int number)
{
    m_state = base::Error { std::move(message), number };
    return m_state;
}

base::Status Journal::Open()
{
    CloseFile();
    m_pending.clear();
    m_lineOpen = false;
    m_emptyDue = false;
    m_nameUnsynced = 0;
    m_syncFailed.store(0, std::memory_order_relaxed);
    m_recordedBytes = 0;
    m_savedBytes = 0;
    m_wanted = true;
    return MakeFile();
}

base::Status Journal::MakeFile()
{
    const std::string firstName = files::PathIn(m_folder, files::JournalName(1));

    // The file is made and locked under a name of its own first, so that no
    // other program takes it for a journal left behind before it is locked.
    // It is made anew, never through a link or over another file.
    const std::string temporary = TemporaryPath();
    auto created = posix::CreateNewFile(temporary, O_RDWR | O_APPEND);
    if (!created) {
        const int number = created.GetError().number;
        return Fail("Cannot create file " + (number == EEXIST ? temporary : firstName), number);
    }
    base::FileDescriptor file = std::move(created.Value());
    if (const auto locked = posix::LockExclusive(file.Get(), posix::LockWait::DontWait); !locked) {
        file.Reset();
        [[maybe_unused]] const base::Status removed = posix::Unlink(temporary);
        return Fail("Cannot create file " + firstName, locked.GetError().number);
    }
    int number = 0;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string path = files::PathIn(m_folder, files::JournalName(attempt));
        const base::Status renamed = posix::Rename(temporary, path, posix::ExistingTarget::Keep);
        if (renamed) {
            m_file = std::move(file);
            m_path = path;
            m_state = {};
            // A crash before the folder is on the disk loses the name, and
            // with it the journal: told until a flush syncs the folder.
            if (const base::Status named = posix::SyncFolder(m_folder); !named)
                m_nameUnsynced = named.GetError().number;
            StartSyncing();
            return Current();
        }
        number = renamed.GetError().number;
        if (number != EEXIST)
            break;
    }
    file.Reset();
    [[maybe_unused]] const base::Status removed = posix::Unlink(temporary);
    return Fail("Cannot create file " + firstName, number);
}

std::string Journal::TemporaryPath() const
{
    return files::PathIn(m_folder, files::UnfinishedJournalName(::getpid()));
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

base::Status Journal::Current() const
{
    if (!m_state)
        return m_state;
    if (m_nameUnsynced != 0)
        return base::Error { "Stream write error (" + m_path + ")", m_nameUnsynced };
    if (const int failed = m_syncFailed.load(std::memory_order_relaxed))
        return base::Error { "Stream write error (" + m_path + ")", failed };
    return m_state;
}

base::Status Journal::Flush()
{
    // A journal that could not be made is tried again, so that the lines
    // recorded meanwhile reach the disk once it can be.
    if (!m_file && m_wanted && !m_pending.empty())
        [[maybe_unused]] const base::Status made = MakeFile();
    if (m_file && m_nameUnsynced != 0) {
        if (const base::Status named = posix::SyncFolder(m_folder); named)
            m_nameUnsynced = 0;
    }
    if (m_file && m_emptyDue) {
        // The lines a save wrote go before any new one is written after them.
        if (const base::Status emptied = posix::Truncate(m_file.Get(), 0); emptied) {
            m_emptyDue = false;
            m_lineOpen = false;
            m_dirty.store(true, std::memory_order_relaxed);
            if (m_pending.empty())
                m_state = {};
        } else {
            m_state = base::Error { "Stream write error (" + m_path + ")", emptied.GetError().number };
        }
    }
    if (!m_pending.empty())
        WritePending();
    return Current();
}

void Journal::WritePending()
{
    std::size_t written = 0;
    if (m_file && !m_emptyDue) {
        while (written < m_pending.size()) {
            const auto n = posix::WriteSome(m_file.Get(), std::string_view(m_pending).substr(written));
            if (!n) {
                m_state = base::Error { "Stream write error (" + m_path + ")", n.GetError().number };
                break;
            }
            written += *n;
        }
        if (written > 0) {
            m_lineOpen = m_pending[written - 1] != '\n';
            m_dirty.store(true, std::memory_order_relaxed);
        }
        if (written == m_pending.size())
            m_state = {};
    }
    m_pending.erase(0, written);
    if (m_pending.size() > kJournalPendingLimit) {
        // The disk has refused the lines for long: they go, but a line the
        // file holds only part of is still finished when it can be.
        std::size_t keep = 0;
        if (m_lineOpen && m_file) {
            base::LineSplitter lines(m_pending, base::LastPiece::Cut);
            keep = lines.Next() ? m_pending.size() - lines.Rest().size() : m_pending.size();
        }
        m_pending.resize(keep);
    }
}

Journal::Restarted Journal::Restart()
{
    if (HasUnsavedReadings())
        return KeepAndRestart();
    m_pending.clear();
    m_recordedBytes = 0;
    m_savedBytes = 0;
    if (!m_file)
        return { Open(), std::nullopt };
    // A failed sync is over: what it did not put on the disk was saved.
    m_syncFailed.store(0, std::memory_order_relaxed);
    if (const base::Status emptied = posix::Truncate(m_file.Get(), 0); !emptied) {
        m_emptyDue = true;
        return { Fail("Stream write error (" + m_path + ")", emptied.GetError().number), std::nullopt };
    }
    m_emptyDue = false;
    m_lineOpen = false;
    m_state = {};
    m_dirty.store(true, std::memory_order_relaxed);
    return { Current(), std::nullopt };
}

Journal::Restarted Journal::KeepAndRestart()
{
    // What is still queued goes to the file first; only what the file holds
    // is kept. Lines the disk refuses now are told by the flushes after the
    // restart no more than by this one: the restart drops them.
    [[maybe_unused]] const base::Status flushed = Flush();
    std::optional<base::Result<std::string>> kept;
    if (m_file) {
        StopSyncing();
        Recovery recovery = RecoverLockedJournal(m_file.Get(), m_path, m_folder);
        if (recovery.outcome == Recovery::Outcome::Recovered)
            kept = base::Result<std::string>(recovery.file);
        else if (recovery.outcome == Recovery::Outcome::Failed)
            // The journal stays under its name, unlocked once closed: the next
            // start recovers it.
            kept = base::Result<std::string>(base::Error { recovery.error });
        CloseFile();
    }
    return { Open(), std::move(kept) };
}

base::Result<std::optional<std::string>> Journal::Finish()
{
    // Lines the disk refuses now are lost; the file keeps what it holds.
    [[maybe_unused]] const base::Status flushed = Flush();
    StopSyncing();
    m_wanted = false;
    std::optional<std::string> file;
    if (m_file && !HasUnsavedReadings()) {
        // Every reading it holds is in a measurement file: nothing to keep.
        if (posix::Unlink(m_path)) {
            [[maybe_unused]] const base::Status removed = posix::SyncFolder(m_folder);
        }
    } else if (m_file) {
        // Still locked: no other program recovers it meanwhile.
        Recovery recovery = RecoverLockedJournal(m_file.Get(), m_path, m_folder);
        if (recovery.outcome == Recovery::Outcome::Failed) {
            CloseFile();
            return base::Error { recovery.error };
        }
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
    m_syncer = std::thread([this, fd = m_file.Get()] {
        std::unique_lock lock(m_syncMutex);
        while (!m_stopSyncing) {
            m_syncWake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopSyncing; });
            if (m_dirty.exchange(false, std::memory_order_relaxed)) {
                lock.unlock();
                // A failed sync is told by the next flush.
                if (const base::Status synced = posix::SyncData(fd); !synced) {
                    m_syncFailed.store(synced.GetError().number, std::memory_order_relaxed);
                    m_dirty.store(true, std::memory_order_relaxed);
                }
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
    if (m_file && m_dirty.exchange(false)) {
        [[maybe_unused]] const base::Status synced = posix::SyncData(m_file.Get());
    }
    m_file.Reset();
}

void JournaledLog::RestartJournal()
{
    Journal::Restarted restarted = m_journal.Restart();
    if (restarted.kept && restarted.kept->Ok())
        m_status.RecordKeptFile(restarted.kept->Value());
    else if (restarted.kept)
        m_status.RecordKeepFailed(restarted.kept->GetError().message);
    m_status.RecordJournalProblem(restarted.journal);
}

void JournaledLog::Clear()
{
    m_log.Clear();
    RestartJournal();
}

void JournaledLog::Append(std::string_view line)
{
    m_log.Append(line);
    m_journal.Record(line);
}

void JournaledLog::Replace(std::string_view text)
{
    m_log.Replace(text);
    RestartJournal();
}

}
