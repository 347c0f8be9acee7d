/*
 * Pins down how number fields are read, stepped and filtered key by key, for decimals and for
 * whole numbers. Text that cannot be read counts as 0, and stepping starts from that 0 as well.
 * Tests that depend on the decimal separator first ask for a comma through SeparatorGuard.
 */
#include "app/NumericField.h"
#include "support/SeparatorGuard.h"

#include <gtest/gtest.h>

using namespace ostrel::app;
using ostrel::testing::SeparatorGuard;

namespace {

TEST(NumericField, DecimalFieldReadsAsTypedOrZero)
{
    SeparatorGuard comma(',');
    EXPECT_EQ(ReadDecimalField("2,5"), 2.5);
    EXPECT_EQ(ReadDecimalField("1,5"), 1.5);
    EXPECT_EQ(ReadDecimalField(""), 0);
    EXPECT_EQ(ReadDecimalField("-"), 0);
    // With a comma as separator the point spoils the whole text; the 2 in front of it is not kept.
    EXPECT_EQ(ReadDecimalField("2.5"), 0);
    EXPECT_EQ(ReadDecimalField("300"), 300);
}

TEST(NumericField, WholeNumberFieldReadsDecimalOrHexWithin32Bits)
{
    // $, x or 0x starts a hex number, so $1F is 1 * 16 + 15 = 31. Leading spaces are skipped, but
    // a trailing space, a leading tab or a sign before $ gives 0. So does 0x80000000: it is
    // 2147483648, one above the highest value, and does not wrap to a negative number.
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
    // 1,5 + 1 = 2,5 goes up to 3, and -1,5 - 1 = -2,5 goes down to -3. The -0,4 below comes out as
    // 0 without a minus sign.
    EXPECT_EQ(StepNumericField(NumericKind::Decimal, "1,5", 1), "3");
    EXPECT_EQ(StepNumericField(NumericKind::Decimal, "-1,5", -1), "-3");
    EXPECT_EQ(StepNumericField(NumericKind::Decimal, "-0,4", 0), "0");
    EXPECT_EQ(StepNumericField(NumericKind::Decimal, "", 10), "10");
    EXPECT_EQ(StepNumericField(NumericKind::Decimal, "300", -10), "290");
    // A double of this size cannot hold a step of 1, so the value stays the same.
    EXPECT_EQ(StepNumericField(NumericKind::Decimal, "1E20", 1), "1E20");
    EXPECT_EQ(StepNumericField(NumericKind::WholeNumber, "12,5", 10), "10");
    EXPECT_EQ(StepNumericField(NumericKind::WholeNumber, "100", -10), "90");
    // The sum would pass the 32-bit limit, so it stops at the highest value.
    EXPECT_EQ(StepNumericField(NumericKind::WholeNumber, "2147483640", 10), "2147483647");
}

TEST(NumericField, KeyFilter)
{
    SeparatorGuard comma(',');
    for (char key : { '0', '9', '+', '-', '\b' }) {
        EXPECT_TRUE(AcceptsKey(NumericKind::Decimal, "", key));
        EXPECT_TRUE(AcceptsKey(NumericKind::WholeNumber, "", key));
    }
    EXPECT_TRUE(AcceptsKey(NumericKind::Decimal, "12", ','));
    // The filter looks at the text already in the field: a second separator is refused, and so is
    // a second exponent, even in the other letter case.
    EXPECT_FALSE(AcceptsKey(NumericKind::Decimal, "1,2", ','));
    EXPECT_FALSE(AcceptsKey(NumericKind::Decimal, "12", '.'));
    EXPECT_TRUE(AcceptsKey(NumericKind::Decimal, "12", 'e'));
    EXPECT_FALSE(AcceptsKey(NumericKind::Decimal, "1E2", 'e'));
    EXPECT_FALSE(AcceptsKey(NumericKind::WholeNumber, "12", ','));
    EXPECT_FALSE(AcceptsKey(NumericKind::WholeNumber, "12", 'E'));
    EXPECT_FALSE(AcceptsKey(NumericKind::Decimal, "12", 'a'));
}

}
