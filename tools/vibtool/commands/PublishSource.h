#pragma once

#include "vibtool/commands/PublishCursor.h"
#include "vibtool/dating/FileDating.h"

#include "core/base/FileDescriptor.h"
#include "core/files/LogLine.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// publish: where the readings come from, in stream order, each with its
// moment, and positions in that stream for the cursor: the files given, or
// the recorder's journal followed through its rollovers.
namespace ostrel::vibtool {

// A reading with its local civil moment.
struct StreamReading {
    files::Reading reading;
    Moment moment { 0 };
};

class ReadingSource {
public:
    enum class Took {
        Reading,
        // None now; more may come (a journal followed).
        NothingYet,
        // Every reading is taken (files given).
        End,
    };

    virtual ~ReadingSource() = default;

    // Goes to a position a cursor keeps (its stamp's moment is the moment
    // of the last reading taken before it). When that position is not
    // there, starts where the source's own rules say and gives the one line
    // that tells the user.
    virtual std::optional<std::string> Seek(StreamPosition const& position) = 0;
    // Goes to the start of what is there.
    virtual void SeekStart() = 0;
    virtual Took Take(StreamReading& reading) = 0;
    // The position after the last reading taken; its stamp's slot is the
    // caller's to fill in.
    virtual StreamPosition Here() const = 0;
    // Bytes not yet taken, as far as the source knows.
    virtual std::uint64_t BytesLeft() = 0;
    // What the source has to tell the user since it was last asked (a
    // rollover followed, readings found in no file).
    virtual std::vector<std::string> TakeNotes() = 0;
};

// Whole lines from a file, read in blocks at byte offsets; flat memory.
class BlockLines {
public:
    // Reads fd from offset on.
    void Reset(int fd, std::uint64_t offset);
    // The file ends here as far as its reader knows (its size, looked up by
    // whoever follows it): nothing is read at or past it, sparing a read
    // that would find nothing. Reset forgets it.
    void KnownEnd(std::uint64_t end) { m_knownEnd = end; }
    // Whether every byte up to the known end has been read.
    bool ReadToKnownEnd() const { return m_start + m_size >= m_knownEnd; }
    // The next whole line (its CR LF or LF left out) and the offset after
    // its break; nothing when no whole line is there now. A line longer
    // than kLongestLine is given cut to that length.
    std::optional<std::string_view> Next(std::uint64_t& lineEnd);
    // The bytes after the last whole line, up to the file's end now (a last
    // line without a break), and its end; empty at the end.
    std::string_view Rest(std::uint64_t& end);
    // The bytes of the line Next gave last, with its break.
    std::string_view LastRaw() const { return m_lastRaw; }
    // Where the next line starts.
    std::uint64_t Offset() const { return m_start + m_position; }
    // Whether the last read ended at the file's end.
    bool AtEnd() const { return m_atEnd; }
    // The error of the last read, if it failed.
    std::optional<std::string> const& Error() const { return m_error; }
    // How many reads of the file were made: lines after a new read may be
    // checked again.
    std::uint64_t Reads() const { return m_reads; }

    static constexpr std::size_t kBlock = 256 * 1024;
    static constexpr std::size_t kLongestLine = 64 * 1024;

private:
    bool Fill();

    int m_fd { -1 };
    // The bytes read and not yet given, m_size of them in m_capacity; never
    // cleared before a read fills them.
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_size { 0 };
    std::size_t m_capacity { 0 };
    std::uint64_t m_knownEnd { std::numeric_limits<std::uint64_t>::max() };
    // The offset of m_buffer[0] in the file, and the next byte to look at.
    std::uint64_t m_start { 0 };
    std::size_t m_position { 0 };
    std::string_view m_lastRaw;
    bool m_atEnd { false };
    std::uint64_t m_reads { 0 };
    std::optional<std::string> m_error;
};

// The first bytes of a file (up to kPrefixBytes, the whole lines among
// them and no further than end), and their prefix.
std::optional<Prefix> ReadPrefix(int fd, std::uint64_t end);

// The files given, in the order given, each dated from its first day on.
class FilesSource final : public ReadingSource {
public:
    explicit FilesSource(std::vector<InputFile> files);

    std::optional<std::string> Seek(StreamPosition const& position) override;
    void SeekStart() override;
    Took Take(StreamReading& reading) override;
    StreamPosition Here() const override;
    std::uint64_t BytesLeft() override;
    std::vector<std::string> TakeNotes() override { return std::exchange(m_notes, {}); }

    // Why a file could not be read, once Take has ended at it.
    std::optional<std::string> const& Failure() const { return m_failure; }

private:
    bool Open(std::size_t index);

    std::vector<InputFile> m_files;
    std::size_t m_index { 0 };
    base::FileDescriptor m_fd;
    BlockLines m_lines;
    Prefix m_prefix;
    std::uint64_t m_offset { 0 };
    StampState m_last;
    std::int64_t m_day { 0 };
    bool m_atFileStart { true };
    std::vector<std::string> m_notes;
    std::optional<std::string> m_failure;
};

// The recorder's journal in a folder, followed as it grows and through
// its rollovers: a journal renamed away (made a recovered file) is read to
// its end from the descriptor held; one emptied in place (the hourly save)
// is found again in the file its readings went to (the hourly or recovered
// file in the same folder whose bytes start with the journal's), and read
// from there. After a content ends, the next is the file of that folder,
// or the journal, whose first reading comes next.
class JournalSource final : public ReadingSource {
public:
    // now: the local civil moment now, for dating a journal's readings.
    JournalSource(std::string folder, std::string journalName, std::function<Moment()> now);

    std::optional<std::string> Seek(StreamPosition const& position) override;
    void SeekStart() override;
    Took Take(StreamReading& reading) override;
    StreamPosition Here() const override;
    std::uint64_t BytesLeft() override;
    std::vector<std::string> TakeNotes() override { return std::exchange(m_notes, {}); }

    std::string const& JournalPath() const { return m_journalPath; }

private:
    struct Content {
        base::FileDescriptor fd;
        std::string path;
        // The journal, still at its name: it may grow, and be emptied.
        bool live { false };
        Prefix prefix;
        // The content's first bytes, up to kPrefixBytes, that the prefix
        // is of: from the lines taken, never read again from a journal
        // that may have been emptied meanwhile.
        std::string head;
        std::uint64_t device { 0 };
        std::uint64_t inode { 0 };
    };
    // A file that may hold readings to come: a folder's hourly or recovered
    // file, or the journal.
    struct Candidate {
        std::string path;
        bool journal { false };
    };

    void Enter(Content content, std::uint64_t offset);
    // Enters a content (the one a position was taken in, or a file its
    // readings went to, other lines among them) right after the last
    // reading the position took from it. When that reading is not there,
    // enters it at its start, so that nothing is lost, and gives the line
    // that tells the user.
    std::optional<std::string> Land(Content content, StreamPosition const& position);
    std::optional<Content> OpenContent(std::string const& path);
    std::optional<Content> Locate(Prefix const& prefix);
    // Moves on to the content after the one ended; false when there is none
    // yet.
    bool MoveOn();
    // The content held no longer holds the readings taken from it.
    void Relocate();
    bool LiveStillHolds();
    std::vector<Candidate> Candidates() const;
    std::int64_t JournalDay(std::int32_t firstTime) const;
    void Finished();

    std::string m_folder;
    std::string m_journalPath;
    std::function<Moment()> m_now;
    std::optional<Content> m_content;
    BlockLines m_lines;
    std::uint64_t m_offset { 0 };
    StampState m_last;
    // The readings taken from the content held, and the last of them.
    std::uint64_t m_takenCount { 0 };
    files::Reading m_lastTaken;
    std::int64_t m_day { 0 };
    bool m_atContentStart { true };
    bool m_startAtJournal { true };
    std::uint64_t m_verifiedReads { 0 };
    // Whether the bytes read from the journal are checked against its
    // first ones; the size and the time of the last look at it, and
    // whether it was looked at since it was last found read to its end.
    bool m_verifyReads { true };
    std::uint64_t m_seenSize { 0 };
    std::int64_t m_seenMs { 0 };
    bool m_looked { false };
    // Contents read to their end since the last seek, by prefix, and the
    // files among them (device, inode), which are not read again.
    std::deque<Prefix> m_done;
    std::deque<std::pair<std::uint64_t, std::uint64_t>> m_doneFiles;
    // Contents left behind, kept open while a rewind may need them (a
    // journal removed while it was read).
    std::deque<Content> m_behind;
    // When to look for the next content again (steady milliseconds).
    std::int64_t m_nextLook { 0 };
    bool m_waitingTold { false };
    // The first reading's moment of the files looked at for what comes
    // next, while they stay as they were.
    struct Dated {
        std::uint64_t inode { 0 };
        std::int64_t size { 0 };
        std::int64_t modified { 0 };
        std::optional<Moment> first;
    };
    std::map<std::string, Dated> m_dated;
    std::vector<std::string> m_notes;
};

}
