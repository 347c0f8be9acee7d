// Number texts: TryTextToReal against a plain parser of the same rules,
// RealToText read back, and the numeric fields' readers and steppers.
//
// Input: byte 0 chooses the decimal separator (bit 0: ","), the rest is the
// text. The first eight bytes of the text also serve as a raw double.

#include "FuzzSupport.h"

#include "app/Conversions.h"
#include "app/Failure.h"
#include "app/NumericField.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

using namespace ostrel;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The rules of a decimal text, step by step: blanks, a sign, digits with an
// optional separator, an exponent whose digits are taken while it is below
// 500, blanks, nothing else. The value is rounded once, by strtod.
std::optional<double> ReferenceParse(std::string_view text, char separator)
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

bool SameValue(std::optional<double> a, std::optional<double> b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || *a == *b;
}

// Whether v written with fifteen significant digits still fits a double.
bool FifteenDigitsFit(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.14e", std::fabs(v));
    return std::isfinite(std::strtod(text, nullptr));
}

void CheckRoundTrip(double v)
{
    if (!std::isfinite(v) || !FifteenDigitsFit(v))
        return;
    const std::string text = app::RealToText(v);
    const auto back = app::TryTextToReal(text);
    OSTREL_REQUIRE(back);
    // Half a unit in the fifteenth digit, a little more for the reading's
    // own rounding and for subnormals.
    const double allowed = 5.1e-15 * std::fabs(v) + std::numeric_limits<double>::denorm_min();
    OSTREL_REQUIRE(std::fabs(*back - v) <= allowed);
}

void CheckTruncToInt(double v)
{
    std::int32_t expected = 0;
    if (!std::isnan(v) && std::trunc(v) >= -9223372036854775808.0 && std::trunc(v) < 9223372036854775808.0)
        expected = fuzz::LowBitsOfTruncated(v);
    OSTREL_REQUIRE(app::TruncToInt(v) == expected);
}

void CheckNumericFields(std::string_view text)
{
    const double decimal = app::ReadDecimalField(text);
    OSTREL_REQUIRE(std::isfinite(decimal));
    OSTREL_REQUIRE(decimal == app::TryTextToReal(text).value_or(0.0));

    const double whole = app::ReadWholeNumberField(text);
    OSTREL_REQUIRE(std::isfinite(whole));
    OSTREL_REQUIRE(whole == std::trunc(whole));
    OSTREL_REQUIRE(whole >= std::numeric_limits<std::int32_t>::min() && whole <= std::numeric_limits<std::int32_t>::max());

    for (const double step : { 1.0, -1.0 }) {
        const auto stepped = app::StepNumericField(app::NumericKind::WholeNumber, text, step);
        const double limited = std::clamp(whole + step, double { std::numeric_limits<std::int32_t>::min() },
            double { std::numeric_limits<std::int32_t>::max() });
        OSTREL_REQUIRE(app::ReadWholeNumberField(stepped) == limited);
        const auto steppedDecimal = app::StepNumericField(app::NumericKind::Decimal, text, step);
        OSTREL_REQUIRE(!steppedDecimal.empty());
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const char separator = data[0] & 1 ? ',' : '.';
    app::SetDecimalSeparator(separator);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const auto parsed = app::TryTextToReal(text);
    OSTREL_REQUIRE(SameValue(parsed, ReferenceParse(text, separator)));
    try {
        const double value = app::TextToReal(text);
        OSTREL_REQUIRE(parsed && value == *parsed);
    } catch (const app::Failure& failure) {
        OSTREL_REQUIRE(!parsed);
        OSTREL_REQUIRE(failure.Message() == app::FormatMessage(app::kInvalidFloatMessage, text));
    }
    if (parsed) {
        CheckRoundTrip(*parsed);
        CheckTruncToInt(*parsed);
    }

    if (text.size() >= sizeof(double)) {
        double raw;
        std::memcpy(&raw, text.data(), sizeof raw);
        CheckRoundTrip(raw);
        CheckTruncToInt(raw);
    }

    CheckNumericFields(text);
    return 0;
}
