#pragma once

#include "core/base/FileDescriptor.h"
#include "core/base/LineList.h"
#include "core/base/Result.h"
#include "core/files/FileNames.h"
#include "core/model/ReadingsObserver.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::measurement {

class ReceptionStatus;

// The journal keeps every packet's log line on disk as it is handled, so a
// crash, a kill or a power cut loses at most the last moment of readings.
// It holds the lines the log gathered by packets since the log was last
// emptied (an hourly save, a clear, a load, opening or closing the port),
// CR LF after each: its bytes are a measurement file. When the log is
// emptied, or the program ends, while the journal holds readings that no
// save has written, or at the next start after a crash, the journal becomes
// a ".vib" file of its own and is removed.

// Pending lines not yet on disk beyond this many bytes mean the disk has
// refused them for long; the journal then gives up until it restarts.
inline constexpr std::size_t kJournalPendingLimit = 64u * 1024u * 1024u;

// Syncing to the disk, beyond handing the bytes to the system at each flush.
enum class JournalSync {
    // Every second on a thread of its own, so a power cut loses at most the
    // last second or so; the user-interface thread never waits for the disk.
    EverySecond,
    // Never (for measurements of the journal's own cost).
    Never,
};

class Journal {
public:
    // A journal in folder; nothing is created until Open.
    explicit Journal(std::string folder = ".", JournalSync sync = JournalSync::EverySecond);
    // Writes what is pending and closes the file; the journal stays on disk
    // (Finish turns it into a measurement file).
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Creates and locks a new, empty journal file. The error's message
    // ("Cannot create file <path>") is the user's when the folder does not
    // allow it.
    base::Status Open();
    bool IsOpen() const { return m_file.Valid(); }
    const std::string& Path() const { return m_path; }

    // Queues one log line; Flush hands it to the system.
    void Record(std::string_view line);
    // Writes every queued line to the file. The error says what keeps the
    // journal from holding every line ("Stream write error (<path>)", or why
    // it could not be made), until it does again; the lines stay queued for
    // the next flush (up to kJournalPendingLimit), which also makes a file
    // that could not be made, empties one a restart could not, and syncs
    // the folder when that failed when the file took its name. A sync of
    // the file that failed is told too ("Stream write error (<path>)"),
    // until the journal starts again: lines written before it may not be
    // on the disk.
    base::Status Flush();

    // What a restart did.
    struct [[nodiscard]] Restarted {
        // Whether the journal holds the lines from here on, as Flush says.
        base::Status journal;
        // When it held readings that no save had written: the measurement
        // file they are in now, or why they could not be made one (the
        // journal then stays on disk under its name, and the next start
        // recovers it).
        std::optional<base::Result<std::string>> kept;
    };
    // The log was emptied: the journal starts again, empty. Readings in it
    // that no save has written become a measurement file first. Opens the
    // file when it is not open (an earlier Open failed).
    Restarted Restart();

    // Every reading recorded so far is in a measurement file now.
    void MarkSaved();
    // The user dropped the readings recorded so far: nothing keeps them.
    void Discard();
    // Readings recorded that no save has written and the user has not
    // dropped.
    bool HasUnsavedReadings() const { return m_recordedBytes != m_savedBytes; }

    // The program ends: queued lines are written, and the journal becomes a
    // measurement file (see RecoverJournal). It is removed instead when a
    // save has written every reading it holds, or it holds none. Gives the
    // measurement file's name, if one was made, or why the journal could not
    // become one (it then stays on disk for the next start to recover).
    base::Result<std::optional<std::string>> Finish();

    // The name a journal is made under before it takes its own name.
    std::string TemporaryPath() const;

    // Bytes recorded and not yet written.
    std::size_t PendingBytes() const { return m_pending.size(); }

private:
    void StartSyncing();
    void StopSyncing();
    void CloseFile();
    // m_state, or what else keeps the journal's lines from being safe on
    // the disk: its name or a sync that failed.
    base::Status Current() const;
    // Makes, locks and names the file.
    base::Status MakeFile();
    void WritePending();
    Restarted KeepAndRestart();
    base::Status Fail(std::string message, int number);

    std::string m_folder;
    JournalSync m_sync { JournalSync::EverySecond };
    std::string m_path;
    base::FileDescriptor m_file;
    std::string m_pending;
    // Open was asked for, and Finish not yet: a file that could not be made
    // is tried again at the next flush.
    bool m_wanted { false };
    // The file ends inside a line (a write stopped short).
    bool m_lineOpen { false };
    // A restart could not empty the file: the next flush empties it before
    // it writes.
    bool m_emptyDue { false };
    // The folder could not be synced after the file took its name: the
    // error number, until a flush syncs it.
    int m_nameUnsynced { 0 };
    // A sync of the file failed (the error number): lines written before it
    // may not be on the disk, which is told until the journal starts again.
    std::atomic<int> m_syncFailed { 0 };
    // What keeps the journal from holding every line, until it does again.
    base::Status m_state;
    // Bytes recorded since the journal started, and how many of them a save
    // has written (or the user dropped).
    std::size_t m_recordedBytes { 0 };
    std::size_t m_savedBytes { 0 };

    std::atomic<bool> m_dirty { false };
    std::mutex m_syncMutex;
    std::condition_variable m_syncWake;
    bool m_stopSyncing { false };
    std::thread m_syncer;
};

// The log as the measurement handlers see it, with every packet's line also
// in the journal: appending records the line, emptying or replacing the log
// restarts the journal, and what the restart did goes to the reception's
// status. Everything else goes straight to the log. Told that the readings
// were saved or dropped, it lets the journal's next restart keep none of them.
class JournaledLog final
    : public base::LineList
    , public model::ReadingsObserver {
public:
    JournaledLog(base::LineList& log, Journal& journal, ReceptionStatus& status)
        : m_log(log)
        , m_journal(journal)
        , m_status(status)
    {
    }

    void Clear() override;
    void Append(std::string_view line) override;
    std::size_t Count() const override { return m_log.Count(); }
    std::string Line(std::size_t index) const override { return m_log.Line(index); }
    std::string Text() const override { return m_log.Text(); }
    void Replace(std::string_view text) override;
    void Reserve(std::size_t count) override { m_log.Reserve(count); }
    void ForEachLine(const std::function<void(std::string_view)>& visit) const override { m_log.ForEachLine(visit); }
    std::size_t ByteCount() const override { return m_log.ByteCount(); }
    void ForEachPiece(const std::function<void(std::string_view)>& visit) const override { m_log.ForEachPiece(visit); }
    void ReadingsSaved() override { m_journal.MarkSaved(); }
    void ReadingsDiscarded() override { m_journal.Discard(); }

private:
    void RestartJournal();

    base::LineList& m_log;
    Journal& m_journal;
    ReceptionStatus& m_status;
};

}
