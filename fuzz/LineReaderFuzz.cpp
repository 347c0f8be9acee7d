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

#include "FuzzSupport.h"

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

// A log line read piece by piece: "X  Y    h: m: s   number", X and Y of
// an optional "-" and one to ten digits within 32 bits, hour (to 23),
// minute and second (to 59) of one or two digits, the running number of one
// to 18 digits, nothing else.
class ReferenceParser {
public:
    explicit ReferenceParser(std::string_view line)
        : m_rest(line)
    {
    }

    std::optional<files::Reading> Read()
    {
        std::int64_t x = 0, y = 0, hour = 0, minute = 0, second = 0, number = 0;
        if (!Whole(x, 10, true) || !Text("  ") || !Whole(y, 10, true) || !Text("    ") || !Whole(hour, 2, false) || !Text(": ")
            || !Whole(minute, 2, false) || !Text(": ") || !Whole(second, 2, false) || !Text("   ") || !Whole(number, 18, false)
            || !m_rest.empty())
            return std::nullopt;
        if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX || hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
        files::Reading reading;
        reading.x = static_cast<std::int32_t>(x);
        reading.y = static_cast<std::int32_t>(y);
        reading.timeOfDay = static_cast<std::int32_t>(hour * 3600 + minute * 60 + second);
        reading.number = number;
        return reading;
    }

private:
    bool Text(std::string_view piece)
    {
        if (!m_rest.starts_with(piece))
            return false;
        m_rest.remove_prefix(piece.size());
        return true;
    }
    bool Whole(std::int64_t& value, std::size_t mostDigits, bool signAllowed)
    {
        const bool negative = signAllowed && Text("-");
        std::size_t digits = 0;
        while (digits < m_rest.size() && m_rest[digits] >= '0' && m_rest[digits] <= '9')
            ++digits;
        if (digits == 0 || digits > mostDigits)
            return false;
        value = 0;
        for (std::size_t i = 0; i < digits; ++i)
            value = value * 10 + (m_rest[i] - '0');
        value = negative ? -value : value;
        m_rest.remove_prefix(digits);
        return true;
    }

    std::string_view m_rest;
};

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

int s_memory = -1;
std::string s_file;

constexpr std::size_t kBlockSizes[] = { 1, 2, 3, 5, 8, 13, 31, 64, 255, 1000, 4095, 4096, 4097, 65536 };

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    s_memory = ::memfd_create("ostrel-linereaderfuzz.vib", MFD_CLOEXEC);
    OSTREL_REQUIRE(s_memory >= 0);
    s_file = "/proc/self/fd/" + std::to_string(s_memory);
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
        line.reading = ReferenceParser(line.whole).Read();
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

    OSTREL_REQUIRE(::ftruncate(s_memory, 0) == 0);
    OSTREL_REQUIRE(::pwrite(s_memory, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    LineReader reader(s_file, blockSize);
    CheckLines(reader, reference, oddFirst ? Taking::ParsedEvenLines : Taking::ParsedOddLines);
    OSTREL_REQUIRE(reader.BytesRead() == bytes.size());
    return 0;
}
