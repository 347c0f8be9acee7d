/*
 * Reads measurement files line by line and gives each reading a date, which the lines themselves
 * lack. LineReader splits a file or bytes in memory into lines, and WalkFile passes the parsed
 * readings to a walker, adding a day at each midnight and gathering a FileScan. The day of the
 * first reading is worked out backwards, from a moment near the file's end less the midnights in
 * the scan. CollectInputs does this for the named files and folders, either by full scans or by a
 * look at both ends of a file, which DatingHolds later checks against a full read. WalkReadings
 * then goes through the dated files in order.
 */
#include "vibtool/VibFiles.h"

#include "core/files/FileNames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::vibtool {

namespace {

// Reads a number of 1 to maxDigits digits at pos.
bool ReadDigits(std::string_view text, std::size_t& pos, int maxDigits, std::int64_t& value)
{
    std::size_t const start = pos;
    value = 0;
    // Stopping at maxDigits keeps value small. With maxDigits 2, "123" stops after "12" and is
    // refused below because a digit follows.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && static_cast<int>(pos - start) < maxDigits) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos == start)
        return false;
    // More digits than allowed: not a number of this field.
    return pos >= text.size() || text[pos] < '0' || text[pos] > '9';
}


}

// Civil dates after H. Hinnant's days_from_civil and civil_from_days.
std::int64_t DaysFromCivil(int year, int month, int day)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last in its year.
    std::int64_t const y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    // Rounds down for years before 0 too, so that yoe stays within 0 to 399.
    std::int64_t const era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t const yoe = y - era * 400;
    // Day of the year counted from 1 March: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5
    // = 306.
    std::int64_t const doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    std::int64_t const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y is 1969, era 4, yoe 369 and doe 135080, and 4 * 146097 + 135080 - 719468
    // is 0, the day the count starts from.
    return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(std::int64_t days)
{
    days += 719468;
    std::int64_t const era = (days >= 0 ? days : days - 146096) / 146097;
    std::int64_t const doe = days - era * 146097;
    // Takes the leap days out before dividing by 365. For day 0, doe is 135080 and (135080 - 92 +
    // 3 - 0) / 365 gives 369, which leaves doy 306, mp 10 and so 1 January.
    std::int64_t const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t const mp = (5 * doy + 2) / 153;
    int const day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int const month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted with the year before, so they get the year back: 369 +
    // 1600 + 1 is 1970.
    int const year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return { year, month, day };
}

std::optional<std::int64_t> ParseDate(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    std::size_t pos = 0;
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    // The position is tested as well because ReadDigits also accepts fewer digits; each field must
    // fill its full width.
    if (!ReadDigits(text, pos, 4, year) || pos != 4)
        return std::nullopt;
    pos = 5;
    if (!ReadDigits(text, pos, 2, month) || pos != 7)
        return std::nullopt;
    pos = 8;
    if (!ReadDigits(text, pos, 2, day) || pos != 10)
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    // A day past the month's end runs on into the next month, 2026-02-30 becoming 2 March, so
    // turning the number back into a date shows the difference.
    std::int64_t const days = DaysFromCivil(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
    // 2026-02-30 is no date.
    CivilDate const back = CivilFromDays(days);
    if (back.month != month || back.day != day)
        return std::nullopt;
    return days;
}

namespace {

// Digits come out lowest first and are appended in reverse. The do loop gives zero its one digit;
// width is a minimum, so longer numbers are not cut. value must not be negative: FormatDate takes
// the sign off first.
void AppendPadded(std::string& out, int value, int width)
{
    char digits[16];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = length; i < width; ++i)
        out.push_back('0');
    while (length > 0)
        out.push_back(digits[--length]);
}

}

std::string FormatDate(std::int64_t days)
{
    CivilDate const date = CivilFromDays(days);
    std::string out;
    if (date.year < 0) {
        out.push_back('-');
        AppendPadded(out, -date.year, 4);
    } else {
        AppendPadded(out, date.year, 4);
    }
    out.push_back('-');
    AppendPadded(out, date.month, 2);
    out.push_back('-');
    AppendPadded(out, date.day, 2);
    return out;
}

std::string FormatTime(std::int32_t timeOfDay)
{
    std::string out;
    AppendPadded(out, timeOfDay / 3600, 2);
    out.push_back(':');
    AppendPadded(out, timeOfDay / 60 % 60, 2);
    out.push_back(':');
    AppendPadded(out, timeOfDay % 60, 2);
    return out;
}

Moment LocalMoment(std::time_t time)
{
    std::tm local {};
    ::localtime_r(&time, &local);
    // tm_year counts from 1900 and tm_mon from 0. A leap second, told as 60, is held at 59 so that
    // it cannot run into the next minute or day. The result is the local clock's reading, with no
    // time zone kept.
    return MomentOf(DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
        local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59));
}

namespace {

constexpr std::size_t kBlockSize = 1u << 20;

std::string SystemError(int error)
{
    return std::strerror(error);
}

}

// Failure to open is not thrown but kept in m_error, after which Next returns false at once.
// Callers tell a failed file from an empty one by asking for the error.
LineReader::LineReader(const std::string& path)
    : m_path(path)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = SystemError(errno);
        return;
    }
    struct stat status {};
    // A folder can be opened for reading and would fail at the first read, so it is told here. The
    // constructor still completes, which leaves closing m_fd to the destructor.
    if (::fstat(m_fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        m_error = SystemError(EISDIR);
        return;
    }
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // The extra kLongestLine gives room for the start of a line held over in front of a full
    // block.
    m_buffer.resize(kBlockSize + kLongestLine);
    m_data = m_buffer.data();
}

// Keeps a copy of the bytes. With m_eof set from the start, Next does not call Fill, so no file is
// needed.
LineReader::LineReader(std::string_view bytes, InMemory)
    : m_buffer(bytes.begin(), bytes.end())
    , m_data(m_buffer.data())
    , m_end(bytes.size())
    , m_eof(true)
    , m_bytesRead(bytes.size())
{
}

// Makes no copy: the caller's bytes must outlive the reader and the lines taken from it.
LineReader::LineReader(std::string_view bytes, InPlace)
    : m_data(bytes.data())
    , m_end(bytes.size())
    , m_eof(true)
    , m_bytesRead(bytes.size())
{
}

LineReader::~LineReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Moves the unread bytes to the buffer's front and reads once behind them. Offsets and texts taken
// from the buffer before the call no longer hold, so Next works them out anew. A short read is
// enough, as Next calls again when no line break has come.
bool LineReader::Fill()
{
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        // The mark for searched bytes moves along with them: with m_begin 100 and the mark at 130
        // it becomes 30.
        m_noLfBefore = m_noLfBefore > m_begin ? m_noLfBefore - m_begin : 0;
        m_begin = 0;
    }
    while (true) {
        ssize_t const got = ::read(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            m_error = SystemError(errno);
            return false;
        }
        // The end of the file still returns true, so that Next looks again and can give out a last
        // line without a break.
        if (got == 0)
            m_eof = true;
        m_end += static_cast<std::size_t>(got);
        m_bytesRead += static_cast<std::uint64_t>(got);
        return true;
    }
}

bool LineReader::Next(Line& line)
{
    if (m_error)
        return false;
    bool longLine = false;
    while (true) {
        char const* const data = m_data;
        // The next LF, then a CR before it: memchr runs through the block
        // many bytes at a time. Bytes already searched for LF are skipped.
        std::size_t const from = std::max(m_begin, m_noLfBefore);
        auto const* lf = from < m_end ? static_cast<char const*>(std::memchr(data + from, '\n', m_end - from)) : nullptr;
        std::size_t const nextLf = lf ? static_cast<std::size_t>(lf - data) : m_end;
        // The mark stays on a found LF even when the line ends at a CR before it. In "a\rb\n" the
        // second call starts its search at offset 3 and meets the LF at once, so many lone CRs do
        // not cause the same bytes to be searched over and over.
        m_noLfBefore = nextLf;
        // Looking no further than the LF makes p the first break of either kind.
        auto const* cr = m_begin < nextLf ? static_cast<char const*>(std::memchr(data + m_begin, '\r', nextLf - m_begin)) : nullptr;
        std::size_t const p = cr ? static_cast<std::size_t>(cr - data) : nextLf;
        if (p < m_end) {
            std::size_t next = p + 1;
            LineEnd end = LineEnd::Lf;
            if (data[p] == '\r') {
                if (next == m_end && !m_eof) {
                    // The LF may follow in the next block.
                    if (!Fill())
                        return false;
                    continue;
                }
                end = LineEnd::Cr;
                if (next < m_end && data[next] == '\n') {
                    end = LineEnd::CrLf;
                    ++next;
                }
            }
            // The text points into the buffer or into m_longLine and holds until the next line is
            // read. For an overlong line begun in an earlier block, just the start saved in
            // m_longLine is left.
            line.text = longLine ? std::string_view(m_longLine) : std::string_view(data + m_begin, p - m_begin);
            line.cut = longLine || line.text.size() > kLongestLine;
            line.text = line.text.substr(0, kLongestLine);
            line.end = end;
            line.number = ++m_lineNumber;
            m_begin = next;
            return true;
        }
        if (m_eof) {
            // A file ending in a line break has no further, empty line: "a\n" gives one line. An
            // overlong line whose bytes were dropped still has to be given out.
            if (m_begin == m_end && !longLine)
                return false;
            line.text = longLine ? std::string_view(m_longLine) : std::string_view(data + m_begin, m_end - m_begin);
            line.cut = longLine || line.text.size() > kLongestLine;
            line.text = line.text.substr(0, kLongestLine);
            line.end = LineEnd::None;
            line.number = ++m_lineNumber;
            m_begin = m_end;
            return true;
        }
        if (m_end - m_begin >= kLongestLine) {
            // Keep the start of an overlong line and skip the rest of it.
            if (!longLine) {
                m_longLine.assign(data + m_begin, kLongestLine);
                longLine = true;
            }
            // Dropping what has been read frees the buffer, so an endless line takes no more
            // memory than one block.
            m_begin = m_end;
        }
        if (!Fill())
            return false;
    }
}

// Tries the usual kind of line first and leaves all others to Next: lines that are not readings,
// have another line end or reach past the block. Nothing is consumed before the quick way has
// succeeded, so Next starts at the same byte, and both count in m_lineNumber.
LineReader::Got LineReader::NextParsed(Line& line, Reading& reading)
{
    if (!m_error && m_begin < m_end) {
        // Most lines are readings ended by CR LF: such a line is read and
        // split in one walk over its bytes.
        char const* const data = m_data;
        // The unchecked form is used when at least kLongestLogLineLook bytes are unread; nearer
        // the block's end the checked one takes over.
        char const* const end = m_end - m_begin >= static_cast<std::size_t>(files::kLongestLogLineLook)
            ? files::ReadLogLine<files::Bounds::Unchecked>(data + m_begin, data + m_end, reading)
            : files::ReadLogLine<files::Bounds::Checked>(data + m_begin, data + m_end, reading);
        // Both break bytes must already be in the buffer before they are looked at.
        if (end && data + m_end - end >= 2 && end[0] == '\r' && end[1] == '\n') {
            line.text = std::string_view(data + m_begin, static_cast<std::size_t>(end - data) - m_begin);
            line.cut = false;
            line.end = LineEnd::CrLf;
            line.number = ++m_lineNumber;
            m_begin = static_cast<std::size_t>(end - data) + 2;
            return Got::Reading;
        }
    }
    if (!Next(line))
        return Got::Nothing;
    auto const parsed = ParseLogLine(line.text);
    if (!parsed)
        return Got::Line;
    reading = *parsed;
    return Got::Reading;
}

// A time in the file's name is preferred, since the modification time can change when a file is
// copied or edited.
Moment ReferenceMoment(const std::string& path, std::time_t modified)
{
    if (auto const stamp = files::ParseRecoveredFileName(path))
        return MomentOf(DaysFromCivil(stamp->year, stamp->month, stamp->day), stamp->hour * 3600 + stamp->minute * 60 + stamp->second);
    return LocalMoment(modified);
}

namespace {

// How far a file's last reading may lie after the moment the file was
// written (clocks read a moment apart).
constexpr std::int32_t kClockSlack = 60;

// Rounds down where plain division rounds towards zero: second -1 lies on day -1, not on day 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

}

std::int64_t FirstDayFromReference(Moment reference, FileScan const& scan)
{
    std::int64_t const referenceDay = FloorDiv(reference, kSecondsPerDay);
    std::int64_t const referenceTime = reference - referenceDay * kSecondsPerDay;
    if (scan.readings == 0)
        return referenceDay;
    // The reference lies at or after the last reading, so a last reading later in the day must be
    // from the day before. Reference day 100 at 00:10 and a last reading at 23:59 give day 99;
    // with two midnights in the file the first reading is of day 97.
    std::int64_t const lastDay = scan.lastTime <= referenceTime + kClockSlack ? referenceDay : referenceDay - 1;
    return lastDay - scan.newDays;
}

namespace {

constexpr std::uint64_t kProgressLines = 1u << 16;

}

namespace {

// Gathers what a scan tells while the readings go by.
class Scanner {
public:
    void Add(Reading const& reading)
    {
        // The first reading sets the bounds, as starting from 0 would put a 0 into the range of a
        // file that has none.
        if (m_scan.readings == 0) {
            m_scan.firstTime = reading.timeOfDay;
            m_scan.lowestX = m_scan.highestX = reading.x;
            m_scan.lowestY = m_scan.highestY = reading.y;
        }
        m_scan.lastTime = reading.timeOfDay;
        m_scan.lowestX = std::min(m_scan.lowestX, reading.x);
        m_scan.highestX = std::max(m_scan.highestX, reading.x);
        m_scan.lowestY = std::min(m_scan.lowestY, reading.y);
        m_scan.highestY = std::max(m_scan.highestY, reading.y);
        ++m_scan.readings;
    }
    FileScan& Scan() { return m_scan; }

private:
    FileScan m_scan;
};

// Lets ScanFile use the same walk for its totals, with nothing done for the readings.
class NoWalker final : public ReadingWalker {
public:
    void OnReading(ReadingAt const&) override { }
};

}

std::optional<FileScan> WalkFile(InputFile const& file, std::int64_t firstDay, ReadingWalker& walker, std::string& error,
    Progress const& progress)
{
    LineReader reader(file.path);
    Scanner scanner;
    Line line;
    std::int64_t day = firstDay;
    std::uint64_t untilProgress = kProgressLines;
    std::uint64_t lines = 0;
    Reading reading;
    LineReader::Got got = LineReader::Got::Nothing;
    while ((got = reader.NextParsed(line, reading)) != LineReader::Got::Nothing) {
        ++lines;
        if (--untilProgress == 0) {
            untilProgress = kProgressLines;
            // The total is given as 0 because one file's walk does not know it; WalkReadings and
            // SharedProgress put in their own.
            if (progress)
                progress(reader.BytesRead(), 0);
        }
        if (got != LineReader::Got::Reading) {
            walker.OnBadLine(file, line);
            continue;
        }
        // Must come before the scanner takes the reading, which overwrites lastTime. A bad line in
        // between does not matter: the times of neighbouring readings are compared.
        if (scanner.Scan().readings > 0 && IsNewDay(scanner.Scan().lastTime, reading.timeOfDay)) {
            ++day;
            ++scanner.Scan().newDays;
        }
        scanner.Add(reading);
        walker.OnReading({ reading, MomentOf(day, reading.timeOfDay) });
    }
    scanner.Scan().lines = lines;
    scanner.Scan().bytes = reader.BytesRead();
    // Nothing stands for the end of the file and for a failed read alike, so the error is asked
    // for here. Readings before the failure have already reached the walker.
    if (reader.Error()) {
        error = *reader.Error();
        return std::nullopt;
    }
    return scanner.Scan();
}

std::optional<FileScan> ScanFile(const std::string& path, std::string& error, Progress const& progress)
{
    InputFile file;
    file.path = path;
    NoWalker none;
    // Day 0 will do, as the scan holds times of day and a count of midnights but no dates.
    return WalkFile(file, 0, none, error, progress);
}

std::int64_t FirstDayOf(InputFile const& file, FileScan const& scan, std::optional<std::int64_t> firstDay)
{
    if (firstDay)
        return *firstDay;
    struct stat status {};
    // When the file's status cannot be had, the reference is the start of 1970, unless the name
    // carries a time.
    std::time_t modified = 0;
    if (::stat(file.path.c_str(), &status) == 0)
        modified = status.st_mtim.tv_sec;
    return FirstDayFromReference(ReferenceMoment(file.path, modified), scan);
}

namespace {

bool IsBreak(char c)
{
    return c == '\r' || c == '\n';
}

// The time of a reading in a line's bytes; lines too long to be read whole
// hold none.
std::optional<std::int32_t> ReadingTime(std::string_view text)
{
    if (text.size() > kLongestLine)
        return std::nullopt;
    auto const reading = ParseLogLine(text);
    if (!reading)
        return std::nullopt;
    return reading->timeOfDay;
}

}

std::optional<std::int32_t> FirstReadingTime(std::string_view head, bool whole)
{
    // A line is a run of bytes between line breaks: empty lines hold no
    // reading, so how the breaks pair up does not matter here.
    std::size_t start = 0;
    while (start < head.size()) {
        if (IsBreak(head[start])) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < head.size() && !IsBreak(head[end]))
            ++end;
        // Without a break the line may go on past these bytes, so its time is not trusted and the
        // answer is left open.
        if (end == head.size() && !whole)
            return std::nullopt;
        if (auto const time = ReadingTime(head.substr(start, end - start)))
            return time;
        start = end;
    }
    return std::nullopt;
}

std::optional<std::int32_t> LastReadingTime(std::string_view tail, bool whole)
{
    // Goes backwards from the end, line by line, so lines that are not readings at the file's end
    // are passed over.
    std::size_t end = tail.size();
    while (end > 0) {
        if (IsBreak(tail[end - 1])) {
            --end;
            continue;
        }
        std::size_t start = end;
        while (start > 0 && !IsBreak(tail[start - 1]))
            --start;
        // A line cut by the start of the bytes may be longer.
        if (start == 0 && !whole)
            return std::nullopt;
        if (auto const time = ReadingTime(tail.substr(start, end - start)))
            return time;
        end = start;
    }
    return std::nullopt;
}

FileScan ScanFromEnds(std::int32_t firstTime, std::int32_t lastTime)
{
    FileScan scan;
    // One reading stands for "some", so that FirstDayFromReference does not take the file for
    // empty. The two times can show one midnight at most; a file across several is found out by
    // DatingHolds.
    scan.readings = 1;
    scan.firstTime = firstTime;
    scan.lastTime = lastTime;
    scan.newDays = IsNewDay(firstTime, lastTime) ? 1 : 0;
    return scan;
}

namespace {

// Reads count bytes at offset; false with error set when they cannot be read.
bool ReadAt(int fd, std::uint64_t offset, std::size_t count, std::string& into, std::string& error)
{
    // A read may bring fewer bytes than asked for, hence the loop. Reaching the end early, as when
    // the file has been shortened meanwhile, is no error: into then holds what there was.
    into.resize(count);
    std::size_t done = 0;
    while (done < count) {
        ssize_t const got = ::pread(fd, into.data() + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = SystemError(errno);
            return false;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    into.resize(done);
    return true;
}

}

EndsFound ReadFileEnds(const std::string& path, FileScan& scan, std::string& error)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = SystemError(errno);
        return EndsFound::Unreadable;
    }
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } const closer { fd };
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = SystemError(errno);
        return EndsFound::Unreadable;
    }
    if (S_ISDIR(status.st_mode)) {
        error = SystemError(EISDIR);
        return EndsFound::Unreadable;
    }
    auto const size = static_cast<std::uint64_t>(status.st_size);
    std::string head;
    std::string tail;
    if (!ReadAt(fd, 0, static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndBytes)), head, error))
        return EndsFound::Unreadable;
    // A small file is read once and its head serves for both ends. For a larger one the two pieces
    // may overlap, which does no harm.
    bool const whole = size <= kEndBytes;
    if (!whole && !ReadAt(fd, size - kEndBytes, kEndBytes, tail, error))
        return EndsFound::Unreadable;
    auto const first = FirstReadingTime(head, whole);
    auto const last = whole ? LastReadingTime(head, true) : LastReadingTime(tail, false);
    // Also the answer when a line at the edge of a piece leaves the matter open; CollectInputs
    // then scans the whole file.
    if (!first || !last)
        return EndsFound::NoReading;
    scan = ScanFromEnds(*first, *last);
    return EndsFound::Readings;
}

bool DatingHolds(InputFile const& file, FileScan const& scan)
{
    if (file.dated == Dated::Certainly)
        return true;
    // These are the values the first day was worked out from. The number of readings is not
    // compared, because a scan from the ends holds a made-up 1.
    return scan.readings > 0 && scan.firstTime == file.scan.firstTime && scan.lastTime == file.scan.lastTime
        && scan.newDays == file.scan.newDays;
}

namespace {

bool IsMeasurementFileName(std::filesystem::path const& path)
{
    // The case counts, so "A.VIB" is passed over. This applies to files found in a folder; a file
    // named by the user is taken whatever its ending.
    return path.extension() == ".vib";
}

}

Inputs CollectInputs(std::vector<std::string> const& paths, std::optional<std::int64_t> firstDay, Progress const& progress, Dating dating)
{
    Inputs inputs;
    // Files as named, each folder's files as one group to be ordered.
    std::vector<std::vector<InputFile>> groups;
    // Runs beside groups: true for a folder, whose files are put in time order, false for a single
    // named file, which keeps its place.
    std::vector<bool> ordered;
    std::uint64_t total = 0;
    for (auto const& path : paths) {
        std::error_code error;
        auto const status = std::filesystem::status(path, error);
        if (error) {
            inputs.errors.push_back({ path, error.message() });
            continue;
        }
        if (std::filesystem::is_directory(status)) {
            std::vector<InputFile> group;
            std::filesystem::directory_iterator entries(path, error);
            if (error) {
                inputs.errors.push_back({ path, error.message() });
                continue;
            }
            for (auto const& entry : entries) {
                std::error_code entryError;
                if (IsMeasurementFileName(entry.path()) && entry.is_regular_file(entryError)) {
                    InputFile file;
                    file.path = entry.path().string();
                    file.size = entry.file_size(entryError);
                    total += file.size;
                    group.push_back(std::move(file));
                }
            }
            // A stable order to start from: by name.
            std::sort(group.begin(), group.end(), [](auto const& a, auto const& b) { return a.path < b.path; });
            groups.push_back(std::move(group));
            ordered.push_back(true);
        } else {
            InputFile file;
            file.path = path;
            file.size = std::filesystem::is_regular_file(status) ? std::filesystem::file_size(path, error) : 0;
            total += file.size;
            groups.push_back({ std::move(file) });
            ordered.push_back(false);
        }
    }

    // The files are scanned side by side.
    std::vector<InputFile*> toScan;
    if (dating != Dating::Later)
        for (auto& group : groups)
            for (auto& file : group)
                toScan.push_back(&file);
    // Each file has a slot of its own, made beforehand, so the threads write their results without
    // a lock.
    std::vector<std::optional<FileScan>> scans(toScan.size());
    std::vector<std::string> scanErrors(toScan.size());
    std::vector<Dated> dated(toScan.size(), Dated::Certainly);
    SharedProgress shared(progress, total);
    ForEachInParallel(toScan.size(), [&](std::size_t i) {
        if (dating == Dating::FromEnds) {
            FileScan scan;
            switch (ReadFileEnds(toScan[i]->path, scan, scanErrors[i])) {
            case EndsFound::Readings:
                scans[i] = scan;
                // With the date given, the midnights do not matter.
                dated[i] = firstDay ? Dated::Certainly : Dated::FromEnds;
                return;
            case EndsFound::Unreadable:
                return;
            case EndsFound::NoReading:
                break;
            }
        }
        scans[i] = ScanFile(toScan[i]->path, scanErrors[i], shared.ForFile());
    });
    shared.Done();

    // Counts through the slots in the order toScan was filled, so it has to move on for unreadable
    // files too.
    std::size_t next = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::vector<InputFile> scanned;
        for (auto& file : groups[g]) {
            if (dating == Dating::Later) {
                inputs.files.push_back(std::move(file));
                continue;
            }
            std::string const& error = scanErrors[next];
            auto const& scan = scans[next];
            ++next;
            if (!scan) {
                inputs.errors.push_back({ file.path, error });
                continue;
            }
            file.scan = *scan;
            file.dated = dated[next - 1];
            file.firstDay = FirstDayOf(file, file.scan, firstDay);
            scanned.push_back(std::move(file));
        }
        if (ordered[g]) {
            std::stable_sort(scanned.begin(), scanned.end(), [](InputFile const& a, InputFile const& b) {
                // Files without readings go last.
                if ((a.scan.readings == 0) != (b.scan.readings == 0))
                    return a.scan.readings != 0;
                // Files with the same first moment keep their order by name, as the sort is
                // stable.
                return a.FirstMoment() < b.FirstMoment();
            });
        }
        for (auto& file : scanned)
            inputs.files.push_back(std::move(file));
    }
    return inputs;
}

// The threads draw the next index from one counter, so each index is worked on once, in no fixed
// order of finishing. work must not let an exception out, which would end the program in a helper
// thread.
void ForEachInParallel(std::size_t count, std::function<void(std::size_t)> const& work)
{
    // hardware_concurrency may return 0 when the number is not known; one thread is used then.
    unsigned const processors = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::size_t const threads = std::min<std::size_t>(processors, count);
    std::atomic<std::size_t> next { 0 };
    auto const worker = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> helpers;
    // Starts at 1 because the calling thread works too; with a count of 0 or 1 no helper is
    // started.
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(worker);
    worker();
    for (auto& helper : helpers)
        helper.join();
}

struct SharedProgress::State {
    Progress progress;
    std::uint64_t total { 0 };
    std::atomic<std::uint64_t> done { 0 };
    std::mutex telling;
};

SharedProgress::SharedProgress(Progress progress, std::uint64_t total)
    : m_state(std::make_shared<State>())
{
    m_state->progress = std::move(progress);
    m_state->total = total;
}

Progress SharedProgress::ForFile()
{
    if (!m_state->progress)
        return {};
    // Each file's function remembers its last figure and adds the difference: told 100 and then
    // 250, it adds 100 and then 150. Holding the state by shared pointer keeps it alive as long as
    // the function.
    return [state = m_state, last = std::uint64_t { 0 }](std::uint64_t bytes, std::uint64_t) mutable {
        std::uint64_t const done = state->done += bytes - last;
        last = bytes;
        // A thread that finds another one telling goes on without waiting. The skipped figure is
        // not lost, since done already includes it.
        std::unique_lock lock(state->telling, std::try_to_lock);
        if (lock.owns_lock())
            state->progress(done, state->total);
    };
}

void SharedProgress::Done()
{
    // Called once the threads have ended, so the last figure told is the full total even if some
    // were skipped.
    if (m_state->progress)
        m_state->progress(m_state->total, m_state->total);
}

bool WalkReadings(std::vector<InputFile> const& files, ReadingWalker& walker, std::vector<InputError>& errors, Progress const& progress)
{
    std::uint64_t total = 0;
    for (auto const& file : files)
        total += file.size;
    std::uint64_t done = 0;
    bool allRead = true;
    for (auto const& file : files) {
        walker.OnFileStart(file);
        std::string error;
        auto const base = done;
        auto const scan = WalkFile(file, file.firstDay, walker, error, [&](std::uint64_t bytes, std::uint64_t) {
            if (progress)
                progress(base + bytes, total);
        });
        // Adds the size from the listing instead of the bytes read, so that the next file starts
        // at its proper place even after a failed one.
        done += file.size;
        if (!scan) {
            errors.push_back({ file.path, error });
            // The other files are still walked; the walker keeps what it got from the failed one
            // before the error.
            allRead = false;
        }
    }
    if (progress)
        progress(total, total);
    return allRead;
}

}
