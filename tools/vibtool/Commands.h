#pragma once

#include "vibtool/VibFiles.h"

#include "core/graph/ChartMath.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The work of the companion command's subcommands, free of any window
// toolkit: export, summary, check and the trend picture's drawing.
namespace ostrel::vibtool {

// The list separator a spreadsheet expects beside a decimal sign: ";"
// where the decimal sign is a comma, else ",".
char ListSeparatorFor(char decimalSign);

// Collects output and writes it to a file descriptor in large blocks.
class Output {
public:
    explicit Output(int fd)
        : m_fd(fd)
    {
    }
    // Hands each block to sink instead; the sink tells whether it took it.
    using BlockSink = std::function<bool(std::string&& block)>;
    explicit Output(BlockSink sink)
        : m_sink(std::move(sink))
    {
    }
    ~Output() { Flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void Append(std::string_view text)
    {
        m_buffer.append(text);
        if (m_buffer.size() >= kBlock)
            Flush();
    }
    void Append(char c)
    {
        m_buffer.push_back(c);
    }
    // Writes a whole block as it is, after what is collected, without
    // copying it when the output is a file descriptor; false once a write
    // has failed.
    bool Write(std::string_view block);
    // Writes what is collected; false once a write has failed.
    bool Flush();
    bool Failed() const { return m_failed; }
    std::string& Buffer() { return m_buffer; }

private:
    bool WriteOut(char const* data, std::size_t size);

    static constexpr std::size_t kBlock = 1u << 20;
    int m_fd { -1 };
    BlockSink m_sink;
    std::string m_buffer;
    bool m_failed { false };
};

// Bad lines are told on the error stream with file and line, the first
// few of each file; the rest only counted.
class BadLineReport {
public:
    void Add(InputFile const& file, Line const& line);
    // Lines left unread in all.
    std::uint64_t Count() const { return m_count; }
    // The messages so far, emptied by the call.
    std::string Take();
    // Takes over the messages and count of another report.
    void Append(BadLineReport& other);

private:
    static constexpr std::uint64_t kToldPerFile = 10;
    std::string m_text;
    std::string m_file;
    std::uint64_t m_inFile { 0 };
    std::uint64_t m_count { 0 };
};

// "path:12: not a reading: '...'" for a line that is not a reading.
std::string BadLineMessage(std::string_view path, Line const& line);

// export: CSV with a header row and the columns date, time, number, X and
// Y, a line for each reading, CR LF after each.
enum class HeaderRow {
    Write,
    Leave,
};

// The date column's text of one day, kept for the rows of that day.
struct RowDate {
    std::int64_t day { INT64_MIN };
    // "2026-12-12" (longer before the year 0), with room to copy it whole.
    char text[16] {};
    std::size_t length { 0 };
    void Set(std::int64_t newDay);
};

// Writes a reading's row, ended by CR LF, at p and returns where it ends;
// writes (and overwrites) up to kLongestRow bytes from p on.
inline constexpr std::size_t kLongestRow = 128;
char* WriteRow(char* p, RowDate const& date, char separator, Reading const& reading);

class CsvExport final : public ReadingWalker {
public:
    CsvExport(Output& out, char separator, BadLineReport& bad, HeaderRow header = HeaderRow::Write);
    // Hands the rows still held to the output.
    ~CsvExport() override { Flush(); }
    CsvExport(const CsvExport&) = delete;
    CsvExport& operator=(const CsvExport&) = delete;
    void OnReading(ReadingAt const& reading) override;
    void OnBadLine(InputFile const& file, Line const& line) override { m_bad.Add(file, line); }
    // Hands the rows so far to the output.
    void Flush();

private:
    // Rows are put together in place in a block of their own, handed to
    // the output a block at a time.
    static constexpr std::size_t kRowsBlock = 1u << 20;
    Output& m_out;
    char m_separator { ',' };
    BadLineReport& m_bad;
    RowDate m_date;
    std::unique_ptr<char[]> m_rows { new char[kRowsBlock + kLongestRow] };
    std::size_t m_used { 0 };
};

// How export goes through the files: in blocks of about this many bytes,
// each cut after a line break, on this many threads besides the one that
// reads and the one that writes (0: one a processor, at most 4).
struct ExportBlocks {
    std::size_t bytes { 512u << 10 };
    unsigned workers { 0 };
    // DatesOnly: the files are read and dated, no rows are made or
    // written (not even the header row), and bad lines are not told.
    enum class Pass : std::uint8_t {
        Rows,
        DatesOnly,
    } pass { Pass::Rows };
};

// Exports the files in order, each read once: one thread reads the files
// block by block, the workers turn blocks into rows side by side, and the
// rows are written in the files' order, a few blocks ahead at most, so
// memory stays flat. The header row is written first. A block's rows are
// dated from where the rows before it are known to end; when that proves
// wrong (a midnight not yet seen), the block is turned into rows again.
// Files dated from their ends are checked once read through: when one
// proves to be dated wrongly, misdated (when given) is set to its path and
// the export stops, its output wrong.
bool ExportFiles(std::vector<InputFile> const& files, Output& out, char separator, BadLineReport& bad, std::vector<InputError>& errors,
    Progress const& progress = {}, std::string* misdated = nullptr, ExportBlocks blocks = {});

// summary: the readings gathered per minute, hour or day.
enum class Period {
    Minute,
    Hour,
    Day,
};

struct SummaryRow {
    // The period's first moment.
    Moment start { 0 };
    std::uint64_t count { 0 };
    std::int32_t highestY { 0 };
    std::int32_t lowestX { 0 };
    double sumX { 0.0 };
    double sumY { 0.0 };
    // Seconds in which a Y reading lay above the limit.
    std::int64_t secondsAbove { 0 };
    Moment lastSecondAbove { INT64_MIN };
};

class Summary final : public ReadingWalker {
public:
    Summary(Period period, std::optional<double> limit, BadLineReport& bad);
    void OnReading(ReadingAt const& reading) override;
    void OnBadLine(InputFile const& file, Line const& line) override { m_bad.Add(file, line); }

    // The periods with readings, in time order.
    std::vector<SummaryRow> Rows() const;

    // Adds the rows of another summary of the same period and limit whose
    // moments lie shift seconds (whole days) early.
    void Merge(Summary const& other, std::int64_t shift);

private:
    std::int64_t m_length { 3600 };
    std::optional<double> m_limit;
    BadLineReport& m_bad;
    std::map<Moment, SummaryRow> m_rows;
    // The row of the latest reading, kept at hand.
    SummaryRow* m_current { nullptr };
};

// Summarises the files in one pass each: a file's readings are gathered
// from day 0 on and moved to their dates once the file has been read
// through. firstDay as in CollectInputs.
bool SummarizeFiles(std::vector<InputFile> const& files, std::optional<std::int64_t> firstDay, Summary& summary, Period period,
    std::optional<double> limit, BadLineReport& bad, std::vector<InputError>& errors, Progress const& progress = {});

enum class TableFormat {
    Csv,
    // Columns aligned with blanks, for reading on a terminal.
    Aligned,
};

// The rows with a header; means with two decimals and the decimal sign
// given. The seconds above the limit only when a limit is given.
std::string FormatSummary(std::vector<SummaryRow> const& rows, Period period, std::optional<double> limit, TableFormat format,
    char separator, char decimalSign);

// check: what is wrong in a file, with its line.
enum class ProblemKind {
    // A line that is not a reading.
    NotAReading,
    // Running numbers missing between two readings.
    NumberGap,
    // A running number the same as, or lower than, the one before.
    NumberRepeat,
    // The time of day going back other than at midnight.
    TimeBack,
    // A line ended by LF or CR alone.
    NotCrLf,
    // The file's last line has no line break.
    NoFinalBreak,
    // The file could not be read.
    Unreadable,
};

struct Problem {
    ProblemKind kind { ProblemKind::NotAReading };
    std::uint64_t line { 0 };
    std::string message;
};

// Checks a file line by line: at most kToldPerKind problems of each kind
// are told one by one, then one more telling how many were left out.
class Checker {
public:
    static constexpr std::uint64_t kToldPerKind = 20;

    // The problems of one file, in order of their lines; scan (when given)
    // tells what the file holds.
    std::vector<Problem> CheckFile(const std::string& path, FileScan* scan = nullptr);
    // The problems of each file, the files checked side by side; scans
    // (when given) tells what each holds.
    std::vector<std::vector<Problem>> CheckFiles(std::vector<InputFile> const& files, std::vector<FileScan>* scans = nullptr);
    // The same over bytes in memory (for tests and fuzzing).
    std::vector<Problem> CheckBytes(std::string_view bytes);
};

// "path:12: running number jumps from 4 to 7 (2 missing)".
std::string FormatProblem(std::string_view path, Problem const& problem);

// trend: the picture's parts, in pixels of a picture width x height.
struct TrendText {
    double x { 0.0 };
    double y { 0.0 };
    enum class Anchor { TopCentre, MiddleRight, MiddleLeft, BottomLeft } anchor { Anchor::TopCentre };
    std::string text;
};

struct TrendRect {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
    model::Color color { model::kBlack };
};

struct TrendPicture {
    int width { 0 };
    int height { 0 };
    graph::PixelRect area;
    // Seconds from the first reading across, values up.
    graph::AxisMapping x;
    graph::AxisMapping y;
    // Background marks first, then the lines of the readings.
    std::vector<TrendRect> rects;
    std::vector<graph::PixelLine> lines;
    std::vector<TrendText> texts;
};

inline constexpr model::Color kTrendX = 0xC07000; // blue
inline constexpr model::Color kTrendY = 0x1010D0; // red
inline constexpr model::Color kTrendLimit = 0x0080E0; // orange
inline constexpr model::Color kTrendGrid = 0xDDDDDD;
inline constexpr model::Color kTrendMidnight = 0x999999;

struct TrendSettings {
    int width { 1600 };
    int height { 600 };
    std::vector<double> limits;
    bool drawX { true };
};

// Readings further apart than this (or than three pixel columns) are not
// joined by a line.
inline constexpr std::int64_t kTrendGapSeconds = 60;

// Draws the readings of the files on a time axis across days, each pixel
// column showing the first, lowest, highest and last reading that falls in
// it, so no peak is lost. The axes come from the files' scans.
class TrendTracer final : public ReadingWalker {
public:
    TrendTracer(TrendSettings const& settings, std::vector<InputFile> const& files, BadLineReport& bad);
    void OnReading(ReadingAt const& reading) override;
    void OnBadLine(InputFile const& file, Line const& line) override { m_bad.Add(file, line); }

    TrendPicture Finish();

    // The readings of one second share a pixel column: they draw the same
    // as their first, lowest, highest and last value in turn.
    struct SecondOf {
        std::int32_t first { 0 };
        std::int32_t lowest { 0 };
        std::int32_t highest { 0 };
        std::int32_t last { 0 };
        void Start(std::int32_t value) { first = lowest = highest = last = value; }
        void Add(std::int32_t value)
        {
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
            last = value;
        }
        void Add(SecondOf const& later)
        {
            lowest = std::min(lowest, later.lowest);
            highest = std::max(highest, later.highest);
            last = later.last;
        }
    };
    // The readings of a second, gathered ahead (see TraceFiles).
    struct Second {
        Moment moment { 0 };
        std::uint32_t readings { 0 };
        SecondOf x;
        SecondOf y;
    };
    // Draws seconds gathered ahead, in order, as their readings would.
    void AddSeconds(std::vector<Second> const& seconds);

private:
    struct Series {
        std::vector<graph::PixelLine> lines;
        std::optional<graph::LineTracer> tracer;
        graph::PixelPoint last;
        model::Color color { model::kBlack };
    };
    void AddPoint(Series& series, graph::PixelPoint point, bool joined);
    void StartSecond(Moment moment);
    void DrawSecond(Series& series, SecondOf const& second, double x, bool joined);
    void DrawPending();

    TrendSettings m_settings;
    BadLineReport& m_bad;
    graph::PixelRect m_area;
    Moment m_first { 0 };
    Moment m_last { 0 };
    graph::AxisMapping m_x;
    graph::AxisMapping m_y;
    std::int64_t m_gap { kTrendGapSeconds };
    Series m_xSeries;
    Series m_ySeries;
    bool m_started { false };
    Moment m_previous { 0 };
    // The second being gathered.
    bool m_pending { false };
    bool m_pendingJoined { false };
    Moment m_pendingMoment { 0 };
    SecondOf m_pendingX;
    SecondOf m_pendingY;
    std::uint64_t m_readings { 0 };
    std::size_t m_files { 0 };
};

// Walks the files' readings into the tracer, several files at a time
// gathered into seconds side by side, then drawn in order.
bool TraceFiles(std::vector<InputFile> const& files, TrendTracer& tracer, BadLineReport& bad, std::vector<InputError>& errors,
    Progress const& progress = {});

// Reads each file once, gathering its readings into seconds, and draws
// them once all are read, with the axes from what the files hold. The
// files may be dated from their ends (Dating::FromEnds). Nothing, with
// nothing told, when that is not possible: a file proves dated wrongly or
// cannot be read through, or more than mostSeconds seconds hold readings
// (the memory they take); then Collect the files with BeforeHand dating
// and draw them with TraceFiles.
inline constexpr std::size_t kMostTrendSeconds = 2'000'000;
std::optional<TrendPicture> TraceFilesOnce(std::vector<InputFile> const& files, TrendSettings const& settings, BadLineReport& bad,
    Progress const& progress = {}, std::size_t mostSeconds = kMostTrendSeconds);

// The picture as an SVG document.
std::string TrendToSvg(TrendPicture const& picture);

}
