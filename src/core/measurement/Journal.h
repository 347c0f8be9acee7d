#pragma once

#include "core/base/LineList.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::measurement {

// The journal keeps every packet's log line on disk as it is handled, so a
// crash, a kill or a power cut loses at most the last moment of readings.
// It holds the lines the log gathered by packets since the log was last
// emptied (an hourly save, a clear, a load, opening or closing the port),
// CR LF after each: its bytes are a measurement file. When the log is
// emptied, or the program ends, while the journal holds readings that no
// save has written, or at the next start after a crash, the journal becomes
// a ".vib" file of its own and is removed.

// Journals live in the working directory as "ostrel-vibrations.journal",
// or "ostrel-vibrations-2.journal" and so on while another instance holds
// the first. A journal in use is locked (flock) by its program.
inline constexpr std::string_view kJournalStem = "ostrel-vibrations";
inline constexpr std::string_view kJournalExtension = ".journal";

// A recovered journal's file: "V_gendannet_2026-12-12_14-03-07.vib", named
// after the time the journal was last written, with "_2", "_3"... when the
// name is taken.
std::string RecoveredFileName(std::time_t lastWritten, int attempt);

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

    // Creates and locks a new, empty journal file. An error message
    // ("Cannot create file <path>") when the folder does not allow it.
    std::optional<std::string> Open();
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }

    // Queues one log line; Flush hands it to the system.
    void Record(std::string_view line);
    // Writes every queued line to the file. On failure the lines stay queued
    // for the next flush (up to kJournalPendingLimit), and the message tells
    // what went wrong.
    std::optional<std::string> Flush();
    // The log was emptied: the journal starts again, empty. Readings in it
    // that no save has written become a measurement file first (see
    // TakeKeptFiles). Opens the file when it is not open (an earlier Open
    // failed).
    std::optional<std::string> Restart();

    // Every reading recorded so far is in a measurement file now.
    void MarkSaved();
    // The user dropped the readings recorded so far: nothing keeps them.
    void Discard();
    // Readings recorded that no save has written and the user has not
    // dropped.
    bool HasUnsavedReadings() const { return m_recordedBytes != m_savedBytes; }

    // The measurement files made of the journal by Restart since the last
    // call, and what kept one from being made ("" when nothing did).
    std::vector<std::string> TakeKeptFiles() { return std::exchange(m_keptFiles, {}); }
    std::string TakeKeepFailure() { return std::exchange(m_keepFailure, {}); }

    // The program ends: queued lines are written, and the journal becomes a
    // measurement file (see RecoverJournal). It is removed instead when a
    // save has written every reading it holds, or it holds none. Returns the
    // measurement file's name, if one was made.
    std::optional<std::string> Finish();

    // The name a journal is made under before it takes its own name.
    std::string TemporaryPath() const;

    // What keeps the journal from holding every line, until it does again.
    const std::optional<std::string>& Problem() const { return m_problem; }
    // Bytes recorded and not yet written.
    std::size_t PendingBytes() const { return m_pending.size(); }

private:
    void StartSyncing();
    void StopSyncing();
    void CloseFile();
    std::optional<std::string> KeepAndRestart();

    std::string m_folder;
    JournalSync m_sync { JournalSync::EverySecond };
    std::string m_path;
    int m_fd { -1 };
    std::string m_pending;
    // The file ends inside a line (a write stopped short).
    bool m_lineOpen { false };
    std::optional<std::string> m_problem;
    // Bytes recorded since the journal started, and how many of them a save
    // has written (or the user dropped).
    std::size_t m_recordedBytes { 0 };
    std::size_t m_savedBytes { 0 };
    std::vector<std::string> m_keptFiles;
    std::string m_keepFailure;

    std::atomic<bool> m_dirty { false };
    std::mutex m_syncMutex;
    std::condition_variable m_syncWake;
    bool m_stopSyncing { false };
    std::thread m_syncer;
};

// What became of one journal left behind in a folder.
struct Recovery {
    enum class Outcome {
        // It is now the measurement file named in file.
        Recovered,
        // It held no whole line and was removed.
        Removed,
        // A running program holds it; it stays.
        InUse,
        // It could not be recovered (error tells why); it stays.
        Failed,
    };
    Outcome outcome { Outcome::Failed };
    std::string journal;
    std::string file;
    std::size_t lines { 0 };
    std::string error;
};

// Turns one journal into a measurement file: bytes after the last CR LF
// (a line cut short by the crash) and from the first NUL byte on (a block
// the system had not written yet) are dropped, then the file is renamed,
// never over an existing file. A journal with no line is removed. A journal
// with NUL bytes has its clean lines copied to "<journal>.clean" first,
// a file made anew, never through a link.
Recovery RecoverJournal(const std::string& journalPath, const std::string& folder);

// Recovers every journal in folder that no running program holds; the
// journals in use are left out of the answer. Journals a killed program
// had not finished making are removed.
std::vector<Recovery> RecoverJournals(const std::string& folder = ".");

// The log as the measurement handlers see it, with every packet's line also
// in the journal: appending records the line, emptying or replacing the log
// restarts the journal. Everything else goes straight to the log.
class JournaledLog final : public base::LineList {
public:
    JournaledLog(base::LineList& log, Journal& journal)
        : m_log(log)
        , m_journal(journal)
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
    base::LineList& m_log;
    Journal& m_journal;
};

}
