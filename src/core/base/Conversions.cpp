/*
 * Turns texts into doubles and back, and cuts and searches byte strings by 1-based positions.
 * Every reading call ends in Parse, which reduces the text to bare digits and a power of ten
 * before std::from_chars computes the value; TextToReal throws where the Try forms give nothing.
 * Writing goes the other way, from 18 significant digits rounded to 15 and then laid out by the
 * size of the number. Calls that name no separator load the shared one once as they start.
 */
#include "core/base/Conversions.h"

#include "core/base/Failure.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

namespace ostrel::base {

namespace {

// Relaxed loads and stores are enough: the character stands alone, and no other data is published
// through it.
std::atomic<char> s_decimalSeparator { '.' };

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a valid text, or nothing when the text is invalid or its
// value overflows a double.
std::optional<double> Parse(std::string_view text, char separator)
{
    // The text ends at its first NUL, so "12" followed by NUL and any other bytes reads as 12.
    auto nul = text.find('\0');
    if (nul != std::string_view::npos)
        text = text.substr(0, nul);

    std::size_t i = 0;
    const std::size_t n = text.size();
    auto skipSpaces = [&] {
        while (i < n && text[i] == ' ')
            ++i;
    };

    skipSpaces();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    // Significant digits of the mantissa, leading zeros dropped, and the
    // power of ten that scales them.
    std::string digits;
    // For "0.0012" the digits become "12" and the scale -4, as each digit after the separator
    // lowers the scale, even a dropped leading zero.
    std::int64_t scale = 0;
    bool sawMantissa = false;
    while (i < n && IsDigit(text[i])) {
        if (!digits.empty() || text[i] != '0')
            digits += text[i];
        sawMantissa = true;
        ++i;
    }
    if (i < n && text[i] == separator) {
        // The separator alone counts as a mantissa, so "5." reads as 5 and "." as 0.
        sawMantissa = true;
        ++i;
        while (i < n && IsDigit(text[i])) {
            if (!digits.empty() || text[i] != '0')
                digits += text[i];
            --scale;
            ++i;
        }
    }
    if (!sawMantissa)
        return std::nullopt;

    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        std::int64_t exponent = 0;
        // Stopping at 500 keeps the exponent at 4999 or less, so it cannot overflow. A digit left
        // unread then fails the end-of-text check below: "1E5000" stops at 500 with a "0" over and
        // is refused.
        while (i < n && IsDigit(text[i]) && exponent < 500) {
            exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        scale += negativeExponent ? -exponent : exponent;
    }

    skipSpaces();
    if (i != n)
        return std::nullopt;

    // Trailing zeros only move the scale.
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++scale;
    }
    // Only zeros were read, whatever the exponent; the sign is kept as -0.0.
    if (digits.empty())
        return negative ? -0.0 : 0.0;

    // The value is 0.digits x 10^(scale + digits). Far beyond the double
    // range either way there is nothing to compute.
    const auto magnitude = scale + static_cast<std::int64_t>(digits.size());
    // For "12" with scale -4 the magnitude is -2, that is 0.12 x 10^-2. The limit of 400 is wider
    // than a double's range, so values near the edge are left to from_chars.
    if (magnitude > 400)
        return std::nullopt;
    if (magnitude < -400)
        return negative ? -0.0 : 0.0;

    std::string normalized = digits;
    normalized += 'e';
    normalized += std::to_string(scale);
    double value = 0.0;
    auto [end, error] = std::from_chars(normalized.data(), normalized.data() + normalized.size(), value);
    if (error == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow with the same error; the magnitude tells them
        // apart. Too large is refused, too small becomes zero with its sign kept.
        if (magnitude > 0)
            return std::nullopt;
        value = 0.0;
    } else if (error != std::errc() || end != normalized.data() + normalized.size()) {
        return std::nullopt;
    }
    if (std::isinf(value))
        return std::nullopt;
    return negative ? -value : value;
}

}

char DecimalSeparator()
{
    return s_decimalSeparator.load(std::memory_order_relaxed);
}

void SetDecimalSeparator(char separator)
{
    s_decimalSeparator.store(separator, std::memory_order_relaxed);
}

double TextToReal(std::string_view text)
{
    auto value = Parse(text, DecimalSeparator());
    if (!value)
        throw Failure(InvalidRealMessage(text));
    return *value;
}

std::string InvalidRealMessage(std::string_view text)
{
    return FormatMessage(kInvalidFloatMessage, text);
}

std::optional<double> TryTextToReal(std::string_view text)
{
    return Parse(text, DecimalSeparator());
}

std::optional<double> TryTextToReal(std::string_view text, char separator)
{
    return Parse(text, separator);
}

std::string RealToText(double value)
{
    return RealToText(value, DecimalSeparator());
}

std::string RealToText(double value, char separator)
{
    // Whole numbers of up to 15 digits come out as they are, however they
    // are rounded; most readings are such.
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        // -0.0 compares equal to 0.0, so it is written without a sign.
        if (value == 0.0)
            return "0";
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(value));
        return std::string(digits, written.ptr);
    }
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0.0)
        return "0";

    // Eighteen significant digits, rounded to nearest: d.ddddddddddddddddde±x.
    char buffer[64];
    // Precision 17 fixes the layout the offsets below rely on: one digit, a point, 17 digits, then
    // "e" at index 19 and the exponent's sign at 20. 2.5 gives "2.50000000000000000e+00".
    const auto printed = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific, 17);
    std::array<char, 18> eighteen {};
    eighteen[0] = buffer[0];
    std::copy(buffer + 2, buffer + 19, eighteen.begin() + 1);
    int exponent = 0;
    const char* exponentText = buffer + 20; // after "d.ddddddddddddddddde"
    // from_chars accepts a minus sign but no plus.
    if (*exponentText == '+')
        ++exponentText;
    std::from_chars(exponentText, printed.ptr, exponent);
    int E = exponent + 1; // value = 0.d1d2... x 10^E

    // Then to fifteen: round up when the sixteenth digit is 5 or more.
    std::string digits(eighteen.begin(), eighteen.begin() + 15);
    if (eighteen[15] >= '5') {
        int k = 14;
        while (k >= 0 && digits[static_cast<std::size_t>(k)] == '9') {
            digits[static_cast<std::size_t>(k)] = '0';
            --k;
        }
        // Fifteen nines carried over: 999999999999999.5 becomes the single digit "1" with E raised
        // from 15 to 16, written "1E15".
        if (k < 0) {
            digits.replace(0, digits.size(), 1, '1');
            ++E;
        } else {
            ++digits[static_cast<std::size_t>(k)];
        }
    }
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    const int n = static_cast<int>(digits.size());
    std::string text;
    if (value < 0)
        text += '-';
    // E counts the digits before the separator. 2.5 has E = 1 and is written plainly; 0.00012 has
    // E = -3 and still gets its three zeros after the separator; 0.000012 has E = -4 and becomes
    // "1.2E-5".
    if (E > 15 || E < -3) {
        text += digits[0];
        if (n > 1) {
            text += separator;
            text.append(digits, 1);
        }
        text += 'E';
        if (E - 1 < 0)
            text += '-';
        text += std::to_string(std::abs(E - 1));
    } else if (E >= 1) {
        if (n <= E) {
            text += digits;
            text.append(static_cast<std::size_t>(E - n), '0');
        } else {
            text.append(digits, 0, static_cast<std::size_t>(E));
            text += separator;
            text.append(digits, static_cast<std::size_t>(E));
        }
    } else {
        text += '0';
        text += separator;
        text.append(static_cast<std::size_t>(-E), '0');
        text += digits;
    }
    return text;
}

std::int32_t TruncToInt(double value)
{
    if (std::isnan(value))
        return 0;
    const double truncated = std::trunc(value);
    // Checked before the cast, which is undefined for a value outside 64 bits. The upper bound is
    // exclusive because 2^63 itself does not fit; infinities end here too.
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0))
        return 0;
    const auto wide = static_cast<std::int64_t>(truncated);
    // Keeping the low 32 bits wraps large values: 4294967297 gives 1 and 3000000000 gives
    // -1294967296.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
}

std::string IntToText(std::int32_t value)
{
    return std::to_string(value);
}

std::int64_t TextPos(std::string_view pattern, std::string_view text)
{
    // find would report an empty pattern at offset 0, which would come out as position 1.
    if (pattern.empty() || text.empty())
        return 0;
    auto position = text.find(pattern);
    return position == std::string_view::npos ? 0 : static_cast<std::int64_t>(position) + 1;
}

std::string TextPart(std::string_view text, std::int64_t start, std::int64_t count)
{
    const auto length = static_cast<std::int64_t>(text.size());
    if (start > length || count < 1)
        return {};
    // Raising start leaves count as it is: start -1 with count 2 on "abcd" gives "ab". The length
    // check above keeps substr from throwing.
    if (start < 1)
        start = 1;
    return std::string(text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count)));
}

TimeOfDayValue TimeOfDay()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local {};
    localtime_r(&seconds, &local);
    const auto sinceEpoch = now.time_since_epoch();
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
    // The remainder is negative for a clock set before 1970: -1 becomes 999.
    return { local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(milliseconds < 0 ? milliseconds + 1000 : milliseconds) };
}

}
