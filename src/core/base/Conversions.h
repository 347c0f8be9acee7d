#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Conversions between numbers and the 8-bit texts the program shows, stores
// and receives. Texts are byte strings; positions count from 1.
namespace ostrel::base {

// The decimal separator of the user's regional settings. Every conversion
// uses the separator current at the moment it runs. "." until set.
char DecimalSeparator();
void SetDecimalSeparator(char separator);

inline constexpr std::string_view kInvalidFloatMessage = "'%s' is not a valid floating point value";

// Reads a decimal number: blanks, optional sign, digits with an optional
// decimal separator, optional exponent, blanks. Throws Failure with
// kInvalidFloatMessage (the whole text inserted) when the text is invalid or
// its value lies beyond the range of a double.
double TextToReal(std::string_view text);

// As TextToReal, but without a failure.
std::optional<double> TryTextToReal(std::string_view text);
// The same with a given decimal separator.
std::optional<double> TryTextToReal(std::string_view text, char separator);
// The message TextToReal fails with for a text.
std::string InvalidRealMessage(std::string_view text);

// General format with at most 15 significant digits, trailing zeros dropped.
std::string RealToText(double value);
// The same with a given decimal separator.
std::string RealToText(double value, char separator);

// Truncates toward zero and keeps the low 32 bits; NaN and values beyond
// 64 bits give 0.
std::int32_t TruncToInt(double value);

std::string IntToText(std::int32_t value);

// 1-based position of the first occurrence of pattern in text, 0 if absent
// or if either is empty.
std::int64_t TextPos(std::string_view pattern, std::string_view text);

// Up to count characters of text from position start (1-based); a start
// below 1 counts as 1. Never fails.
std::string TextPart(std::string_view text, std::int64_t start, std::int64_t count);

struct TimeOfDayValue {
    int hour { 0 };
    int minute { 0 };
    int second { 0 };
    int millisecond { 0 };
};

// The local wall-clock time of day.
TimeOfDayValue TimeOfDay();

}
