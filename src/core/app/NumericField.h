#pragma once

#include <string>
#include <string_view>

// How the window's numeric fields read their text and write a stepped value
// back.
namespace ostrel::app {

enum class NumericKind {
    Decimal,
    WholeNumber,
};

// A decimal field's value: its text read by TextToReal, 0 when unreadable.
double ReadDecimalField(std::string_view text);

// A whole-number field's value: blanks, then a sign and decimal digits, or
// "$", "x", "X", "0x", "0X" and hexadecimal digits; nothing after them;
// within the signed 32-bit range. Anything else reads as 0.
double ReadWholeNumberField(std::string_view text);

double ReadNumericField(NumericKind kind, std::string_view text);

// The text after one step (step negative for down) from the field's text:
// a decimal field rounded to a whole number, halves away from zero; a whole
// number field as the exact sum, past the 32-bit range too (it then reads
// back as 0).
std::string StepNumericField(NumericKind kind, std::string_view text, double step);

// Whether a typed character is taken by the field, given its current text.
bool AcceptsKey(NumericKind kind, std::string_view text, char key);

}
