#pragma once

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

// The number conversions written out again for references in tests and
// fuzz targets, apart from the program's: a reference that checks the
// program must not read or write its numbers with the code it checks.
namespace ostrel::testing {

// The failure message of a text that is not a number.
inline std::string NotANumberMessage(std::string_view text)
{
    return "'" + std::string(text) + "' is not a valid floating point value";
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A number text read by the rules step by step: up to a NUL, blanks, a
// sign, digits with an optional separator, an exponent whose digits are
// taken while it is below 500, blanks, nothing else; the value rounded
// once, by strtod. Nothing when the text is not a number.
inline std::optional<double> ReferenceTextToReal(std::string_view text, char separator)
{
    text = text.substr(0, text.find('\0'));
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    std::string number;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        number += text[i++];
    std::string digits;
    long fractionDigits = 0;
    bool mantissa = false;
    while (i < n && IsDigit(text[i])) {
        digits += text[i++];
        mantissa = true;
    }
    if (i < n && text[i] == separator) {
        ++i;
        mantissa = true;
        while (i < n && IsDigit(text[i])) {
            digits += text[i++];
            ++fractionDigits;
        }
    }
    if (!mantissa)
        return std::nullopt;
    long exponent = 0;
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negative = false;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            negative = text[i++] == '-';
        long magnitude = 0;
        while (i < n && IsDigit(text[i]) && magnitude < 500)
            magnitude = magnitude * 10 + (text[i++] - '0');
        exponent = negative ? -magnitude : magnitude;
    }
    while (i < n && text[i] == ' ')
        ++i;
    if (i != n)
        return std::nullopt;

    number += digits.empty() ? "0" : digits;
    number += 'e';
    number += std::to_string(exponent - fractionDigits);
    errno = 0;
    const double value = std::strtod(number.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(value))
        return std::nullopt;
    return value;
}

// A value written with at most 15 significant digits: 18 digits rounded to
// nearest, then up to 15 by the 16th digit, trailing zeros dropped; plain
// from 10^-4 to below 10^15, else d,dddEx.
inline std::string ReferenceRealToText(double value, char separator)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0)
        return "0";
    // |value| = 0.d1d2...d18 x 10^e, the 18 digits as one whole number.
    char printed[40];
    std::snprintf(printed, sizeof printed, "%.17e", std::fabs(value));
    std::string eighteen = printed[0] + std::string(printed + 2, 17);
    int e = std::atoi(printed + 20) + 1;
    std::uint64_t fifteen = std::stoull(eighteen) / 1000;
    if (eighteen[15] >= '5')
        ++fifteen;
    if (fifteen == 1'000'000'000'000'000ull) {
        fifteen /= 10;
        ++e;
    }
    std::string digits = std::to_string(fifteen);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int n = static_cast<int>(digits.size());

    std::string text = value < 0 ? "-" : "";
    if (e > 15 || e < -3) {
        text += digits[0];
        if (n > 1)
            text += separator + digits.substr(1);
        text += "E" + std::to_string(e - 1);
    } else if (e >= 1) {
        text += digits.substr(0, std::min(n, e)) + std::string(std::max(0, e - n), '0');
        if (n > e)
            text += separator + digits.substr(static_cast<std::size_t>(e));
    } else {
        text += "0" + std::string(1, separator) + std::string(static_cast<std::size_t>(-e), '0') + digits;
    }
    return text;
}

// A reading: truncated toward zero, its low 32 bits; 0 for not-a-number and
// values whose truncation does not fit 64 bits.
inline std::int32_t ReferenceReading(double value)
{
    const double whole = std::trunc(value);
    if (std::isnan(value) || !(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0))
        return 0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(whole))));
}

// The piece of a text from position start (counted from 1, below 1 counts
// as 1), at most count characters; empty past the end.
inline std::string ReferenceTextPart(std::string_view text, std::int64_t start, std::int64_t count)
{
    if (start > static_cast<std::int64_t>(text.size()) || count < 1)
        return {};
    start = std::max<std::int64_t>(start, 1);
    return std::string(text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count)));
}

// The position (from 1) of pattern's first occurrence in text; 0 when it
// does not occur or either is empty.
inline std::int64_t ReferenceTextPos(std::string_view pattern, std::string_view text)
{
    if (pattern.empty() || text.empty())
        return 0;
    const auto at = text.find(pattern);
    return at == std::string_view::npos ? 0 : static_cast<std::int64_t>(at) + 1;
}

}
