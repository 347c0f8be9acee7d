/*
 * Reads numeric field text, steps it and filters typed keys. Unreadable text counts as 0, so
 * stepping "abc" up by 1 gives "1". AcceptsKey judges one key at a time and lets "1+2" be typed;
 * the whole-number reader then rejects it as a whole.
 */
#include "core/app/NumericField.h"

#include "core/base/Conversions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ostrel::app {

namespace {

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}

double ReadDecimalField(std::string_view text)
{
    return base::TryTextToReal(text).value_or(0.0);
}

double ReadWholeNumberField(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    text.remove_prefix(i);

    // A sign and a hexadecimal prefix exclude each other: "$1F" gives 1 * 16 + 15 = 31, but "-$1F"
    // stays in base 10, where "$" is no digit, and reads as 0.
    int base = 10;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    } else if (!text.empty() && (text[0] == '$' || text[0] == 'x' || text[0] == 'X')) {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return 0.0;

    std::int64_t value = 0;
    for (char c : text) {
        const int digit = base == 16 ? HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0)
            return 0.0;
        value = value * base + digit;
        // The limit is one above the largest int32, so that the digits of "-2147483648" pass
        // before the sign is applied. Testing after every digit also keeps value far from
        // overflowing 64 bits, however long the text.
        if (value > std::int64_t { std::numeric_limits<std::int32_t>::max() } + 1)
            return 0.0;
    }
    if (negative)
        value = -value;
    // Turns away 2147483648 without a minus sign, which the loop let through.
    if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
        return 0.0;
    return static_cast<double>(value);
}

double ReadNumericField(NumericKind kind, std::string_view text)
{
    return kind == NumericKind::Decimal ? ReadDecimalField(text) : ReadWholeNumberField(text);
}

std::string StepNumericField(NumericKind kind, std::string_view text, double step)
{
    if (kind == NumericKind::WholeNumber) {
        // The exact sum, even past the 32-bit range: such a text then reads
        // as 0, like any other text out of range.
        const auto sum = static_cast<std::int64_t>(ReadWholeNumberField(text)) + static_cast<std::int64_t>(step);
        return std::to_string(sum);
    }
    double rounded = std::round(ReadDecimalField(text) + step);
    if (rounded == 0.0)
        rounded = 0.0; // no "-0"
    // Below 1e15 a double holds whole numbers exactly and the cast fits; larger values, infinities
    // and NaN fail this test and go to RealToText.
    if (std::fabs(rounded) < 1e15)
        return std::to_string(static_cast<std::int64_t>(rounded));
    return base::RealToText(rounded);
}

bool AcceptsKey(NumericKind kind, std::string_view text, char key)
{
    if ((key >= '0' && key <= '9') || key == '+' || key == '-')
        return true;
    // Without the cast, a byte above 0x7F would be negative where char is signed, and would pass
    // as a control key.
    if (static_cast<unsigned char>(key) < 0x20)
        return true; // backspace and other control keys
    if (kind != NumericKind::Decimal)
        return false;
    if (key == base::DecimalSeparator())
        return text.find(base::DecimalSeparator()) == std::string_view::npos;
    if (key == 'E' || key == 'e')
        return text.find_first_of("Ee") == std::string_view::npos;
    return false;
}

}
