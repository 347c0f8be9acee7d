#pragma once

#include "core/files/LogLine.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading measurement files (".vib") line by line, with the dates of their
// readings: the file holds only the time of day of each reading.
namespace ostrel::vibtool {

// One log line as the recorder writes it, "12  345    14: 5: 9   4", and
// its strict reading: the core's.
using files::ParseLogLine;
using files::Reading;

inline constexpr std::int32_t kSecondsPerDay = 86400;

// A time of day that steps back by more than this from one reading to the
// next is the next day; a smaller step back is the clock set back (summer
// time ending, a correction), not a new day.
inline constexpr std::int32_t kLargestClockStepBack = 3600;

// Whether the time of day going from previous to next starts a new day.
inline bool IsNewDay(std::int32_t previous, std::int32_t next)
{
    return previous - next > kLargestClockStepBack;
}
// Whether it goes back without starting a new day.
inline bool GoesBack(std::int32_t previous, std::int32_t next)
{
    return next < previous && !IsNewDay(previous, next);
}

// Days since 1970-01-01 of a civil date, and back.
std::int64_t DaysFromCivil(int year, int month, int day);
struct CivilDate {
    int year { 1970 };
    int month { 1 };
    int day { 1 };
};
CivilDate CivilFromDays(std::int64_t days);
// "2026-12-12"; nothing when the text is not such a date.
std::optional<std::int64_t> ParseDate(std::string_view text);
std::string FormatDate(std::int64_t days);
// "14:05:09".
std::string FormatTime(std::int32_t timeOfDay);

// A moment in local civil time: days since 1970-01-01 times 86400 plus the
// time of day. No time zone: the files hold local times.
using Moment = std::int64_t;
inline Moment MomentOf(std::int64_t day, std::int32_t timeOfDay)
{
    return day * kSecondsPerDay + timeOfDay;
}
// The local civil moment of a system time.
Moment LocalMoment(std::time_t time);

// How a line ended.
enum class LineEnd : std::uint8_t {
    CrLf,
    Lf,
    Cr,
    // The last line of a file without a break after it.
    None,
};

struct Line {
    std::string_view text;
    // Counted from 1.
    std::uint64_t number { 0 };
    LineEnd end { LineEnd::CrLf };
    // The line was longer than kLongestLine; text holds its start.
    bool cut { false };
};

// Longer lines are read only this far (a log line is about 25 bytes).
inline constexpr std::size_t kLongestLine = 4096;

// Reads a file line by line in large blocks, with flat memory whatever the
// file holds. Line breaks are CR LF, a lone LF or a lone CR.
class LineReader {
public:
    // Opens the file; Error() tells when it cannot be read.
    explicit LineReader(const std::string& path);
    // Reads the lines of bytes in memory.
    struct InMemory { };
    LineReader(std::string_view bytes, InMemory);
    // Reads the lines of bytes in memory that outlive the reader, without
    // copying them.
    struct InPlace { };
    LineReader(std::string_view bytes, InPlace);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line; false at the end of the file or on a read error.
    bool Next(Line& line);
    // The next line and, when it is one, the reading it holds.
    enum class Got : std::uint8_t {
        Nothing,
        Line,
        Reading,
    };
    Got NextParsed(Line& line, Reading& reading);

    const std::optional<std::string>& Error() const { return m_error; }
    std::uint64_t BytesRead() const { return m_bytesRead; }

    // The bytes read and not yet handed out as lines, for a reader that
    // takes lines itself, and the taking of the first lines of them.
    std::string_view Unread() const { return { m_data + m_begin, m_end - m_begin }; }
    void Skip(std::size_t bytes, std::uint64_t lines)
    {
        m_begin += bytes;
        m_lineNumber += lines;
    }

private:
    bool Fill();

    std::string m_path;
    int m_fd { -1 };
    std::vector<char> m_buffer;
    // The bytes read: m_buffer's, or those read in place.
    char const* m_data { nullptr };
    std::size_t m_begin { 0 };
    std::size_t m_end { 0 };
    // No LF lies in the buffer from m_begin up to here.
    std::size_t m_noLfBefore { 0 };
    bool m_eof { false };
    std::uint64_t m_lineNumber { 0 };
    std::uint64_t m_bytesRead { 0 };
    std::string m_longLine;
    std::optional<std::string> m_error;
};

// What one pass over a file tells about it.
struct FileScan {
    std::uint64_t lines { 0 };
    std::uint64_t readings { 0 };
    std::uint64_t bytes { 0 };
    std::int32_t firstTime { 0 };
    std::int32_t lastTime { 0 };
    // New days between the first and the last reading.
    std::int64_t newDays { 0 };
    std::int32_t lowestX { 0 };
    std::int32_t highestX { 0 };
    std::int32_t lowestY { 0 };
    std::int32_t highestY { 0 };
};

// How a file's date was found.
enum class Dated : std::uint8_t {
    // From a pass over the whole file, or given: certain.
    Certainly,
    // From the file's first and last readings alone (see DateFromEnds):
    // right unless the file holds other midnights than those two show.
    // Whoever reads the file through checks it (see DatingHolds).
    FromEnds,
};

// A measurement file to work on, with the date of its first reading.
struct InputFile {
    std::string path;
    std::uint64_t size { 0 };
    // Dated::FromEnds: only firstTime, lastTime and newDays are known, and
    // readings is 1.
    FileScan scan;
    // Day (since 1970-01-01) of the first reading.
    std::int64_t firstDay { 0 };
    Dated dated { Dated::Certainly };

    Moment FirstMoment() const { return MomentOf(firstDay, scan.firstTime); }
    Moment LastMoment() const { return MomentOf(firstDay + scan.newDays, scan.lastTime); }
};

// The moment a file's last reading was written: the time in a recovered
// file's name ("V_gendannet_2026-12-12_14-03-07.vib"), else the file's
// modification time.
Moment ReferenceMoment(const std::string& path, std::time_t modified);

// The day of a file's first reading, from the moment its last reading was
// written: the last reading lies at or shortly before that moment, and
// each new day in the file steps one day back from there.
std::int64_t FirstDayFromReference(Moment reference, FileScan const& scan);

// Called now and then during long work: bytes done of the total.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// A file that could not be read, or a folder that could not be listed.
struct InputError {
    std::string path;
    std::string message;
};

struct Inputs {
    std::vector<InputFile> files;
    std::vector<InputError> errors;
};

// When the dates of a file's readings are found.
enum class Dating {
    // By a pass over each file when it is collected, so that a folder's
    // files are ordered by their readings and every scan is at hand.
    BeforeHand,
    // From the first and last readings of each file, read from its first
    // and last few KiB, when it is collected: a folder's files are ordered
    // by their readings, and a file's midnights are guessed from those two
    // readings (Dated::FromEnds). A file without a reading in those parts
    // is scanned as BeforeHand does.
    FromEnds,
    // Later, by whoever reads the file (see WalkFile); a folder's files
    // stay in the order of their names.
    Later,
};

// The measurement files named: files as given, the ".vib" files of a
// folder ordered by their readings' dates and times. firstDay, when given,
// is the day of every file's first reading.
Inputs CollectInputs(std::vector<std::string> const& paths, std::optional<std::int64_t> firstDay, Progress const& progress = {},
    Dating dating = Dating::BeforeHand);

// How many bytes at each end of a file are read to date it from its ends.
inline constexpr std::size_t kEndBytes = 64 * 1024;

// The time of day of the first reading in the bytes at a file's start;
// nothing when none lies there. whole: the bytes are the whole file, so its
// last line is complete even without a line break.
std::optional<std::int32_t> FirstReadingTime(std::string_view head, bool whole);
// The time of day of the last reading in the bytes at a file's end;
// nothing when none lies there. whole: the bytes start at the file's start.
std::optional<std::int32_t> LastReadingTime(std::string_view tail, bool whole);

// What a file's first and last readings tell of it: the two times, one
// reading, and a new day between them when the time of day steps back by
// more than kLargestClockStepBack from the first to the last.
FileScan ScanFromEnds(std::int32_t firstTime, std::int32_t lastTime);

enum class EndsFound : std::uint8_t {
    Readings,
    // No reading lies within kEndBytes of one of the file's ends.
    NoReading,
    Unreadable,
};
// Reads the first and last kEndBytes of a file for ScanFromEnds.
EndsFound ReadFileEnds(const std::string& path, FileScan& scan, std::string& error);

// Whether a file read through, with scan telling what it holds, was dated
// as its reading shows.
bool DatingHolds(InputFile const& file, FileScan const& scan);

// The day of the first reading of a file read through, from its scan.
std::int64_t FirstDayOf(InputFile const& file, FileScan const& scan, std::optional<std::int64_t> firstDay);

// Runs work(0) .. work(count - 1), on as many threads as there are
// processors (at most 4); the calls for different indices are independent.
void ForEachInParallel(std::size_t count, std::function<void(std::size_t)> const& work);

// Sums up the progress of files read at the same time and tells it on one
// thread at a time.
class SharedProgress {
public:
    SharedProgress(Progress progress, std::uint64_t total);
    // A callback for one file's reading: bytes read of that file so far.
    Progress ForFile();
    void Done();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// One pass over a file; nothing when it cannot be read.
std::optional<FileScan> ScanFile(const std::string& path, std::string& error, Progress const& progress = {});

// Walks the readings of the files in order, each with its moment. Lines
// that are not readings go to onBadLine. Returns false with error set when
// a file cannot be read.
struct ReadingAt {
    Reading reading;
    Moment moment { 0 };
};
class ReadingWalker {
public:
    virtual ~ReadingWalker() = default;
    virtual void OnFileStart(InputFile const&) { }
    virtual void OnReading(ReadingAt const& reading) = 0;
    virtual void OnBadLine(InputFile const&, Line const&) { }
};
bool WalkReadings(std::vector<InputFile> const& files, ReadingWalker& walker, std::vector<InputError>& errors, Progress const& progress = {});

// Walks one file's readings with firstDay as the day of its first reading,
// and scans it on the way. Nothing, with error set, when it cannot be read.
std::optional<FileScan> WalkFile(InputFile const& file, std::int64_t firstDay, ReadingWalker& walker, std::string& error,
    Progress const& progress = {});

}
