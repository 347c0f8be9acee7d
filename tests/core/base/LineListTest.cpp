/*
 * Checks how TextBlockList divides one stored text into lines at CR LF and how appending extends
 * it. Text goes in through Append or Replace, and the tests compare the lines read back by index
 * with the raw text. What the stored text ends with decides where Append puts its break, so the
 * tests set that ending up first.
 */
#include "core/base/LineList.h"

#include <gtest/gtest.h>

using ostrel::base::TextBlockList;

namespace {

std::vector<std::string> Lines(const TextBlockList& list)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < list.Count(); ++i)
        lines.push_back(list.Line(i));
    return lines;
}

TEST(TextBlockList, AppendedLinesEndWithCrLf)
{
    TextBlockList list;
    EXPECT_EQ(list.Count(), 0u);
    list.Append("123  456    14: 7: 9   1");
    list.Append("121  460    14: 7: 10   2");
    EXPECT_EQ(list.Text(), "123  456    14: 7: 9   1\r\n121  460    14: 7: 10   2\r\n");
    // 24 and 25 characters, each with a two-byte break: 26 + 27.
    EXPECT_EQ(list.Text().size(), 53u);
    EXPECT_EQ(Lines(list), (std::vector<std::string> { "123  456    14: 7: 9   1", "121  460    14: 7: 10   2" }));
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Text(), "");
}

TEST(TextBlockList, CountsWholeLinesBetweenBreaks)
{
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        { "", {} },
        { "a", { "a" } },
        { "a\r\n", { "a" } },
        { "\r\n", { "" } },
        { "a\r\n\r\n", { "a", "" } },
        { "a\r\nb", { "a", "b" } },
        { "a\rb\nc\r\n", { "a\rb\nc" } }, // only CR LF breaks a line
        { "a very long line that no view would show on one row\r\n", { "a very long line that no view would show on one row" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TextBlockList list;
        list.Replace(c.text);
        EXPECT_EQ(Lines(list), c.lines);
        // Replace keeps the text byte for byte; a missing final break is not added.
        EXPECT_EQ(list.Text(), c.text);
    }
}

TEST(TextBlockList, AppendingToATextWithoutFinalBreakPutsTheBreakFirst)
{
    TextBlockList list;
    list.Replace("a\r\nb");
    list.Append("c");
    // The break went in front of "c", so the text still has no final break, and the next append
    // again has to put one first.
    EXPECT_EQ(list.Text(), "a\r\nb\r\nc");
    list.Append("d");
    EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd");
    EXPECT_EQ(Lines(list), (std::vector<std::string> { "a", "b", "c", "d" }));

    // A CR left at the end pairs with the break that follows it.
    list.Replace("x\r");
    list.Append("y");
    EXPECT_EQ(list.Text(), "x\r\r\ny");
    EXPECT_EQ(Lines(list), (std::vector<std::string> { "x\r", "y" }));
    list.Replace("x\r");
    // The appended LF must not pair with the stored CR: the break goes between them, giving
    // "x\r\r\n\ny".
    list.Append("\ny");
    EXPECT_EQ(Lines(list), (std::vector<std::string> { "x\r", "\ny" }));
}

TEST(TextBlockList, IndexStaysRightOverManyAppends)
{
    TextBlockList list;
    // The numbers grow from one digit to four, so line starts are not evenly spaced and a wrong
    // offset shows in the later lines.
    for (int i = 0; i < 10000; ++i)
        list.Append(std::to_string(i));
    ASSERT_EQ(list.Count(), 10000u);
    EXPECT_EQ(list.Line(0), "0");
    EXPECT_EQ(list.Line(5000), "5000");
    EXPECT_EQ(list.Line(9999), "9999");
}

}
