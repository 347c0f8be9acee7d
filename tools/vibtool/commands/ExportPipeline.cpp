// export's pipeline: the files read in blocks, turned into rows side by
// side and written in order.
#include "vibtool/commands/Export.h"

#include "core/files/LogLine.h"
#include "vibtool/io/ReadFile.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace ostrel::vibtool {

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
using OpenFile = OpenedFile;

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
    // Its lines and readings, their first and last times and the new days
    // between them.
    FileScan scan;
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
        m_block.scan.readings = m_readings;
        m_block.scan.firstTime = m_firstTime;
        m_block.scan.lastTime = m_lastTime;
        m_block.scan.newDays = m_newDays;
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
    block.scan.lines = lines;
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
    auto const read = ReadAt(fd, offset, into, count);
    got = read ? *read : 0;
    if (!read)
        error = Words(read.GetError());
    return read.Ok();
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
    if (!ReadFully(block.source->fd.Get(), from, buffer, wanted, got, error))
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
        if (!ReadFully(block.source->fd.Get(), from + got, buffer + got, kBlockOverlap - kFirstLook, more, error))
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

// The export's pipeline. Each worker takes the next block, reads and turns
// it into rows and, when the blocks before it are written, writes it and
// the blocks after it that are ready: no thread waits on another's
// hand-over, and the files are read by all workers at once.
class Pipeline {
public:
    Pipeline(std::vector<InputFile> const& files, Output& out, char separator, BadLineReport& bad, std::vector<InputError>& errors,
        Progress const& progress, std::string* misdated, ExportBlocks blocks);

    // Runs the workers until all is written or the writing stops; whether
    // every file was read.
    bool Run();

private:
    // Gives the block its place; false when all files are placed.
    bool Place(Block& block);
    // Opens the next file for its blocks; false, with the block made the
    // file's only one and its error told, when it cannot be read.
    bool OpenNext(Block& block);
    // Where the rows before a block placed just now end, as far as known.
    DayPoint StartOf(Block const& block) const;
    // Writes a block after checking its dating; false to stop.
    bool Write(Block& block);
    // The block's bad lines, numbered within its file.
    void TellBadLines(Block const& block, InputFile const& file);
    // One worker.
    void Work();
    // Writes the blocks that are next and ready; the lock is held.
    void WriteReady(std::unique_lock<std::mutex>& lock);

    std::vector<InputFile> const& m_files;
    Output& m_out;
    char m_separator { ',' };
    BadLineReport& m_bad;
    std::vector<InputError>& m_errors;
    Progress const& m_progress;
    std::string* m_misdated { nullptr };
    ExportBlocks m_blocks;
    bool m_rows { true };
    std::uint64_t m_total { 0 };
    unsigned m_workers { 1 };
    std::size_t m_blockBytes { 1 };
    std::vector<Block> m_ring;

    // Shared by the workers, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopped { false };
    bool m_allPlaced { false };
    std::uint64_t m_queued { 0 };
    bool m_writing { false };
    std::uint64_t m_written { 0 };
    // The file the writer is in and where its rows so far end: blocks of
    // that file are dated from there.
    std::size_t m_writerFile { SIZE_MAX };
    DayPoint m_writerPoint;
    // Where the next block lies.
    std::size_t m_placeFile { 0 };
    std::shared_ptr<OpenFile> m_placeSource;
    std::uint64_t m_placeAt { 0 };
    std::uint64_t m_placed { 0 };

    // The writer's own: the file being written.
    bool m_filesRead { true };
    BadLineReport m_fileBad;
    FileScan m_scan;
    std::uint64_t m_lines { 0 };
    DayPoint m_point;
    bool m_fileFailed { false };
};

Pipeline::Pipeline(std::vector<InputFile> const& files, Output& out, char separator, BadLineReport& bad, std::vector<InputError>& errors,
    Progress const& progress, std::string* misdated, ExportBlocks blocks)
    : m_files(files)
    , m_out(out)
    , m_separator(separator)
    , m_bad(bad)
    , m_errors(errors)
    , m_progress(progress)
    , m_misdated(misdated)
    , m_blocks(blocks)
    , m_rows(blocks.pass == ExportBlocks::Pass::Rows)
    , m_total(TotalSize(files))
    , m_workers(blocks.workers > 0 ? blocks.workers : WorkerCount())
    , m_blockBytes(std::max<std::size_t>(blocks.bytes, 1))
    , m_ring(2 * m_workers + 2)
{
    // A block's range, the byte before it and the end of its last line.
    std::size_t const capacity = 1 + m_blockBytes + kBlockOverlap;
    for (auto& block : m_ring) {
        block.bytes.reset(new char[capacity + kBlockPadding]);
        block.rows.reset(new char[(capacity / kShortestReadingLine + 2) * kLongestRow]);
    }
}

bool Pipeline::OpenNext(Block& block)
{
    auto opened = OpenToRead(m_files[m_placeFile].path, Access::Sequential);
    if (!opened) {
        block.error = Words(opened.GetError());
        block.firstOfFile = block.lastOfFile = true;
        block.start = block.end = 0;
        ++m_placeFile;
        return false;
    }
    m_placeSource = std::make_shared<OpenFile>(std::move(*opened));
    m_placeAt = 0;
    return true;
}

bool Pipeline::Place(Block& block)
{
    if (m_placeFile >= m_files.size())
        return false;
    block.file = m_placeFile;
    block.error.clear();
    block.source.reset();
    if (!m_placeSource && !OpenNext(block))
        return true;
    block.source = m_placeSource;
    block.start = m_placeAt;
    block.end = std::min<std::uint64_t>(m_placeSource->size, m_placeAt + m_blockBytes);
    block.firstOfFile = m_placeAt == 0;
    block.lastOfFile = block.end == m_placeSource->size;
    m_placed += block.end - block.start;
    m_placeAt = block.end;
    if (block.lastOfFile) {
        m_placeSource.reset();
        ++m_placeFile;
    }
    return true;
}

DayPoint Pipeline::StartOf(Block const& block) const
{
    // From the writer when it is in the same file, else from the file's
    // first reading.
    InputFile const& file = m_files[block.file];
    DayPoint from { file.firstDay, file.scan.firstTime, file.scan.readings > 0 };
    if (block.firstOfFile)
        from.any = false;
    else if (m_writerFile == block.file)
        from = m_writerPoint;
    return from;
}

void Pipeline::TellBadLines(Block const& block, InputFile const& file)
{
    for (auto const& badLine : block.bad) {
        Line line;
        line.text = badLine.text;
        line.number = m_lines + badLine.line;
        line.end = badLine.end;
        line.cut = badLine.cut;
        m_fileBad.Add(file, line);
    }
}

bool Pipeline::Write(Block& block)
{
    InputFile const& file = m_files[block.file];
    if (block.firstOfFile) {
        m_scan = FileScan();
        m_lines = 0;
        m_point = DayPoint { file.firstDay, 0, false };
        m_fileFailed = false;
    }
    if (!block.error.empty() && !m_fileFailed) {
        // As reading line by line: the lines before the error, then the error.
        m_errors.push_back({ file.path, block.error });
        m_filesRead = false;
        m_fileFailed = true;
    }
    bool wrote = true;
    if (!m_fileFailed) {
        if (block.scan.readings > 0) {
            if (m_point.DayOf(block.scan.firstTime) != block.startDay)
                // A midnight the worker could not know of lies before it.
                ConvertBlock(block, m_point, m_separator, m_blocks.pass);
            if (m_point.DayOf(block.scan.firstTime) != m_point.day)
                ++m_scan.newDays;
            if (m_scan.readings == 0)
                m_scan.firstTime = block.scan.firstTime;
            m_scan.readings += block.scan.readings;
            m_scan.lastTime = block.scan.lastTime;
            m_scan.newDays += block.scan.newDays;
            m_point = DayPoint { block.startDay + block.scan.newDays, block.scan.lastTime, true };
        }
        if (m_rows)
            TellBadLines(block, file);
        m_lines += block.scan.lines;
        if (m_rows)
            wrote = m_out.Write(std::string_view(block.rows.get(), block.rowsUsed));
    }
    if (!block.lastOfFile)
        return wrote;
    m_bad.Append(m_fileBad);
    m_fileBad = BadLineReport();
    if (m_fileFailed || DatingHolds(file, m_scan))
        return wrote;
    if (m_misdated && m_misdated->empty())
        *m_misdated = file.path;
    return false;
}

void Pipeline::WriteReady(std::unique_lock<std::mutex>& lock)
{
    m_writing = true;
    while (!m_stopped) {
        Block& next = m_ring[m_written % m_ring.size()];
        if (next.state != Block::State::Converted || next.sequence != m_written)
            break;
        lock.unlock();
        bool const goOn = Write(next);
        lock.lock();
        next.state = Block::State::Free;
        ++m_written;
        m_writerFile = next.file;
        m_writerPoint = m_point;
        if (!goOn)
            m_stopped = true;
        m_changed.notify_all();
    }
    m_writing = false;
}

void Pipeline::Work()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [&] { return m_stopped || m_allPlaced || m_ring[m_queued % m_ring.size()].state == Block::State::Free; });
        if (m_stopped || m_allPlaced)
            return;
        Block& block = m_ring[m_queued % m_ring.size()];
        if (!Place(block)) {
            m_allPlaced = true;
            m_changed.notify_all();
            return;
        }
        block.state = Block::State::Read;
        block.sequence = m_queued++;
        DayPoint const from = StartOf(block);
        if (m_progress)
            m_progress(m_placed, m_total);
        lock.unlock();
        std::string error;
        if (!ReadBlock(block, error)) {
            block.error = error;
            block.size = 0;
        }
        block.source.reset();
        ConvertBlock(block, from, m_separator, m_blocks.pass);
        lock.lock();
        block.state = Block::State::Converted;
        if (!m_writing)
            WriteReady(lock);
    }
}

bool Pipeline::Run()
{
    if (m_rows) {
        // The header row, and nothing else, goes through an exporter of no files.
        BadLineReport none;
        CsvExport header(m_out, m_separator, none);
    }
    std::vector<std::thread> helpers;
    for (unsigned w = 1; w < m_workers; ++w)
        helpers.emplace_back([this] { Work(); });
    Work();
    for (auto& helper : helpers)
        helper.join();
    if (m_progress)
        m_progress(m_total, m_total);
    return m_filesRead;
}

}

bool ExportFiles(std::vector<InputFile> const& files, Output& out, char separator, BadLineReport& bad, std::vector<InputError>& errors,
    Progress const& progress, std::string* misdated, ExportBlocks blocks)
{
    return Pipeline(files, out, separator, bad, errors, progress, misdated, blocks).Run();
}

}
