/*
 * Pins down how text typed into a number field is read, stepped and filtered key by key, for
 * decimal and whole-number fields. Text that cannot be read counts as 0 and not as an error, and
 * stepping builds on that reading. Tests that depend on the decimal separator first set it to a
 * comma, so they do not follow the machine's locale.
 */
#include "core/app/NumericField.h"
#include "support/SeparatorGuard.h"

#include <gtest/gtest.h>

using namespace ostrel::app;
using namespace ostrel::base;
using ostrel::testing::SeparatorGuard;

namespace {

// Only the separator in force is understood: with a comma set, "2.5" is not a number and gives 0,
// just like an empty field or a lone minus.
TEST(NumericField, DecimalFieldReadsAsTypedOrZero)
{
    SeparatorGuard comma(',');
    EXPECT_EQ(ReadDecimalField("2,5"), 2.5);
    EXPECT_EQ(ReadDecimalField("1,5"), 1.5);
    EXPECT_EQ(ReadDecimalField(""), 0);
    EXPECT_EQ(ReadDecimalField("-"), 0);
    EXPECT_EQ(ReadDecimalField("2.5"), 0);
    EXPECT_EQ(ReadDecimalField("300"), 300);
}

// Leading spaces and a sign are accepted, and hex may start with $, x or 0x. Trailing spaces, a
// leading tab, a signed hex number and anything beyond 32 signed bits give 0, so 0x80000000 is 0
// and does not wrap to a negative number.
TEST(NumericField, WholeNumberFieldReadsDecimalOrHexWithin32Bits)
{
    const std::pair<const char*, double> cases[] = {
        { "100", 100 }, { "  -20", -20 }, { "+7", 7 }, { "$1F", 31 }, { "x10", 16 }, { "X10", 16 },
        { "0x10", 16 }, { "0XfF", 255 }, { "2147483647", 2147483647 }, { "-2147483648", -2147483648.0 },
        { "2147483648", 0 }, { "0x80000000", 0 }, { "12,5", 0 }, { "", 0 }, { "-", 0 }, { "$", 0 },
        { "12 ", 0 }, { "1e2", 0 }, { "-$10", 0 }, { "99999999999999999999", 0 }, { "\t5", 0 },
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ReadWholeNumberField(text), value);
    }
}

TEST(NumericField, SteppingWritesBackRoundedHalfAwayFromZero)
{
    SeparatorGuard comma(',');
    // 1,5 plus 1 is 2,5, a tie that goes up to 3; the next line mirrors it, with -2,5 going to -3.
    EXPECT_EQ(StepNumericField(NumericKind::Decimal, "1,5", 1), "3");
    EXPECT_EQ(StepNumericField(NumericKind::Decimal, "-1,5", -1), "-3");
    // A small negative value rounds to a plain "0" without a minus sign.
    EXPECT_EQ(StepNumericField(NumericKind::Decimal, "-0,4", 0), "0");
    EXPECT_EQ(StepNumericField(NumericKind::Decimal, "", 10), "10");
    EXPECT_EQ(StepNumericField(NumericKind::Decimal, "300", -10), "290");
    // At this size neighbouring doubles lie thousands apart, so adding 1 changes nothing, and the
    // text keeps its exponent form.
    EXPECT_EQ(StepNumericField(NumericKind::Decimal, "1E20", 1), "1E20");
    // A whole-number field cannot read "12,5", so the step starts at 0 and gives 10.
    EXPECT_EQ(StepNumericField(NumericKind::WholeNumber, "12,5", 10), "10");
    EXPECT_EQ(StepNumericField(NumericKind::WholeNumber, "100", -10), "90");
}

// The whole-number field writes the exact sum, with no limits: past the
// 32-bit range the text then reads back as 0, and the next step starts there.
TEST(NumericField, WholeNumberSteppingPastThe32BitRangeWritesTheExactSum)
{
    const struct {
        const char* text;
        double step;
        const char* written;
        // What the written text is worth when read again: 2147483647 still fits, while one more
        // would already read as 0.
        double readBack;
    } cases[] = {
        { "2147483640", 10, "2147483650", 0 },
        { "2147483647", 10, "2147483657", 0 },
        { "-2147483648", -10, "-2147483658", 0 },
        { "0x7FFFFFFF", 10, "2147483657", 0 },
        { "2147483637", 10, "2147483647", 2147483647 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Hex input comes back in decimal: 0x7FFFFFFF is 2147483647, and a step of 10 writes
        // 2147483657.
        const std::string written = StepNumericField(NumericKind::WholeNumber, c.text, c.step);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(ReadWholeNumberField(written), c.readBack);
    }
    // The text from the step before is out of range and reads as 0, so the result is 10 and not
    // 2147483667.
    EXPECT_EQ(StepNumericField(NumericKind::WholeNumber, "2147483657", 10), "10");
}

TEST(NumericField, KeyFilter)
{
    SeparatorGuard comma(',');
    // Backspace arrives as a key too, and must pass or the user could not delete anything.
    for (char key : { '0', '9', '+', '-', '\b' }) {
        EXPECT_TRUE(AcceptsKey(NumericKind::Decimal, "", key));
        EXPECT_TRUE(AcceptsKey(NumericKind::WholeNumber, "", key));
    }
    EXPECT_TRUE(AcceptsKey(NumericKind::Decimal, "12", ','));
    // One separator is allowed per number, so the text already in the field decides whether the
    // key passes.
    EXPECT_FALSE(AcceptsKey(NumericKind::Decimal, "1,2", ','));
    EXPECT_FALSE(AcceptsKey(NumericKind::Decimal, "12", '.'));
    EXPECT_TRUE(AcceptsKey(NumericKind::Decimal, "12", 'e'));
    // The exponent sign counts as the same in either case: a capital E in the text blocks a small
    // e.
    EXPECT_FALSE(AcceptsKey(NumericKind::Decimal, "1E2", 'e'));
    EXPECT_FALSE(AcceptsKey(NumericKind::WholeNumber, "12", ','));
    EXPECT_FALSE(AcceptsKey(NumericKind::WholeNumber, "12", 'E'));
    EXPECT_FALSE(AcceptsKey(NumericKind::Decimal, "12", 'a'));
}

}
