/*
 * Checks the ostrel::base conversions between text and numbers, the search and cutting of text by
 * position, the clock reading and the punctuation of error texts. Tables of inputs cover the edge
 * cases, while two loops with fixed seeds compare reading with strtod and writing with a separate
 * digit calculation. The decimal separator is shared state that number reading and writing consult
 * when they run. A test that handles fractions therefore installs a SeparatorGuard first and keeps
 * it in scope for as long as it converts.
 */
#include "core/base/Conversions.h"
#include "core/base/Failure.h"
#include "support/SeparatorGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>

using namespace ostrel::base;
using ostrel::testing::SeparatorGuard;

namespace {

struct ReadCase {
    const char* text;
    double value;
};

TEST(TextToReal, ReadsValidTextsUnderDecimalComma)
{
    SeparatorGuard comma(',');
    // Digits may be missing on either side of the comma, so ",5" is 0.5 and "," alone is 0. An
    // exponent mark without digits is accepted and adds nothing: "1E+" is 1. A value too small for
    // a double, such as 1E-400, reads as 0 instead of failing.
    const ReadCase cases[] = {
        { "12", 12 }, { " 12 ", 12 }, { "+5", 5 }, { "012", 12 }, { "1,5", 1.5 }, { ",5", 0.5 },
        { ",", 0 }, { "-,5", -0.5 }, { "1E2", 100 }, { "1e-2", 0.01 }, { "9E9", 9e9 }, { "1,5E1", 15 },
        { "5,", 5 }, { "1E", 1 }, { "1E+", 1 }, { "1E-", 1 }, { "  -7  ", -7 }, { "0,1", 0.1 },
        { "1E-400", 0 }, { "123456789012345678901234567890", 123456789012345678901234567890.0 },
        { "0,30000000000000000000000000000001", 0.3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The comparison is exact on purpose: the result must be the same double as the literal,
        // not merely a near one.
        EXPECT_EQ(TextToReal(c.text), c.value);
    }
}

TEST(TextToReal, ReadsUpToFirstNul)
{
    SeparatorGuard point('.');
    // The explicit length keeps the NUL and "abc" inside the view, so it is the reading that stops
    // at the NUL.
    EXPECT_EQ(TextToReal(std::string_view("12\0abc", 6)), 12);
    // The literal is split because "\012" would be a single octal escape. With the NUL first,
    // nothing is left to read, and that is refused like an empty text.
    EXPECT_THROW(TextToReal(std::string_view("\0" "12", 3)), Failure);
}

TEST(TextToReal, NegativeZeroBehavesAsZero)
{
    const double value = TextToReal("-0");
    EXPECT_EQ(value, 0.0);
    // -0.0 compares equal to 0.0, so only signbit shows that the sign survived the reading.
    EXPECT_TRUE(std::signbit(value));
    EXPECT_EQ(RealToText(value), "0");
    EXPECT_EQ(TruncToInt(value), 0);
}

TEST(TextToReal, RejectsInvalidTextsWithTheWholeTextInTheMessage)
{
    SeparatorGuard comma(',');
    // Blanks around a number are fine, but a tab is not, nor a blank between sign and digits.
    // Overflow (1E400) is refused, although underflow reads as 0.
    const char* invalid[] = { "1.5", "1 2", "- 5", "0x10", "", " ", "\t1", "+", "-", "E5", "INF", "NAN", "1,000,0",
        "12a", "1E5000", "1E400", "1,5,", "++1", "1E2E3" };
    for (const char* text : invalid) {
        SCOPED_TRACE(text);
        try {
            TextToReal(text);
            // ADD_FAILURE records the failure without leaving the test, so the remaining texts are
            // still tried.
            ADD_FAILURE() << "accepted";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.Message(), std::string("'") + text + "' is not a valid floating point value");
        }
    }
}

TEST(TextToReal, UsesTheSeparatorCurrentWhenItRuns)
{
    {
        SeparatorGuard point('.');
        EXPECT_EQ(TextToReal("1.9"), 1.9);
        EXPECT_THROW(TextToReal("1,5"), Failure);
    }
    {
        SeparatorGuard comma(',');
        EXPECT_EQ(TextToReal("1,9"), 1.9);
        EXPECT_THROW(TextToReal("1.9"), Failure);
    }
}

TEST(TextToReal, GivesTheCorrectlyRoundedDouble)
{
    SeparatorGuard point('.');
    // Compare with the C library's correctly rounded reading of random texts.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        char text[64];
        // The shift leaves 53 random bits, which a double holds exactly; ldexp then scales them by
        // a power of two from -100 to 99.
        const double value = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 200) - 100);
        // With 1 to 25 digits, the text may be shorter or longer than the 17 digits that identify
        // a double, so rounding is tried from both sides.
        std::snprintf(text, sizeof text, "%.*g", static_cast<int>(1 + random() % 25), value);
        EXPECT_EQ(TextToReal(text), std::strtod(text, nullptr)) << text;
    }
    // This value lies just below the smallest normal double. The next one, 2^53 + 1, is exactly
    // halfway between two doubles.
    EXPECT_EQ(TextToReal("2.2250738585072011e-308"), 2.2250738585072011e-308);
    EXPECT_EQ(TextToReal("9007199254740993"), 9007199254740992.0); // tie to even
    EXPECT_EQ(TextToReal("1.7976931348623157e308"), std::numeric_limits<double>::max());
}

struct WriteCase {
    double value;
    const char* text;
};

TEST(RealToText, WritesFifteenSignificantDigitsInGeneralFormat)
{
    SeparatorGuard comma(',');
    // Plain notation holds for up to 15 digits before the separator and down to 0.0001; beyond
    // that an exponent is written. Rounding comes before that choice: 999999999999999.9 rounds to
    // sixteen places and so becomes 1E15. Trailing zeros are dropped, which turns
    // 0.30000000000000004 into 0,3.
    const WriteCase cases[] = {
        { 14, "14" }, { 16.5, "16,5" }, { -10, "-10" }, { 12 + 0.1, "12,1" }, { 1.0 / 3, "0,333333333333333" },
        { 2.0 / 3, "0,666666666666667" }, { 0.001, "0,001" }, { 0.0001, "0,0001" }, { 0.00001, "1E-5" },
        { 1.5e-7, "1,5E-7" }, { 123456789012345.0, "123456789012345" }, { 1e15, "1E15" },
        { 1234567890123456.0, "1,23456789012346E15" }, { 3e9, "3000000000" }, { 0.0, "0" }, { -0.0, "0" },
        { 999999999999999.9, "1E15" }, { 0.1 + 0.2, "0,3" }, { -2.5, "-2,5" }, { 1e300, "1E300" },
        { 1.5e-300, "1,5E-300" }, { 100, "100" }, { 2147483647, "2147483647" }, { -2147483648.0, "-2147483648" },
        { std::numeric_limits<double>::infinity(), "INF" }, { -std::numeric_limits<double>::infinity(), "-INF" },
        { std::nan(""), "NAN" }, { 5e-324, "4,94065645841247E-324" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RealToText(c.value), c.text);
    }
    // The comma guard is still alive here; the newer guard decides until the test ends.
    SeparatorGuard point('.');
    EXPECT_EQ(RealToText(16.5), "16.5");
}

// The digits RealToText must give, worked out independently with long
// arithmetic: the exact decimal expansion of the double, rounded to 18
// digits to nearest, then to 15 by looking at the 16th digit.
std::string ExpectedDigits(double value, int& decimalExponent)
{
    // One digit, a point, 1000 decimals and the exponent fit in 1100 characters. A double has at
    // most 767 significant digits, so nothing is rounded away here.
    char exact[1100];
    std::snprintf(exact, sizeof exact, "%.1000e", std::fabs(value));
    std::string digits;
    const char* p = exact;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits += *p;
    // p stands on the 'e'. Adding one turns the exponent into the number of digits before the
    // point: 123.4 prints as 1.234e+02 and gives 3.
    decimalExponent = std::atoi(p + 1) + 1;
    // To 18 digits, nearest (ties cannot matter for the 16th digit here).
    std::string eighteen = digits.substr(0, 18);
    // digits[18] is the 19th digit. The number goes up when the rest is more than half, and at
    // exactly half only when the 18th digit is odd.
    bool up = digits[18] > '5' || (digits[18] == '5' && digits.find_first_not_of('0', 19) != std::string::npos)
        || (digits[18] == '5' && (eighteen.back() - '0') % 2 == 1);
    // Adds one at position last and keeps the length. If the nines run out at the front, "999"
    // becomes "000", then "1000", then "100", and the exponent grows by one to make up for the
    // dropped zero.
    auto carry = [&](std::string& d, int last) {
        int k = last;
        while (k >= 0 && d[k] == '9')
            d[k--] = '0';
        if (k < 0) {
            d.insert(d.begin(), '1');
            d.pop_back();
            ++decimalExponent;
        } else {
            ++d[k];
        }
    };
    if (up)
        carry(eighteen, 17);
    std::string fifteen = eighteen.substr(0, 15);
    // The second step sees the already rounded digits, so the result can differ from rounding
    // once. If digits 16 to 19 are 4996, the first step makes them 500 and the 15th digit goes up,
    // where a single rounding would have left it.
    if (eighteen[15] >= '5')
        carry(fifteen, 14);
    while (fifteen.size() > 1 && fifteen.back() == '0')
        fifteen.pop_back();
    return fifteen;
}

TEST(RealToText, RoundsInTwoStepsForEveryDouble)
{
    SeparatorGuard point('.');
    std::mt19937_64 random(11);
    for (int i = 0; i < 20000; ++i) {
        double value;
        do {
            // Random bits copied into a double reach every exponent, subnormals included;
            // infinities, NANs and zeros are drawn again.
            std::uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
        } while (!std::isfinite(value) || value == 0);
        // Mostly values in the range the program meets, some anywhere.
        if (i % 4 != 0)
            value = std::fmod(value, 1e6) + (i % 3 == 0 ? 0.5 : 0.0);
        // fmod gives zero for a multiple of a million. Zero has to be skipped, because stripping
        // its leading zeros below would leave no digits to compare.
        if (value == 0)
            continue;
        int E = 0;
        const std::string digits = ExpectedDigits(value, E);
        const std::string text = RealToText(value);
        // Read the digits and exponent back out of the text.
        std::string got;
        for (char c : text.substr(0, text.find('E')))
            if (c >= '0' && c <= '9')
                got += c;
        // "0.00123" and "1200" shrink to "123" and "12", the form ExpectedDigits gives. A
        // misplaced separator would pass this comparison; the reading back below catches it.
        got.erase(0, got.find_first_not_of('0'));
        while (got.size() > 1 && got.back() == '0')
            got.pop_back();
        ASSERT_EQ(got, digits) << value << " " << text;
        // And the value it reads back as is within rounding of 15 digits.
        ASSERT_NEAR(TextToReal(text), value, std::fabs(value) * 1e-14) << text;
    }
}

TEST(RealToText, RoundTripsThroughTextToRealUnderTheSameSeparatorOnly)
{
    SeparatorGuard comma(',');
    // These values need no more than 15 digits, so writing loses nothing and exact equality can be
    // asked for.
    for (double value : { 12.5, -0.125, 1e-5, 342.5, 1234567.25 }) {
        EXPECT_EQ(TextToReal(RealToText(value)), value);
    }
    const std::string written = RealToText(14.5);
    SeparatorGuard point('.');
    EXPECT_THROW(TextToReal(written), Failure);
}

TEST(TruncToInt, TruncatesTowardZeroAndKeepsTheLow32Bits)
{
    // Values within the signed 64-bit range keep their low 32 bits: 3e9 - 2^32 is -1294967296, and
    // 9e9 - 2 * 2^32 is 410065408. NAN, the infinities and values outside that range, such as
    // 1e19, give 0.
    const std::pair<double, std::int32_t> cases[] = {
        { 1.9, 1 }, { -1.9, -1 }, { -0.5, 0 }, { 2147483647.9, 2147483647 }, { -2147483648.5, -2147483648 },
        { 2147483648.0, -2147483647 - 1 }, { 3e9, -1294967296 }, { 9e9, 410065408 },
        { std::nan(""), 0 }, { 1e19, 0 }, { -1e19, 0 }, { 9223372036854775808.0, 0 },
        { -9223372036854775808.0, 0 }, { std::numeric_limits<double>::infinity(), 0 },
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(TruncToInt(value), expected);
    }
}

TEST(IntToText, WritesPlainDecimal)
{
    EXPECT_EQ(IntToText(0), "0");
    EXPECT_EQ(IntToText(5), "5");
    EXPECT_EQ(IntToText(-34), "-34");
    EXPECT_EQ(IntToText(-2147483647 - 1), "-2147483648");
}

TEST(TextPosAndTextPart, FindAndCutByOneBasedPositions)
{
    // Positions count from 1, so 0 is free to mean "not found". An empty pattern also gives 0,
    // unlike std::string::find, and case matters.
    EXPECT_EQ(TextPos("Y", "012Y345"), 4);
    EXPECT_EQ(TextPos("X", "012Y345"), 0);
    EXPECT_EQ(TextPos("  ", "12  345"), 3);
    EXPECT_EQ(TextPos("", "abc"), 0);
    EXPECT_EQ(TextPos("a", ""), 0);
    EXPECT_EQ(TextPos("y", "012Y345"), 0);

    EXPECT_EQ(TextPart("012Y345", 1, 3), "012");
    EXPECT_EQ(TextPart("012Y345", 5, 3), "345");
    EXPECT_EQ(TextPart("012Y345", 6, 3), "45");
    EXPECT_EQ(TextPart("012Y345", 8, 3), "");
    // A start below 1 is moved to 1 without shortening the count, so -5 with 3 still gives three
    // characters.
    EXPECT_EQ(TextPart("012Y345", 0, 3), "012");
    EXPECT_EQ(TextPart("012Y345", -5, 3), "012");
    EXPECT_EQ(TextPart("012Y345", 2, 0), "");
    EXPECT_EQ(TextPart("012Y345", 7, 100), "5");
}

TEST(TimeOfDay, GivesTheLocalWallClock)
{
    auto localHour = [] {
        std::time_t now = std::time(nullptr);
        std::tm local {};
        localtime_r(&now, &local);
        return local.tm_hour;
    };
    // The hour may change while the test runs, so the result may match the hour read before the
    // call or the one read after it.
    const int hourBefore = localHour();
    const auto time = TimeOfDay();
    const int hourAfter = localHour();
    EXPECT_GE(time.hour, 0);
    EXPECT_LE(time.hour, 23);
    EXPECT_GE(time.minute, 0);
    EXPECT_LE(time.minute, 59);
    EXPECT_GE(time.second, 0);
    // 60 leaves room for a leap second.
    EXPECT_LE(time.second, 60);
    EXPECT_GE(time.millisecond, 0);
    EXPECT_LE(time.millisecond, 999);
    EXPECT_TRUE(time.hour == hourBefore || time.hour == hourAfter);
}

TEST(ErrorBoxText, AppendsAFullStopAfterCharactersThatSortAfterIt)
{
    // The last character decides by its code: 'r' and '9' come after '.' in ASCII and get a full
    // stop, while ')' comes before it and gets none. A text that already ends in '.' stays as it
    // is.
    EXPECT_EQ(ErrorBoxText("Stream write error"), "Stream write error.");
    EXPECT_EQ(ErrorBoxText("Unable to open com port (Error: 2)"), "Unable to open com port (Error: 2)");
    EXPECT_EQ(ErrorBoxText("x9"), "x9.");
    EXPECT_EQ(ErrorBoxText("ends."), "ends.");
    EXPECT_EQ(ErrorBoxText(""), "");
    EXPECT_EQ(ErrorBoxText("'' is not a valid floating point value"), "'' is not a valid floating point value.");
}

}
