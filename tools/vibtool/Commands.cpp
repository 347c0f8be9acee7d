#include "vibtool/Commands.h"

#include "core/files/LogLine.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::vibtool {

char ListSeparatorFor(char decimalSign)
{
    return decimalSign == ',' ? ';' : ',';
}

bool Output::WriteOut(char const* data, std::size_t size)
{
    std::size_t done = 0;
    while (!m_failed && done < size) {
        ssize_t const written = ::write(m_fd, data + done, size - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            m_failed = true;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    return !m_failed;
}

bool Output::Flush()
{
    if (m_sink) {
        if (!m_failed && !m_buffer.empty())
            m_failed = !m_sink(std::move(m_buffer));
        m_buffer = {};
        return !m_failed;
    }
    WriteOut(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
    return !m_failed;
}

bool Output::Write(std::string_view block)
{
    if (!Flush())
        return false;
    if (block.empty())
        return true;
    if (m_sink) {
        m_failed = !m_sink(std::string(block));
        return !m_failed;
    }
    return WriteOut(block.data(), block.size());
}

namespace {

// A line's text fit for a message: bytes outside printable ASCII as \xNN,
// long lines shortened.
std::string Printable(std::string_view text)
{
    constexpr std::size_t kShown = 60;
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        unsigned char const c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (text.size() > kShown)
        out += "...";
    return out;
}

void AppendNumber(std::string& out, std::int64_t value)
{
    char digits[24];
    auto const result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}


}

std::string BadLineMessage(std::string_view path, Line const& line)
{
    std::string message(path);
    message += ':';
    AppendNumber(message, static_cast<std::int64_t>(line.number));
    message += ": not a reading: '";
    message += Printable(line.text);
    message += line.cut ? "...' (a line of more than 4096 bytes)" : "'";
    return message;
}

void BadLineReport::Add(InputFile const& file, Line const& line)
{
    if (file.path != m_file) {
        if (m_inFile > kToldPerFile)
            m_text += m_file + ": " + std::to_string(m_inFile - kToldPerFile) + " more lines that are not readings\n";
        m_file = file.path;
        m_inFile = 0;
    }
    ++m_count;
    if (++m_inFile <= kToldPerFile)
        m_text += BadLineMessage(file.path, line) + '\n';
}

std::string BadLineReport::Take()
{
    if (m_inFile > kToldPerFile) {
        m_text += m_file + ": " + std::to_string(m_inFile - kToldPerFile) + " more lines that are not readings\n";
        m_inFile = kToldPerFile;
    }
    return std::exchange(m_text, {});
}

void BadLineReport::Append(BadLineReport& other)
{
    m_count += other.m_count;
    m_text += other.Take();
}

CsvExport::CsvExport(Output& out, char separator, BadLineReport& bad, HeaderRow headerRow)
    : m_out(out)
    , m_separator(separator)
    , m_bad(bad)
{
    if (headerRow == HeaderRow::Leave)
        return;
    std::string header = "date";
    for (std::string_view column : { "time", "number", "X", "Y" }) {
        header += separator;
        header += column;
    }
    header += "\r\n";
    m_out.Append(header);
}

namespace {

// "00" to "99", for writing numbers two digits at a time.
constexpr char kDigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

void WritePair(char* p, unsigned value)
{
    std::memcpy(p, kDigitPairs + 2 * value, 2);
}

// Writes a number's decimal digits at p and returns where they end; runs
// three times for every exported reading.
[[gnu::always_inline]] inline char* WriteDecimal(char* p, std::uint64_t value)
{
    static constexpr std::uint64_t kPowers[20] = { 1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u,
        1000000000u, 10000000000u, 100000000000u, 1000000000000u, 10000000000000u, 100000000000000u, 1000000000000000u,
        10000000000000000u, 100000000000000000u, 1000000000000000000u, 10000000000000000000u };
    if (value < 10) {
        *p = static_cast<char>('0' + value);
        return p + 1;
    }
    // The number of digits: from the number of bits (times log10 2), then
    // one more when the value reaches the next power of ten.
    int const bits = 64 - __builtin_clzll(value);
    int length = (bits * 1233) >> 12;
    length += value >= kPowers[length] ? 1 : 0;
    char* const end = p + length;
    char* q = end;
    while (value >= 100) {
        q -= 2;
        WritePair(q, static_cast<unsigned>(value % 100));
        value /= 100;
    }
    if (value >= 10)
        WritePair(q - 2, static_cast<unsigned>(value));
    else
        q[-1] = static_cast<char>('0' + value);
    return end;
}

[[gnu::always_inline]] inline char* WriteDecimal(char* p, std::int64_t value)
{
    if (value >= 0)
        return WriteDecimal(p, static_cast<std::uint64_t>(value));
    *p++ = '-';
    return WriteDecimal(p, std::uint64_t { 0 } - static_cast<std::uint64_t>(value));
}

}

void RowDate::Set(std::int64_t newDay)
{
    day = newDay;
    std::string const date = FormatDate(day);
    length = std::min(date.size(), sizeof text);
    std::memcpy(text, date.data(), length);
}

char* WriteRow(char* p, RowDate const& date, char separator, Reading const& reading)
{
    // The date is copied whole (the row has room after it), the numbers
    // written two digits at a time.
    std::memcpy(p, date.text, sizeof date.text);
    p += date.length;
    *p++ = separator;
    auto const time = static_cast<unsigned>(reading.timeOfDay);
    WritePair(p, time / 3600);
    p[2] = ':';
    WritePair(p + 3, time / 60 % 60);
    p[5] = ':';
    WritePair(p + 6, time % 60);
    p[8] = separator;
    p += 9;
    p = WriteDecimal(p, reading.number);
    *p++ = separator;
    p = WriteDecimal(p, static_cast<std::int64_t>(reading.x));
    *p++ = separator;
    p = WriteDecimal(p, static_cast<std::int64_t>(reading.y));
    p[0] = '\r';
    p[1] = '\n';
    return p + 2;
}

void CsvExport::OnReading(ReadingAt const& at)
{
    std::int64_t const day = at.moment >= 0 ? at.moment / kSecondsPerDay : (at.moment - kSecondsPerDay + 1) / kSecondsPerDay;
    if (day != m_date.day)
        m_date.Set(day);
    char* const row = m_rows.get() + m_used;
    m_used += static_cast<std::size_t>(WriteRow(row, m_date, m_separator, at.reading) - row);
    if (m_used >= kRowsBlock)
        Flush();
}

void CsvExport::Flush()
{
    if (m_used > 0)
        m_out.Append(std::string_view(m_rows.get(), m_used));
    m_used = 0;
}

namespace {

// Zero bytes after a block's bytes: the reading of a line's digits stops
// there at the latest, and copies of a few bytes past a line stay inside.
constexpr std::size_t kBlockPadding = 64;
// A line longer than kLongestLine is read only that far; one byte more
// tells that it is longer.
constexpr std::size_t kLongestStart = kLongestLine + 1;
// A reading's line with its break is at least this long: "0  0    0: 0: 0   0" and one byte.
constexpr std::size_t kShortestReadingLine = 20;

// Where the rows before a block end: the day and time of day of the last
// reading, if any.
struct DayPoint {
    std::int64_t day { 0 };
    std::int32_t time { 0 };
    bool any { false };

    // The day of a reading at time that follows.
    std::int64_t DayOf(std::int32_t time) const { return any && IsNewDay(this->time, time) ? day + 1 : day; }
};

struct BlockBadLine {
    // Counted from 1 within the block.
    std::uint64_t line { 0 };
    std::string text;
    LineEnd end { LineEnd::CrLf };
    bool cut { false };
};

// A file open for reading by several threads at once; closed by the last.
struct OpenFile {
    int fd { -1 };
    std::uint64_t size { 0 };
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A piece of a file, the lines that begin in a range of its bytes, and
// their rows.
struct Block {
    enum class State : std::uint8_t {
        Free,
        Read,
        Converting,
        Converted,
    };
    State state { State::Free };
    std::uint64_t sequence { 0 };

    // Its place: a file's bytes from start to end (the lines that begin
    // there), or a file that cannot be opened.
    std::size_t file { 0 };
    std::shared_ptr<OpenFile> source;
    std::uint64_t start { 0 };
    std::uint64_t end { 0 };
    bool firstOfFile { false };
    bool lastOfFile { false };
    // Why the file could not be read (on its last block).
    std::string error;

    // Filled by the worker that reads it: its lines, in bytes.
    std::unique_ptr<char[]> bytes;
    char const* text { nullptr };
    std::size_t size { 0 };

    // Filled by the worker that turns it into rows.
    std::unique_ptr<char[]> rows;
    std::size_t rowsUsed { 0 };
    // The day of its first reading, as the rows were dated.
    std::int64_t startDay { 0 };
    std::uint64_t readings { 0 };
    std::uint64_t lines { 0 };
    std::int32_t firstTime { 0 };
    std::int32_t lastTime { 0 };
    std::int64_t newDays { 0 };
    std::vector<BlockBadLine> bad;
};

// Turns a block's lines into rows. The lines as the recorder writes them
// (numbers without leading zeros, a CR LF after each) are the most by far:
// they are split in one walk and their numbers copied as they stand. The
// others go through the line reader and the row writer one by one.
class BlockConverter {
public:
    BlockConverter(Block& block, DayPoint from, char separator, ExportBlocks::Pass pass)
        : m_block(block)
        , m_from(from)
        , m_separator(separator)
        , m_rows(pass == ExportBlocks::Pass::Rows)
        , m_out(block.rows.get())
    {
    }

    // Rows for the usual lines from begin on, up to the first other one;
    // the bytes and lines taken.
    std::pair<std::size_t, std::uint64_t> TakeUsual(char const* begin, char const* end);

    void Take(Reading const& reading)
    {
        Dated(reading.timeOfDay);
        if (m_rows)
            m_out = WriteRow(m_out, m_date, m_separator, reading);
    }

    void Finish()
    {
        m_block.rowsUsed = static_cast<std::size_t>(m_out - m_block.rows.get());
        m_block.startDay = m_startDay;
        m_block.readings = m_readings;
        m_block.firstTime = m_firstTime;
        m_block.lastTime = m_lastTime;
        m_block.newDays = m_newDays;
    }

private:
    // Moves on to the day of a reading at time.
    void Dated(std::int32_t time)
    {
        if (m_readings > 0) {
            if (IsNewDay(m_lastTime, time)) {
                ++m_newDays;
                m_date.Set(m_date.day + 1);
            }
        } else {
            m_firstTime = time;
            m_startDay = m_from.DayOf(time);
            m_date.Set(m_startDay);
        }
        m_lastTime = time;
        ++m_readings;
    }

    Block& m_block;
    DayPoint m_from;
    char m_separator { ',' };
    bool m_rows { true };
    char* m_out { nullptr };
    RowDate m_date;
    std::int64_t m_startDay { 0 };
    std::uint64_t m_readings { 0 };
    std::int32_t m_firstTime { 0 };
    std::int32_t m_lastTime { 0 };
    std::int64_t m_newDays { 0 };
};

std::pair<std::size_t, std::uint64_t> BlockConverter::TakeUsual(char const* const begin, char const* const end)
{
    char const* p = begin;
    std::uint64_t lines = 0;
    char* o = m_out;
    char const separator = m_separator;
    files::UsualLine line;
    while (p < end) {
        char const* const next = files::ReadUsualLine(p, end, line);
        if (!next)
            break;
        Dated(static_cast<std::int32_t>(line.hour * 3600 + line.minute * 60 + line.second));
        p = next;
        ++lines;
        if (!m_rows)
            continue;
        // The row, with whole copies that run past each field: the row has
        // room after it and the block's bytes go on (or are padded) beyond.
        std::memcpy(o, m_date.text, sizeof m_date.text);
        o += m_date.length;
        *o++ = separator;
        WritePair(o, line.hour);
        o[2] = ':';
        WritePair(o + 3, line.minute);
        o[5] = ':';
        WritePair(o + 6, line.second);
        o[8] = separator;
        o += 9;
        std::memcpy(o, line.number, 24);
        o += line.numberLength;
        *o++ = separator;
        std::memcpy(o, line.x, 16);
        o += line.xLength;
        *o++ = separator;
        std::memcpy(o, line.y, 16);
        o += line.yLength;
        o[0] = '\r';
        o[1] = '\n';
        o += 2;
    }
    m_out = o;
    return { static_cast<std::size_t>(p - begin), lines };
}

// Turns a block into rows, its first reading dated as one following from.
void ConvertBlock(Block& block, DayPoint from, char separator, ExportBlocks::Pass pass)
{
    BlockConverter converter(block, from, separator, pass);
    LineReader reader(std::string_view(block.text, block.size), LineReader::InPlace {});
    block.bad.clear();
    std::uint64_t lines = 0;
    Line line;
    Reading reading;
    while (true) {
        std::string_view const rest = reader.Unread();
        auto const [bytes, taken] = converter.TakeUsual(rest.data(), rest.data() + rest.size());
        reader.Skip(bytes, taken);
        lines += taken;
        LineReader::Got const got = reader.NextParsed(line, reading);
        if (got == LineReader::Got::Nothing)
            break;
        ++lines;
        if (got == LineReader::Got::Reading)
            converter.Take(reading);
        else
            block.bad.push_back({ line.number, std::string(line.text), line.end, line.cut });
    }
    converter.Finish();
    block.lines = lines;
}

// Whether a line begins at pos: after an LF, or after a CR that no LF
// follows. before and at are the bytes at pos - 1 and pos.
inline bool LineBeginsAfter(char before, char at)
{
    return before == '\n' || (before == '\r' && at != '\n');
}

// Reads count bytes at offset, fewer at the file's end; false on an error.
bool ReadFully(int fd, std::uint64_t offset, char* into, std::size_t count, std::size_t& got, std::string& error)
{
    got = 0;
    while (got < count) {
        ssize_t const n = ::pread(fd, into + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// How far past its range a block reads to find the end of its last line:
// a line longer than this is one too long to be read whole, and read only
// as far as a line is.
constexpr std::size_t kBlockOverlap = kLongestStart + 2;

// Reads the lines that begin in the block's range: from the byte before
// the range (to know whether a line begins at its start) to where the first
// line after it begins. A line that runs on far past the range is read only
// as far as a line is read. Several blocks of a file are read at once.
bool ReadBlock(Block& block, std::string& error)
{
    char* const buffer = block.bytes.get();
    block.text = buffer;
    block.size = 0;
    if (!block.source)
        return true;
    std::uint64_t const from = block.start > 0 ? block.start - 1 : 0;
    // First the range and a little more, enough for the usual lines.
    constexpr std::size_t kFirstLook = 256;
    std::size_t const wanted = static_cast<std::size_t>(block.end - from) + kFirstLook;
    std::size_t got = 0;
    if (!ReadFully(block.source->fd, from, buffer, wanted, got, error))
        return false;
    std::size_t const start = static_cast<std::size_t>(block.start - from);
    // Where the range ends in the buffer; less when the file has shrunk.
    std::size_t const rangeEnd = std::min(got, static_cast<std::size_t>(block.end - from));
    // The first line that begins in the range.
    std::size_t begin = start;
    if (block.start > 0) {
        while (begin < rangeEnd && !LineBeginsAfter(buffer[begin - 1], buffer[begin]))
            ++begin;
    }
    if (begin >= rangeEnd) {
        // All in a line that began before.
        std::memset(buffer, 0, kBlockPadding);
        return true;
    }
    // The first line that begins after it: the line begun in the range ends
    // there. Not found: the file ends, or the line is too long to read whole.
    std::size_t end = rangeEnd;
    while (end < got && !LineBeginsAfter(buffer[end - 1], buffer[end]))
        ++end;
    if (end == got && got == wanted) {
        // A long last line: read on as far as a line is read.
        std::size_t more = 0;
        if (!ReadFully(block.source->fd, from + got, buffer + got, kBlockOverlap - kFirstLook, more, error))
            return false;
        got += more;
        while (end < got && !LineBeginsAfter(buffer[end - 1], buffer[end]))
            ++end;
    }
    block.text = buffer + begin;
    block.size = end - begin;
    std::memset(buffer + end, 0, kBlockPadding);
    return true;
}

}

bool ExportFiles(std::vector<InputFile> const& files, Output& out, char separator, BadLineReport& bad, std::vector<InputError>& errors,
    Progress const& progress, std::string* misdated, ExportBlocks blocks)
{
    bool const rows = blocks.pass == ExportBlocks::Pass::Rows;
    if (rows) {
        // The header row, and nothing else, goes through an exporter of no files.
        BadLineReport none;
        CsvExport header(out, separator, none);
    }
    std::uint64_t total = 0;
    for (auto const& file : files)
        total += file.size;

    unsigned const workers
        = blocks.workers > 0 ? blocks.workers : std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::size_t const blockBytes = std::max<std::size_t>(blocks.bytes, 1);
    // A block's range, the byte before it and the end of its last line.
    std::size_t const capacity = 1 + blockBytes + kBlockOverlap;
    std::vector<Block> ring(2 * workers + 2);
    for (auto& block : ring) {
        block.bytes.reset(new char[capacity + kBlockPadding]);
        block.rows.reset(new char[(capacity / kShortestReadingLine + 2) * kLongestRow]);
    }

    // Each worker takes the next block, reads and turns it into rows and,
    // when the blocks before it are written, writes it and the blocks
    // after it that are ready: no thread waits on another's hand-over, and
    // the files are read by all workers at once.
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    bool allPlaced = false;
    std::uint64_t queued = 0;
    bool writing = false;
    std::uint64_t written = 0;
    // The file the writer is in and where its rows so far end: blocks of
    // that file are dated from there.
    std::size_t writerFile = SIZE_MAX;
    DayPoint writerPoint;

    // Where the next block lies.
    std::size_t placeFile = 0;
    std::shared_ptr<OpenFile> placeSource;
    std::uint64_t placeAt = 0;
    std::uint64_t placed = 0;
    // Gives the block its place; false when all files are placed.
    auto const place = [&](Block& block) {
        if (placeFile >= files.size())
            return false;
        block.file = placeFile;
        block.error.clear();
        block.source.reset();
        if (!placeSource) {
            int const fd = ::open(files[placeFile].path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat status {};
            if (fd < 0)
                block.error = std::strerror(errno);
            else if (::fstat(fd, &status) != 0)
                block.error = std::strerror(errno);
            else if (S_ISDIR(status.st_mode))
                block.error = std::strerror(EISDIR);
            if (!block.error.empty()) {
                if (fd >= 0)
                    ::close(fd);
                block.firstOfFile = block.lastOfFile = true;
                block.start = block.end = 0;
                ++placeFile;
                return true;
            }
            placeSource = std::make_shared<OpenFile>();
            placeSource->fd = fd;
            placeSource->size = static_cast<std::uint64_t>(status.st_size);
            placeAt = 0;
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        block.source = placeSource;
        block.start = placeAt;
        block.end = std::min<std::uint64_t>(placeSource->size, placeAt + blockBytes);
        block.firstOfFile = placeAt == 0;
        block.lastOfFile = block.end == placeSource->size;
        placed += block.end - block.start;
        placeAt = block.end;
        if (block.lastOfFile) {
            placeSource.reset();
            ++placeFile;
        }
        return true;
    };

    // The writer's own: the file being written.
    bool filesRead = true;
    BadLineReport fileBad;
    FileScan scan;
    std::uint64_t lines = 0;
    DayPoint point;
    bool fileFailed = false;
    // Writes a block after checking its dating; false to stop.
    auto const write = [&](Block& block) {
        InputFile const& file = files[block.file];
        if (block.firstOfFile) {
            scan = FileScan();
            lines = 0;
            point = DayPoint { file.firstDay, 0, false };
            fileFailed = false;
        }
        if (!block.error.empty() && !fileFailed) {
            // As reading line by line: the lines before the error, then the error.
            errors.push_back({ file.path, block.error });
            filesRead = false;
            fileFailed = true;
        }
        bool wrote = true;
        if (!fileFailed) {
            if (block.readings > 0) {
                if (point.DayOf(block.firstTime) != block.startDay)
                    // A midnight the worker could not know of lies before it.
                    ConvertBlock(block, point, separator, blocks.pass);
                if (point.DayOf(block.firstTime) != point.day)
                    ++scan.newDays;
                if (scan.readings == 0)
                    scan.firstTime = block.firstTime;
                scan.readings += block.readings;
                scan.lastTime = block.lastTime;
                scan.newDays += block.newDays;
                point = DayPoint { block.startDay + block.newDays, block.lastTime, true };
            }
            for (auto const& badLine : block.bad) {
                if (!rows)
                    break;
                Line line;
                line.text = badLine.text;
                line.number = lines + badLine.line;
                line.end = badLine.end;
                line.cut = badLine.cut;
                fileBad.Add(file, line);
            }
            lines += block.lines;
            if (rows)
                wrote = out.Write(std::string_view(block.rows.get(), block.rowsUsed));
        }
        if (!block.lastOfFile)
            return wrote;
        bad.Append(fileBad);
        fileBad = BadLineReport();
        if (fileFailed || DatingHolds(file, scan))
            return wrote;
        if (misdated && misdated->empty())
            *misdated = file.path;
        return false;
    };

    auto const work = [&] {
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return stopped || allPlaced || ring[queued % ring.size()].state == Block::State::Free; });
            if (stopped || allPlaced)
                return;
            Block& block = ring[queued % ring.size()];
            if (!place(block)) {
                allPlaced = true;
                changed.notify_all();
                return;
            }
            block.state = Block::State::Read;
            block.sequence = queued++;
            // Where the rows before it end, as far as known: from the
            // writer when it is in the same file, else from the file's
            // first reading.
            InputFile const& file = files[block.file];
            DayPoint from { file.firstDay, file.scan.firstTime, file.scan.readings > 0 };
            if (block.firstOfFile)
                from.any = false;
            else if (writerFile == block.file)
                from = writerPoint;
            if (progress)
                progress(placed, total);
            lock.unlock();
            std::string error;
            if (!ReadBlock(block, error)) {
                block.error = error;
                block.size = 0;
            }
            block.source.reset();
            ConvertBlock(block, from, separator, blocks.pass);
            lock.lock();
            block.state = Block::State::Converted;
            if (writing)
                continue;
            writing = true;
            while (!stopped) {
                Block& next = ring[written % ring.size()];
                if (next.state != Block::State::Converted || next.sequence != written)
                    break;
                lock.unlock();
                bool const goOn = write(next);
                lock.lock();
                next.state = Block::State::Free;
                ++written;
                writerFile = next.file;
                writerPoint = point;
                if (!goOn)
                    stopped = true;
                changed.notify_all();
            }
            writing = false;
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned w = 1; w < workers; ++w)
        helpers.emplace_back(work);
    work();
    for (auto& helper : helpers)
        helper.join();
    if (progress)
        progress(total, total);
    return filesRead;
}

namespace {

std::int64_t PeriodLength(Period period)
{
    switch (period) {
    case Period::Minute:
        return 60;
    case Period::Hour:
        return 3600;
    case Period::Day:
        return kSecondsPerDay;
    }
    return 3600;
}

Moment PeriodStart(Moment moment, std::int64_t length)
{
    Moment start = moment / length * length;
    if (start > moment)
        start -= length;
    return start;
}

}

Summary::Summary(Period period, std::optional<double> limit, BadLineReport& bad)
    : m_length(PeriodLength(period))
    , m_limit(limit)
    , m_bad(bad)
{
}

void Summary::OnReading(ReadingAt const& at)
{
    Moment const start = PeriodStart(at.moment, m_length);
    if (!m_current || m_current->start != start) {
        auto [it, added] = m_rows.try_emplace(start);
        m_current = &it->second;
        if (added) {
            m_current->start = start;
            m_current->highestY = at.reading.y;
            m_current->lowestX = at.reading.x;
        }
    }
    SummaryRow& row = *m_current;
    ++row.count;
    row.highestY = std::max(row.highestY, at.reading.y);
    row.lowestX = std::min(row.lowestX, at.reading.x);
    row.sumX += at.reading.x;
    row.sumY += at.reading.y;
    if (m_limit && at.reading.y > *m_limit && row.lastSecondAbove != at.moment) {
        row.lastSecondAbove = at.moment;
        ++row.secondsAbove;
    }
}

std::vector<SummaryRow> Summary::Rows() const
{
    std::vector<SummaryRow> rows;
    rows.reserve(m_rows.size());
    for (auto const& [start, row] : m_rows)
        rows.push_back(row);
    return rows;
}

void Summary::Merge(Summary const& other, std::int64_t shift)
{
    for (auto const& [start, row] : other.m_rows) {
        auto [it, added] = m_rows.try_emplace(start + shift, row);
        SummaryRow& into = it->second;
        if (added) {
            into.start += shift;
            into.lastSecondAbove = row.lastSecondAbove == INT64_MIN ? INT64_MIN : row.lastSecondAbove + shift;
            continue;
        }
        into.count += row.count;
        into.highestY = std::max(into.highestY, row.highestY);
        into.lowestX = std::min(into.lowestX, row.lowestX);
        into.sumX += row.sumX;
        into.sumY += row.sumY;
        into.secondsAbove += row.secondsAbove;
    }
}

bool SummarizeFiles(std::vector<InputFile> const& files, std::optional<std::int64_t> firstDay, Summary& summary, Period period,
    std::optional<double> limit, BadLineReport& bad, std::vector<InputError>& errors, Progress const& progress)
{
    std::uint64_t total = 0;
    for (auto const& file : files)
        total += file.size;
    // Each file by itself, side by side; then in order into the whole.
    struct OfFile {
        BadLineReport bad;
        std::optional<Summary> summary;
        std::optional<FileScan> scan;
        std::string error;
    };
    std::vector<OfFile> parts(files.size());
    SharedProgress shared(progress, total);
    ForEachInParallel(files.size(), [&](std::size_t i) {
        OfFile& part = parts[i];
        part.summary.emplace(period, limit, part.bad);
        part.scan = WalkFile(files[i], 0, *part.summary, part.error, shared.ForFile());
    });
    shared.Done();
    bool allRead = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        bad.Append(parts[i].bad);
        if (!parts[i].scan) {
            errors.push_back({ files[i].path, parts[i].error });
            allRead = false;
            continue;
        }
        summary.Merge(*parts[i].summary, FirstDayOf(files[i], *parts[i].scan, firstDay) * kSecondsPerDay);
    }
    return allRead;
}

namespace {

std::string Mean(double sum, std::uint64_t count, char decimalSign)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", count ? sum / static_cast<double>(count) : 0.0);
    std::string out(text);
    std::replace(out.begin(), out.end(), '.', decimalSign);
    return out;
}

std::string LimitText(double limit, char decimalSign)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", limit);
    std::string out(text);
    std::replace(out.begin(), out.end(), '.', decimalSign);
    return out;
}

}

std::string FormatSummary(std::vector<SummaryRow> const& rows, Period period, std::optional<double> limit, TableFormat format,
    char separator, char decimalSign)
{
    std::vector<std::vector<std::string>> table;
    std::vector<std::string> header { "date", "time", "count", "highest Y", "lowest X", "mean X", "mean Y" };
    if (limit)
        header.push_back("seconds Y > " + LimitText(*limit, decimalSign));
    table.push_back(header);
    for (auto const& row : rows) {
        std::int64_t const day = (row.start - (row.start < 0 ? kSecondsPerDay - 1 : 0)) / kSecondsPerDay;
        auto const time = static_cast<std::int32_t>(row.start - day * kSecondsPerDay);
        std::vector<std::string> cells { FormatDate(day), period == Period::Day ? std::string("00:00") : FormatTime(time).substr(0, 5),
            std::to_string(row.count), std::to_string(row.highestY), std::to_string(row.lowestX), Mean(row.sumX, row.count, decimalSign),
            Mean(row.sumY, row.count, decimalSign) };
        if (limit)
            cells.push_back(std::to_string(row.secondsAbove));
        table.push_back(std::move(cells));
    }

    std::string out;
    if (format == TableFormat::Csv) {
        for (auto const& cells : table) {
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (i > 0)
                    out += separator;
                out += cells[i];
            }
            out += "\r\n";
        }
        return out;
    }
    std::vector<std::size_t> widths(header.size(), 0);
    for (auto const& cells : table)
        for (std::size_t i = 0; i < cells.size(); ++i)
            widths[i] = std::max(widths[i], cells[i].size());
    for (auto const& cells : table) {
        std::string line;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0)
                line += "  ";
            // Dates and times to the left, numbers to the right.
            std::string const pad(widths[i] - cells[i].size(), ' ');
            line += i < 2 ? cells[i] + pad : pad + cells[i];
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + '\n';
    }
    return out;
}

namespace {

class CheckState {
public:
    void Line(vibtool::Line const& line, std::optional<Reading> const& reading)
    {
        if (line.end == LineEnd::Lf || line.end == LineEnd::Cr)
            Add(ProblemKind::NotCrLf, line.number,
                std::string("line ends with ") + (line.end == LineEnd::Lf ? "LF" : "CR") + " alone, not CR LF");
        if (line.end == LineEnd::None)
            Add(ProblemKind::NoFinalBreak, line.number, "the file ends without CR LF after its last line");

        if (!reading) {
            Add(ProblemKind::NotAReading, line.number,
                std::string("not a reading: '") + Printable(line.text) + (line.cut ? "...' (a line of more than 4096 bytes)" : "'"));
            return;
        }
        if (m_scan.readings == 0)
            m_scan.firstTime = reading->timeOfDay;
        else if (IsNewDay(m_scan.lastTime, reading->timeOfDay))
            ++m_scan.newDays;
        m_scan.lastTime = reading->timeOfDay;
        ++m_scan.readings;
        if (m_previous) {
            std::int64_t const before = m_previous->number;
            std::int64_t const now = reading->number;
            if (now > before + 1)
                Add(ProblemKind::NumberGap, line.number,
                    "running number jumps from " + std::to_string(before) + " to " + std::to_string(now) + " ("
                        + std::to_string(now - before - 1) + " missing)");
            else if (now <= before)
                Add(ProblemKind::NumberRepeat, line.number,
                    "running number " + std::to_string(now) + (now == before ? " repeated" : " after " + std::to_string(before)));
            if (GoesBack(m_previous->timeOfDay, reading->timeOfDay))
                Add(ProblemKind::TimeBack, line.number,
                    "time of day goes back from " + FormatTime(m_previous->timeOfDay) + " to " + FormatTime(reading->timeOfDay));
        }
        m_previous = reading;
    }

    std::vector<Problem> Finish()
    {
        for (auto const& [kind, count] : m_counts) {
            if (count > Checker::kToldPerKind)
                m_problems.push_back({ kind, 0, std::to_string(count - Checker::kToldPerKind) + " more like " + m_firstOf[kind] });
        }
        return std::move(m_problems);
    }

    FileScan const& Scan() const { return m_scan; }

private:
    void Add(ProblemKind kind, std::uint64_t line, std::string message)
    {
        std::uint64_t const count = ++m_counts[kind];
        if (count == 1)
            m_firstOf[kind] = "line " + std::to_string(line);
        if (count <= Checker::kToldPerKind)
            m_problems.push_back({ kind, line, std::move(message) });
    }

    std::optional<Reading> m_previous;
    // The readings' times, as dating a file needs them.
    FileScan m_scan;
    std::vector<Problem> m_problems;
    std::map<ProblemKind, std::uint64_t> m_counts;
    std::map<ProblemKind, std::string> m_firstOf;
};

std::vector<Problem> CheckWith(LineReader& reader, FileScan* scan = nullptr)
{
    CheckState state;
    vibtool::Line line;
    Reading reading;
    LineReader::Got got = LineReader::Got::Nothing;
    while ((got = reader.NextParsed(line, reading)) != LineReader::Got::Nothing)
        state.Line(line, got == LineReader::Got::Reading ? std::optional<Reading>(reading) : std::nullopt);
    auto problems = state.Finish();
    if (scan)
        *scan = state.Scan();
    if (reader.Error())
        problems.push_back({ ProblemKind::Unreadable, 0, "cannot be read: " + *reader.Error() });
    return problems;
}

}

std::vector<Problem> Checker::CheckFile(const std::string& path, FileScan* scan)
{
    LineReader reader(path);
    return CheckWith(reader, scan);
}

std::vector<std::vector<Problem>> Checker::CheckFiles(std::vector<InputFile> const& files, std::vector<FileScan>* scans)
{
    std::vector<std::vector<Problem>> problems(files.size());
    if (scans)
        scans->assign(files.size(), FileScan());
    ForEachInParallel(files.size(), [&](std::size_t i) { problems[i] = CheckFile(files[i].path, scans ? &(*scans)[i] : nullptr); });
    return problems;
}

std::vector<Problem> Checker::CheckBytes(std::string_view bytes)
{
    LineReader reader(bytes, LineReader::InMemory {});
    return CheckWith(reader);
}

std::string FormatProblem(std::string_view path, Problem const& problem)
{
    std::string out(path);
    out += ':';
    if (problem.line > 0) {
        AppendNumber(out, static_cast<std::int64_t>(problem.line));
        out += ':';
    }
    out += ' ';
    out += problem.message;
    return out;
}

namespace {

constexpr int kLeftMargin = 70;
constexpr int kRightMargin = 24;
constexpr int kTopMargin = 44;
constexpr int kBottomMargin = 64;

// Steps of the time axis, in seconds: the first that leaves room for the
// labels is taken.
constexpr std::int64_t kTimeSteps[] = { 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 2 * 86400,
    7 * 86400, 14 * 86400, 28 * 86400 };
constexpr int kTimeLabelWidth = 56;
// About the width of a date label, "2026-12-12", in pixels, and a little room.
constexpr double kDateLabelWidth = 76.0;

std::string HourMinute(std::int32_t timeOfDay)
{
    return FormatTime(timeOfDay).substr(0, 5);
}

}

TrendTracer::TrendTracer(TrendSettings const& settings, std::vector<InputFile> const& files, BadLineReport& bad)
    : m_settings(settings)
    , m_bad(bad)
{
    m_settings.width = std::clamp(m_settings.width, kLeftMargin + kRightMargin + 10, 20000);
    m_settings.height = std::clamp(m_settings.height, kTopMargin + kBottomMargin + 10, 20000);
    m_area = graph::DataAreaFor(m_settings.width, m_settings.height, { kLeftMargin, kRightMargin, kTopMargin, kBottomMargin });

    bool any = false;
    double low = 0.0;
    double high = 0.0;
    for (auto const& file : files) {
        if (file.scan.readings == 0)
            continue;
        ++m_files;
        double const fileLow = m_settings.drawX ? std::min(file.scan.lowestX, file.scan.lowestY) : file.scan.lowestY;
        double const fileHigh = m_settings.drawX ? std::max(file.scan.highestX, file.scan.highestY) : file.scan.highestY;
        if (!any) {
            m_first = file.FirstMoment();
            m_last = file.LastMoment();
            low = fileLow;
            high = fileHigh;
            any = true;
        }
        m_first = std::min(m_first, file.FirstMoment());
        m_last = std::max(m_last, file.LastMoment());
        low = std::min(low, fileLow);
        high = std::max(high, fileHigh);
    }
    for (double limit : m_settings.limits) {
        if (!any) {
            low = high = limit;
            any = true;
        }
        low = std::min(low, limit);
        high = std::max(high, limit);
    }
    double const pad = std::max(5.0, (high - low) * 0.05);
    double const span = static_cast<double>(std::max<Moment>(m_last - m_first, 60));
    m_x = graph::HorizontalMapping({ 0.0, span }, m_area);
    m_y = graph::VerticalMapping({ low - pad, high + pad }, m_area);
    double const secondsPerColumn = span / std::max(1, m_area.width - 1);
    m_gap = std::max<std::int64_t>(kTrendGapSeconds, static_cast<std::int64_t>(std::ceil(3 * secondsPerColumn)));

    m_xSeries.color = kTrendX;
    m_ySeries.color = kTrendY;
    m_xSeries.tracer.emplace(m_area, m_xSeries.lines);
    m_ySeries.tracer.emplace(m_area, m_ySeries.lines);
}

void TrendTracer::AddPoint(Series& series, graph::PixelPoint point, bool joined)
{
    // A reading on its own draws a dot: a line of no length.
    series.tracer->Add(joined ? series.last : point, point, series.color);
    series.last = point;
}

void TrendTracer::DrawSecond(Series& series, SecondOf const& second, double x, bool joined)
{
    AddPoint(series, { x, m_y.ToPixel(second.first) }, joined);
    AddPoint(series, { x, m_y.ToPixel(second.lowest) }, true);
    AddPoint(series, { x, m_y.ToPixel(second.highest) }, true);
    AddPoint(series, { x, m_y.ToPixel(second.last) }, true);
}

void TrendTracer::DrawPending()
{
    if (!m_pending)
        return;
    if (!m_pendingJoined) {
        m_xSeries.tracer->Merger().Flush();
        m_ySeries.tracer->Merger().Flush();
    }
    double const x = m_x.ToPixel(static_cast<double>(m_pendingMoment - m_first));
    if (m_settings.drawX)
        DrawSecond(m_xSeries, m_pendingX, x, m_pendingJoined);
    DrawSecond(m_ySeries, m_pendingY, x, m_pendingJoined);
    m_pending = false;
}

void TrendTracer::StartSecond(Moment moment)
{
    DrawPending();
    m_pending = true;
    m_pendingJoined = m_started && moment >= m_previous && moment - m_previous <= m_gap;
    m_pendingMoment = moment;
    m_started = true;
    m_previous = moment;
}

void TrendTracer::OnReading(ReadingAt const& at)
{
    ++m_readings;
    if (m_pending && at.moment == m_pendingMoment) {
        m_pendingX.Add(at.reading.x);
        m_pendingY.Add(at.reading.y);
        return;
    }
    StartSecond(at.moment);
    m_pendingX.Start(at.reading.x);
    m_pendingY.Start(at.reading.y);
}

void TrendTracer::AddSeconds(std::vector<Second> const& seconds)
{
    for (auto const& second : seconds) {
        m_readings += second.readings;
        if (m_pending && second.moment == m_pendingMoment) {
            m_pendingX.Add(second.x);
            m_pendingY.Add(second.y);
            continue;
        }
        StartSecond(second.moment);
        m_pendingX = second.x;
        m_pendingY = second.y;
    }
}

namespace {

// Gathers a file's readings into seconds.
class SecondGatherer final : public ReadingWalker {
public:
    // held (when given) counts the seconds held by all gatherers: past
    // most, every gatherer lets its seconds go and gathers no more.
    struct Limit {
        std::atomic<std::size_t>* held { nullptr };
        std::size_t most { 0 };
    };
    explicit SecondGatherer(BadLineReport& bad)
        : m_bad(bad)
    {
    }
    SecondGatherer(BadLineReport& bad, Limit limit)
        : m_bad(bad)
        , m_limit(limit)
    {
    }
    void OnReading(ReadingAt const& at) override
    {
        if (!m_seconds.empty() && m_seconds.back().moment == at.moment) {
            auto& second = m_seconds.back();
            ++second.readings;
            second.x.Add(at.reading.x);
            second.y.Add(at.reading.y);
            return;
        }
        if (m_limit.held && (m_full || ++*m_limit.held > m_limit.most)) {
            m_full = true;
            m_seconds = {};
            return;
        }
        TrendTracer::Second second;
        second.moment = at.moment;
        second.readings = 1;
        second.x.Start(at.reading.x);
        second.y.Start(at.reading.y);
        m_seconds.push_back(second);
    }
    void OnBadLine(InputFile const& file, Line const& line) override { m_bad.Add(file, line); }
    std::vector<TrendTracer::Second>& Seconds() { return m_seconds; }
    // Whether the seconds were let go.
    bool Full() const { return m_full || (m_limit.held && *m_limit.held > m_limit.most); }

private:
    BadLineReport& m_bad;
    Limit m_limit;
    bool m_full { false };
    std::vector<TrendTracer::Second> m_seconds;
};

}

bool TraceFiles(std::vector<InputFile> const& files, TrendTracer& tracer, BadLineReport& bad, std::vector<InputError>& errors,
    Progress const& progress)
{
    std::uint64_t total = 0;
    for (auto const& file : files)
        total += file.size;
    SharedProgress shared(progress, total);
    bool allRead = true;
    // A few files at a time, so memory stays flat however many there are.
    constexpr std::size_t kBatch = 4;
    for (std::size_t begin = 0; begin < files.size(); begin += kBatch) {
        std::size_t const count = std::min(kBatch, files.size() - begin);
        struct OfFile {
            BadLineReport bad;
            std::optional<SecondGatherer> gatherer;
            std::optional<FileScan> scan;
            std::string error;
        };
        std::vector<OfFile> parts(count);
        ForEachInParallel(count, [&](std::size_t i) {
            OfFile& part = parts[i];
            part.gatherer.emplace(part.bad);
            InputFile const& file = files[begin + i];
            part.scan = WalkFile(file, file.firstDay, *part.gatherer, part.error, shared.ForFile());
        });
        for (std::size_t i = 0; i < count; ++i) {
            bad.Append(parts[i].bad);
            if (!parts[i].scan) {
                errors.push_back({ files[begin + i].path, parts[i].error });
                allRead = false;
            }
            tracer.AddSeconds(parts[i].gatherer->Seconds());
        }
    }
    shared.Done();
    return allRead;
}

std::optional<TrendPicture> TraceFilesOnce(std::vector<InputFile> const& files, TrendSettings const& settings, BadLineReport& bad,
    Progress const& progress, std::size_t mostSeconds)
{
    std::uint64_t total = 0;
    for (auto const& file : files)
        total += file.size;
    SharedProgress shared(progress, total);
    struct OfFile {
        BadLineReport bad;
        std::optional<SecondGatherer> gatherer;
        std::optional<FileScan> scan;
        std::string error;
    };
    std::vector<OfFile> parts(files.size());
    std::atomic<std::size_t> held { 0 };
    ForEachInParallel(files.size(), [&](std::size_t i) {
        OfFile& part = parts[i];
        part.gatherer.emplace(part.bad, SecondGatherer::Limit { &held, mostSeconds });
        if (part.gatherer->Full())
            return;
        part.scan = WalkFile(files[i], files[i].firstDay, *part.gatherer, part.error, shared.ForFile());
    });
    shared.Done();
    // The axes come from what the files hold, read through, and their
    // dates from their ends: both must hold.
    std::vector<InputFile> read = files;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (parts[i].gatherer->Full() || !parts[i].scan || !DatingHolds(files[i], *parts[i].scan))
            return std::nullopt;
        read[i].scan = *parts[i].scan;
        read[i].dated = Dated::Certainly;
    }
    TrendTracer tracer(settings, read, bad);
    for (std::size_t i = 0; i < files.size(); ++i) {
        bad.Append(parts[i].bad);
        tracer.AddSeconds(parts[i].gatherer->Seconds());
        parts[i].gatherer.reset();
    }
    return tracer.Finish();
}

TrendPicture TrendTracer::Finish()
{
    DrawPending();
    m_xSeries.tracer->Merger().Flush();
    m_ySeries.tracer->Merger().Flush();

    TrendPicture picture;
    picture.width = m_settings.width;
    picture.height = m_settings.height;
    picture.area = m_area;
    picture.x = m_x;
    picture.y = m_y;
    auto const& area = m_area;
    using Anchor = TrendText::Anchor;

    // Value axis: grid lines and labels at round values.
    int const valueTicks = std::max(2, area.height / 40);
    for (auto const& tick : graph::PlaceTicks(m_y.range, { graph::kMinTicks, valueTicks })) {
        int const row = static_cast<int>(std::lround(m_y.ToPixel(tick.value)));
        if (row < area.top || row > area.LastRow())
            continue;
        picture.rects.push_back({ area.left, row, area.width, 1, kTrendGrid });
        picture.rects.push_back({ area.left - 5, row, 5, 1, model::kBlack });
        picture.texts.push_back({ area.left - 8.0, row + 0.5, Anchor::MiddleRight, tick.label });
    }

    // Time axis: times of day at a round step, the date at each midnight.
    double const span = m_x.range.high;
    std::int64_t step = kTimeSteps[std::size(kTimeSteps) - 1];
    for (std::int64_t candidate : kTimeSteps) {
        if (span / static_cast<double>(candidate) * kTimeLabelWidth <= area.width) {
            step = candidate;
            break;
        }
    }
    Moment const end = m_first + static_cast<Moment>(span);
    Moment firstTick = PeriodStart(m_first, step);
    if (firstTick < m_first)
        firstTick += step;
    for (Moment tick = firstTick; tick <= end; tick += step) {
        int const column = static_cast<int>(std::lround(m_x.ToPixel(static_cast<double>(tick - m_first))));
        std::int64_t const day = PeriodStart(tick, kSecondsPerDay) / kSecondsPerDay;
        auto const time = static_cast<std::int32_t>(tick - day * kSecondsPerDay);
        bool const midnight = time == 0;
        picture.rects.push_back({ column, area.top, 1, area.height, midnight ? kTrendMidnight : kTrendGrid });
        picture.rects.push_back({ column, area.LastRow() + 1, 1, 5, model::kBlack });
        picture.texts.push_back({ column + 0.5, area.LastRow() + 8.0, Anchor::TopCentre, HourMinute(time) });
        if (midnight || step >= kSecondsPerDay) {
            // A date at either end of the axis is moved inwards to be seen whole.
            double const x = std::clamp(column + 0.5, kDateLabelWidth / 2, picture.width - kDateLabelWidth / 2);
            picture.texts.push_back({ x, area.LastRow() + 26.0, Anchor::TopCentre, FormatDate(day) });
        }
    }

    // Limits.
    for (double limit : m_settings.limits) {
        int const row = static_cast<int>(std::lround(m_y.ToPixel(limit)));
        if (row < area.top || row > area.LastRow())
            continue;
        for (int column = area.left; column <= area.LastColumn(); column += 8)
            picture.rects.push_back({ column, row, std::min(5, area.LastColumn() - column + 1), 1, kTrendLimit });
        char text[64];
        std::snprintf(text, sizeof text, "limit %g", limit);
        picture.texts.push_back({ area.LastColumn() - 4.0, row - 9.0, Anchor::MiddleRight, text });
    }

    if (m_settings.drawX)
        picture.lines.insert(picture.lines.end(), m_xSeries.lines.begin(), m_xSeries.lines.end());
    picture.lines.insert(picture.lines.end(), m_ySeries.lines.begin(), m_ySeries.lines.end());

    // Frame.
    picture.rects.push_back({ area.left, area.top, area.width, 1, model::kBlack });
    picture.rects.push_back({ area.left, area.LastRow(), area.width, 1, model::kBlack });
    picture.rects.push_back({ area.left, area.top, 1, area.height, model::kBlack });
    picture.rects.push_back({ area.LastColumn(), area.top, 1, area.height, model::kBlack });

    // Caption and legend.
    std::string caption;
    if (m_readings > 0) {
        std::int64_t const firstDay = PeriodStart(m_first, kSecondsPerDay) / kSecondsPerDay;
        std::int64_t const lastDay = PeriodStart(m_last, kSecondsPerDay) / kSecondsPerDay;
        caption = FormatDate(firstDay) + " " + FormatTime(static_cast<std::int32_t>(m_first - firstDay * kSecondsPerDay)) + " to "
            + FormatDate(lastDay) + " " + FormatTime(static_cast<std::int32_t>(m_last - lastDay * kSecondsPerDay)) + ", "
            + std::to_string(m_readings) + " readings in " + std::to_string(m_files) + (m_files == 1 ? " file" : " files");
    } else {
        caption = "no readings";
    }
    picture.texts.push_back({ static_cast<double>(area.left), area.top - 14.0, Anchor::BottomLeft, caption });
    int legend = area.LastColumn() - 150;
    if (m_settings.drawX) {
        picture.rects.push_back({ legend, area.top - 22, 20, 2, kTrendX });
        picture.texts.push_back({ legend + 26.0, area.top - 21.0, Anchor::MiddleLeft, "X" });
    }
    legend += 60;
    picture.rects.push_back({ legend, area.top - 22, 20, 2, kTrendY });
    picture.texts.push_back({ legend + 26.0, area.top - 21.0, Anchor::MiddleLeft, "Y" });
    return picture;
}

namespace {

std::string SvgColor(model::Color color)
{
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    return text;
}

std::string Escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

}

std::string TrendToSvg(TrendPicture const& picture)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(picture.width) + "\" height=\""
        + std::to_string(picture.height) + "\" viewBox=\"0 0 " + std::to_string(picture.width) + " " + std::to_string(picture.height)
        + "\" shape-rendering=\"crispEdges\">\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n";
    for (auto const& rect : picture.rects)
        out += "<rect x=\"" + std::to_string(rect.x) + "\" y=\"" + std::to_string(rect.y) + "\" width=\"" + std::to_string(rect.width)
            + "\" height=\"" + std::to_string(rect.height) + "\" fill=\"" + SvgColor(rect.color) + "\"/>\n";
    // Each series' lines as one path; a pixel line covers its end pixels.
    model::Color color = model::kBlack;
    bool open = false;
    for (auto const& line : picture.lines) {
        if (!open || line.color != color) {
            if (open)
                out += "\"/>\n";
            out += "<path fill=\"none\" stroke=\"" + SvgColor(line.color) + "\" stroke-width=\"1\" stroke-linecap=\"square\" d=\"";
            color = line.color;
            open = true;
        }
        out += "M" + std::to_string(line.x0) + ".5 " + std::to_string(line.y0) + ".5L" + std::to_string(line.x1) + ".5 "
            + std::to_string(line.y1) + ".5";
    }
    if (open)
        out += "\"/>\n";
    for (auto const& text : picture.texts) {
        char const* anchor = "middle";
        char const* baseline = "hanging";
        switch (text.anchor) {
        case TrendText::Anchor::TopCentre:
            break;
        case TrendText::Anchor::MiddleRight:
            anchor = "end";
            baseline = "middle";
            break;
        case TrendText::Anchor::MiddleLeft:
            anchor = "start";
            baseline = "middle";
            break;
        case TrendText::Anchor::BottomLeft:
            anchor = "start";
            baseline = "alphabetic";
            break;
        }
        char position[64];
        std::snprintf(position, sizeof position, "x=\"%.1f\" y=\"%.1f\"", text.x, text.y);
        out += std::string("<text ") + position + " font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\" text-anchor=\"" + anchor
            + "\" dominant-baseline=\"" + baseline + "\">" + Escaped(text.text) + "</text>\n";
    }
    out += "</svg>\n";
    return out;
}

}
