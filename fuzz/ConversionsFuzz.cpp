// Number texts: TryTextToReal against the fuzz targets' own reading of them,
// RealToText against their own writing and read back, and the numeric
// fields' readers and steppers.
//
// Input: byte 0 chooses the decimal separator (bit 0: ","), the rest is the
// text. The first eight bytes of the text also serve as a raw double.

#include "FuzzSupport.h"

#include "core/base/Conversions.h"
#include "core/base/Failure.h"
#include "core/app/NumericField.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

using namespace ostrel;

namespace {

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
    const std::string text = base::RealToText(v);
    OSTREL_REQUIRE(text == fuzz::ReferenceRealToText(v, base::DecimalSeparator()));
    const auto back = fuzz::ReferenceTextToReal(text, base::DecimalSeparator());
    OSTREL_REQUIRE(back);
    // Half a unit in the fifteenth digit, a little more for the reading's
    // own rounding and for subnormals.
    const double allowed = 5.1e-15 * std::fabs(v) + std::numeric_limits<double>::denorm_min();
    OSTREL_REQUIRE(std::fabs(*back - v) <= allowed);
}

void CheckTruncToInt(double v)
{
    OSTREL_REQUIRE(base::TruncToInt(v) == fuzz::ReferenceReading(v));
}

// The whole-number field's reading, written apart from the program's:
// spaces, then a sign and decimal digits, or "$", "x", "X", "0x", "0X" and
// hexadecimal digits, nothing after them, within 32 bits.
std::optional<std::int32_t> ReferenceWholeNumber(std::string_view text)
{
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(start);
    bool negative = false;
    int base = 10;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
        base = 16;
        text.remove_prefix(1);
    }
    // Digits only: from_chars would take a sign of its own.
    if (text.empty() || text.front() == '-' || text.front() == '+')
        return std::nullopt;
    std::int64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

void CheckNumericFields(std::string_view text)
{
    const double decimal = app::ReadDecimalField(text);
    OSTREL_REQUIRE(std::isfinite(decimal));
    OSTREL_REQUIRE(decimal == fuzz::ReferenceTextToReal(text, base::DecimalSeparator()).value_or(0.0));

    const double whole = app::ReadWholeNumberField(text);
    OSTREL_REQUIRE(whole == ReferenceWholeNumber(text).value_or(0));
    OSTREL_REQUIRE(whole == std::trunc(whole));
    OSTREL_REQUIRE(whole >= std::numeric_limits<std::int32_t>::min() && whole <= std::numeric_limits<std::int32_t>::max());

    for (const double step : { 1.0, -1.0 }) {
        // The exact sum is written, past the 32-bit range too, where it
        // reads back as 0.
        const auto stepped = app::StepNumericField(app::NumericKind::WholeNumber, text, step);
        OSTREL_REQUIRE(stepped == std::to_string(static_cast<std::int64_t>(whole + step)));
        const bool within = whole + step >= std::numeric_limits<std::int32_t>::min()
            && whole + step <= std::numeric_limits<std::int32_t>::max();
        OSTREL_REQUIRE(app::ReadWholeNumberField(stepped) == (within ? whole + step : 0.0));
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
    base::SetDecimalSeparator(separator);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const auto parsed = base::TryTextToReal(text);
    OSTREL_REQUIRE(SameValue(parsed, fuzz::ReferenceTextToReal(text, separator)));
    try {
        const double value = base::TextToReal(text);
        OSTREL_REQUIRE(parsed && value == *parsed);
    } catch (const base::Failure& failure) {
        OSTREL_REQUIRE(!parsed);
        OSTREL_REQUIRE(failure.Message() == "'" + std::string(text) + "' is not a valid floating point value");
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
