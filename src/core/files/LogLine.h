#pragma once

#include "core/base/Conversions.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The log line: one reading as the packet handler writes it into the log,
// and so one line of a measurement file. "12  345    14: 5: 9   4": X, two
// blanks, Y, four blanks, hour, minute and second each after ": " (none
// with a leading zero), three blanks, the running number. No date and no
// line break. Written here, read back here: by the loader (by position) and
// strictly, for the companion command.
namespace ostrel::files {

// The log line of a reading.
std::string LogLine(std::int32_t xValue, std::int32_t yValue, const base::TimeOfDayValue& time, std::int32_t number);

// The two fields the loader takes from a line: its first three characters,
// and the four characters from the second blank of its first double blank.
std::string FirstField(std::string_view line);
std::string SecondField(std::string_view line);

// A log line read strictly.
struct Reading {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    // Seconds since midnight.
    std::int32_t timeOfDay { 0 };
    std::int64_t number { 0 };
};

// The reading of a log line, or nothing when the line is not one the
// packet handler writes (a heading, a typed line, a cut line, an empty
// line). Leading zeros are taken; numbers must fit the fields: X and Y 32
// bits, the time a time of day, the running number 18 digits.
std::optional<Reading> ParseLogLine(std::string_view line);

// Whether ReadLogLine looks at the end of the bytes before each byte, or
// is given bytes that go on far enough for any log line's start.
enum class Bounds {
    Checked,
    // At least kLongestLogLineLook bytes from p on.
    Unchecked,
};
// The most bytes ReadLogLine looks at: two numbers of a sign and ten
// digits, the time, a running number of 18 digits, the blanks between, and
// the byte after each number.
inline constexpr std::ptrdiff_t kLongestLogLineLook = 12 + 2 + 12 + 4 + 3 + 2 + 3 + 2 + 3 + 3 + 19;

// Reads a log line's fields from p on, as ParseLogLine does, up to and
// with the running number; where they end, or nothing when the bytes are
// not a log line's start. Runs for every line of every file a reader goes
// through: one walk over the bytes, no helper calls, inlined where it runs.
template<Bounds kBounds>
[[gnu::always_inline]] inline char const* ReadLogLine(char const* p, char const* const end, Reading& reading)
{
    constexpr bool kChecked = kBounds == Bounds::Checked;
    auto const isDigit = [](char c) { return static_cast<unsigned>(c - '0') < 10u; };
    // 1 to maxDigits digits, not followed by another digit.
    auto const digits = [&](int maxDigits, std::int64_t& value) {
        char const* const start = p;
        value = 0;
        while ((!kChecked || p < end) && isDigit(*p)) {
            if (p - start == maxDigits)
                return false;
            value = value * 10 + (*p - '0');
            ++p;
        }
        return p != start;
    };
    auto const int32 = [&](std::int32_t& value) {
        bool const negative = (!kChecked || p < end) && *p == '-';
        if (negative)
            ++p;
        std::int64_t magnitude = 0;
        if (!digits(10, magnitude))
            return false;
        std::int64_t const signedValue = negative ? -magnitude : magnitude;
        if (signedValue < INT32_MIN || signedValue > INT32_MAX)
            return false;
        value = static_cast<std::int32_t>(signedValue);
        return true;
    };
    auto const blanks = [&](int count) {
        if (kChecked && end - p < count)
            return false;
        for (int i = 0; i < count; ++i)
            if (p[i] != ' ')
                return false;
        p += count;
        return true;
    };
    // A time field: one or two digits, not above highest.
    auto const field = [&](int highest, int& value) {
        if ((kChecked && p >= end) || !isDigit(*p))
            return false;
        value = *p++ - '0';
        if ((!kChecked || p < end) && isDigit(*p)) {
            value = value * 10 + (*p++ - '0');
            if ((!kChecked || p < end) && isDigit(*p))
                return false;
        }
        return value <= highest;
    };
    auto const colon = [&] {
        if ((kChecked && end - p < 2) || p[0] != ':' || p[1] != ' ')
            return false;
        p += 2;
        return true;
    };
    int hour = 0;
    int minute = 0;
    int second = 0;
    // Gathered in locals, which stay in registers, then stored.
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int64_t number = 0;
    if (!int32(x) || !blanks(2) || !int32(y) || !blanks(4) || !field(23, hour) || !colon() || !field(59, minute) || !colon()
        || !field(59, second) || !blanks(3) || !digits(18, number))
        return nullptr;
    reading.x = x;
    reading.y = y;
    reading.number = number;
    reading.timeOfDay = hour * 3600 + minute * 60 + second;
    return p;
}

// A log line exactly as the packet handler writes it into a file, its
// numbers as they stand in the bytes: no leading zeros, X and Y of at most
// nine digits, a running number of at most 18, CR LF after it.
struct UsualLine {
    char const* x { nullptr };
    std::size_t xLength { 0 };
    char const* y { nullptr };
    std::size_t yLength { 0 };
    char const* number { nullptr };
    std::size_t numberLength { 0 };
    unsigned hour { 0 };
    unsigned minute { 0 };
    unsigned second { 0 };
};

// Reads a usual line and its CR LF from p; where the next line begins, or
// nothing when the bytes from p are not such a line (ParseLogLine may still
// take it). The bytes may be read past end up to the first byte that is not
// a digit: they go on, or are padded with zero bytes, that far. The fast
// path of readers that go through whole files in blocks, inlined where it
// runs.
[[gnu::always_inline]] inline char const* ReadUsualLine(char const* const p, char const* const end, UsualLine& line)
{
    auto const isDigit = [](char c) { return static_cast<unsigned char>(c - '0') < 10u; };
    char const* q = p;
    // X and Y: a sign, then at most nine digits without a leading zero.
    auto const value = [&](char const*& start, std::size_t& length) {
        start = q;
        q += *q == '-' ? 1 : 0;
        char const* const digits = q;
        while (isDigit(*q))
            ++q;
        std::size_t const count = static_cast<std::size_t>(q - digits);
        if (count - 1 >= 9 || (*digits == '0' && (count > 1 || digits != start)))
            return false;
        length = static_cast<std::size_t>(q - start);
        return true;
    };
    if (!value(line.x, line.xLength) || q[0] != ' ' || q[1] != ' ')
        return nullptr;
    q += 2;
    if (!value(line.y, line.yLength) || q[0] != ' ' || q[1] != ' ' || q[2] != ' ' || q[3] != ' ')
        return nullptr;
    q += 4;
    // The time: one or two digits a field.
    auto const field = [&](unsigned highest, unsigned& fieldValue) {
        if (!isDigit(*q))
            return false;
        fieldValue = static_cast<unsigned>(*q++ - '0');
        if (isDigit(*q))
            fieldValue = fieldValue * 10 + static_cast<unsigned>(*q++ - '0');
        return fieldValue <= highest;
    };
    if (!field(23, line.hour) || q[0] != ':' || q[1] != ' ')
        return nullptr;
    q += 2;
    if (!field(59, line.minute) || q[0] != ':' || q[1] != ' ')
        return nullptr;
    q += 2;
    if (!field(59, line.second) || q[0] != ' ' || q[1] != ' ' || q[2] != ' ')
        return nullptr;
    q += 3;
    // The running number: at most 18 digits, no leading zero.
    line.number = q;
    while (isDigit(*q))
        ++q;
    line.numberLength = static_cast<std::size_t>(q - line.number);
    if (line.numberLength - 1 >= 18 || (*line.number == '0' && line.numberLength > 1))
        return nullptr;
    if (q[0] != '\r' || q[1] != '\n' || q + 2 > end)
        return nullptr;
    return q + 2;
}

}
