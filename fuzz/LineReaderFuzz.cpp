// The companion command's reading of a measurement file: the line reader
// over bytes in memory, in place and from a file read in blocks of any
// size gives the lines a plain reference splitter gives, and the log line
// readers (ParseLogLine, ReadLogLine with and without bounds checks,
// ReadUsualLine) take exactly the lines a plain reading of the log line
// format takes, with the same values.
//
// Input: byte 0 chooses the block size the file is read in (bits 0-6; at
// least an eighth of the file) and which lines are taken with their readings
// from the file (bit 7), the rest is the file.

#include "FuzzFiles.h"
#include "FuzzSupport.h"
#include "ReferenceLogLine.h"

#include "core/files/LogLine.h"
#include "vibtool/io/LineReader.h"

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <optional>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace ostrel;
using namespace ostrel::vibtool;

namespace {

struct ReferenceLine {
    std::string_view whole;
    LineEnd end { LineEnd::CrLf };
    // The reading a plain reading of the whole line gives.
    std::optional<files::Reading> reading;
};

// Breaks are CR LF, a lone CR or a lone LF; a last piece without a break
// is a line when it is not empty.
void Split(std::string_view bytes, std::vector<ReferenceLine>& lines)
{
    lines.clear();
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            lines.push_back({ bytes.substr(start, i - start), LineEnd::Lf, {} });
            start = i + 1;
        } else if (bytes[i] == '\r') {
            const bool crlf = i + 1 < bytes.size() && bytes[i + 1] == '\n';
            lines.push_back({ bytes.substr(start, i - start), crlf ? LineEnd::CrLf : LineEnd::Cr, {} });
            i += crlf ? 1 : 0;
            start = i + 1;
        }
    }
    if (start < bytes.size())
        lines.push_back({ bytes.substr(start), LineEnd::None, {} });
}

// The reference's reading as the program's readers give one.
std::optional<files::Reading> ReferenceRead(std::string_view line)
{
    const auto read = fuzz::ReferenceLogLine::Read(line);
    if (!read)
        return std::nullopt;
    files::Reading reading;
    reading.x = read->x;
    reading.y = read->y;
    reading.timeOfDay = read->seconds;
    reading.number = read->number;
    return reading;
}

bool Same(const files::Reading& a, const files::Reading& b)
{
    return a.x == b.x && a.y == b.y && a.timeOfDay == b.timeOfDay && a.number == b.number;
}

// Memory for one line at a time, reused from line to line and input to
// input: only the bytes asked for are addressable, so AddressSanitizer
// stops a read past them as it would past an allocation of that size.
class GuardedBuffer {
public:
    GuardedBuffer() = default;
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    ~GuardedBuffer() { Release(); }

    // size bytes, their contents left as they were.
    char* Take(std::size_t size)
    {
        if (size > m_capacity) {
            Release();
            m_capacity = std::max(size, 2 * m_capacity);
            m_storage = new char[m_capacity];
        }
        ASAN_UNPOISON_MEMORY_REGION(m_storage, m_capacity);
        ASAN_POISON_MEMORY_REGION(m_storage + size, m_capacity - size);
        return m_storage;
    }

private:
    void Release()
    {
        ASAN_UNPOISON_MEMORY_REGION(m_storage, m_capacity);
        delete[] m_storage;
        m_storage = nullptr;
        m_capacity = 0;
    }

    char* m_storage { nullptr };
    std::size_t m_capacity { 0 };
};

GuardedBuffer s_lineBytes;

// A whole number in decimal, as std::to_string writes it.
struct Decimal {
    explicit Decimal(std::int64_t value)
        : m_end(std::to_chars(m_digits, m_digits + sizeof m_digits, value).ptr)
    {
    }
    std::string_view Text() const { return { m_digits, static_cast<std::size_t>(m_end - m_digits) }; }

private:
    char m_digits[24];
    char* m_end;
};

// Every reader of a log line on one line, against the reference.
void CheckLineReaders(const ReferenceLine& line)
{
    const std::string_view text = line.whole;
    const auto& reference = line.reading;
    const auto parsed = files::ParseLogLine(text);
    OSTREL_REQUIRE(parsed.has_value() == reference.has_value());
    if (reference)
        OSTREL_REQUIRE(Same(*parsed, *reference));

    // The line with its CR LF, then zero bytes as far as an unchecked read
    // may look.
    const std::size_t withBreak = text.size() + 2;
    const std::size_t size = withBreak + static_cast<std::size_t>(files::kLongestLogLineLook) + 1;
    char* const begin = s_lineBytes.Take(size);
    std::copy(text.begin(), text.end(), begin);
    begin[text.size()] = '\r';
    begin[text.size() + 1] = '\n';
    std::fill(begin + withBreak, begin + size, '\0');
    const char* const lineEnd = begin + text.size();

    files::Reading checked;
    const char* const checkedEnd = files::ReadLogLine<files::Bounds::Checked>(begin, begin + withBreak, checked);
    OSTREL_REQUIRE((checkedEnd == lineEnd) == reference.has_value());
    if (reference)
        OSTREL_REQUIRE(Same(checked, *reference));
    files::Reading unchecked;
    const char* const uncheckedEnd = files::ReadLogLine<files::Bounds::Unchecked>(begin, begin + withBreak, unchecked);
    OSTREL_REQUIRE(uncheckedEnd == checkedEnd);
    if (checkedEnd)
        OSTREL_REQUIRE(Same(unchecked, checked));

    // The usual line: X, Y and the running number as the writer gives them
    // (the time's fields are taken as values), X and Y of at most nine
    // digits.
    files::UsualLine usual;
    const char* const usualEnd = files::ReadUsualLine(begin, begin + withBreak, usual);
    bool isUsual = false;
    if (reference && reference->x > -1'000'000'000 && reference->x < 1'000'000'000 && reference->y > -1'000'000'000
        && reference->y < 1'000'000'000) {
        const Decimal x(reference->x), y(reference->y), number(reference->number);
        std::string_view rest = text;
        isUsual = rest.starts_with(x.Text()) && rest.substr(x.Text().size()).starts_with("  ");
        rest.remove_prefix(isUsual ? x.Text().size() + 2 : 0);
        isUsual = isUsual && rest.starts_with(y.Text()) && rest.substr(y.Text().size()).starts_with("    ");
        isUsual = isUsual && text.ends_with(number.Text()) && text.substr(0, text.size() - number.Text().size()).ends_with("   ");
        if (usualEnd) {
            OSTREL_REQUIRE(std::string_view(usual.x, usual.xLength) == x.Text());
            OSTREL_REQUIRE(std::string_view(usual.y, usual.yLength) == y.Text());
            OSTREL_REQUIRE(std::string_view(usual.number, usual.numberLength) == number.Text());
        }
    }
    OSTREL_REQUIRE((usualEnd != nullptr) == isUsual);
    if (usualEnd) {
        OSTREL_REQUIRE(usualEnd == begin + withBreak);
        OSTREL_REQUIRE(static_cast<std::int32_t>(usual.hour * 3600 + usual.minute * 60 + usual.second) == reference->timeOfDay);
    }

    // What the writer gives for a reading is read as that reading.
    if (reference && reference->number <= INT32_MAX) {
        const base::TimeOfDayValue time { reference->timeOfDay / 3600, reference->timeOfDay / 60 % 60, reference->timeOfDay % 60, 0 };
        const auto back = files::ParseLogLine(files::LogLine(reference->x, reference->y, time, static_cast<std::int32_t>(reference->number)));
        OSTREL_REQUIRE(back && Same(*back, *reference));
    }
}

// How each line is taken from a reader.
enum class Taking {
    // Next alone.
    Lines,
    // NextParsed for every other line, Next for the rest.
    ParsedOddLines,
    ParsedEvenLines,
};

// The reader gives the reference's lines, in order, and then nothing; a
// line taken with its reading gives the reading a plain reading of the
// line gives.
void CheckLines(LineReader& reader, const std::vector<ReferenceLine>& reference, Taking taking)
{
    Line line;
    files::Reading reading;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const bool parsed = taking != Taking::Lines && (i % 2 == 0) == (taking == Taking::ParsedOddLines);
        if (parsed) {
            const auto got = reader.NextParsed(line, reading);
            OSTREL_REQUIRE(got != LineReader::Got::Nothing);
            const auto expected = reference[i].whole.size() <= kLongestLine ? reference[i].reading : std::nullopt;
            OSTREL_REQUIRE((got == LineReader::Got::Reading) == expected.has_value());
            if (expected)
                OSTREL_REQUIRE(Same(reading, *expected));
        } else {
            OSTREL_REQUIRE(reader.Next(line));
        }
        OSTREL_REQUIRE(line.number == i + 1);
        OSTREL_REQUIRE(line.end == reference[i].end);
        OSTREL_REQUIRE(line.cut == (reference[i].whole.size() > kLongestLine));
        OSTREL_REQUIRE(line.text == reference[i].whole.substr(0, kLongestLine));
    }
    OSTREL_REQUIRE(!reader.Next(line));
    OSTREL_REQUIRE(reader.NextParsed(line, reading) == LineReader::Got::Nothing);
    OSTREL_REQUIRE(!reader.Error());
}

fuzz::MemoryFile s_memory;

constexpr std::size_t kBlockSizes[] = { 1, 2, 3, 5, 8, 13, 31, 64, 255, 1000, 4095, 4096, 4097, 65536 };

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    s_memory.Open("ostrel-linereaderfuzz.vib");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    // At most 8 reads of the file, so that an input takes microseconds.
    const std::size_t blockSize = std::max(kBlockSizes[(data[0] & 0x7f) % std::size(kBlockSizes)], bytes.size() / 8);
    // Reused from input to input: filled afresh each time.
    static std::vector<ReferenceLine> reference;
    Split(bytes, reference);
    for (auto& line : reference) {
        line.reading = ReferenceRead(line.whole);
        CheckLineReaders(line);
    }

    {
        LineReader reader(bytes, LineReader::InMemory {});
        CheckLines(reader, reference, Taking::Lines);
    }
    // Every line is taken with its reading once, in place or from the file.
    const bool oddFirst = data[0] & 0x80;
    {
        LineReader reader(bytes, LineReader::InPlace {});
        CheckLines(reader, reference, oddFirst ? Taking::ParsedOddLines : Taking::ParsedEvenLines);
    }

    s_memory.Set(bytes);
    LineReader reader(s_memory.Path(), blockSize);
    CheckLines(reader, reference, oddFirst ? Taking::ParsedEvenLines : Taking::ParsedOddLines);
    OSTREL_REQUIRE(reader.BytesRead() == bytes.size());
    return 0;
}
