#include "vibtool/commands/Rows.h"

#include "vibtool/dating/Moments.h"

#include <algorithm>
#include <string>

namespace ostrel::vibtool {

namespace {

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

}
