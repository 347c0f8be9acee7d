#pragma once

#include "vibtool/io/LineReader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The rows of an export: date, time, number, X and Y of a reading.
namespace ostrel::vibtool {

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

// "00" to "99", for writing numbers two digits at a time.
inline constexpr char kDigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                      "8081828384858687888990919293949596979899";

inline void WritePair(char* p, unsigned value)
{
    std::memcpy(p, kDigitPairs + 2 * value, 2);
}

}
