/*
 * Checks that text is cut into lines at CR LF, and what becomes of a last piece without a break.
 * The same table drives SplitTextLines, CountTextLines and LineSplitter, so splitting, counting
 * and stepping must agree. By default the last piece counts as a line; with LastPiece::Cut it is
 * held back and stays in Rest.
 */
#include "core/base/TextLines.h"

#include <gtest/gtest.h>

using ostrel::base::CountTextLines;
using ostrel::base::LastPiece;
using ostrel::base::LineSplitter;
using ostrel::base::SplitTextLines;

namespace {

using Lines = std::vector<std::string_view>;

TEST(TextLines, SplitsAtCrLfOnly)
{
    struct Case {
        std::string_view text;
        Lines lines; // the piece after the last break counts
        Lines cut;   // only lines a break ends count
        std::string_view rest;
    };
    using namespace std::string_view_literals;
    // A lone CR or LF belongs to its line: in "a\r\r\nb\r" only the second CR pairs with the LF.
    // The sv suffix keeps texts with a NUL whole, as a plain literal would end at the first one.
    const Case cases[] = {
        { "", {}, {}, "" },
        { "a", { "a" }, {}, "a" },
        { "a\r\n", { "a" }, { "a" }, "" },
        { "\r\n", { "" }, { "" }, "" },
        { "\r\n\r\n", { "", "" }, { "", "" }, "" },
        { "a\r\n\r\n", { "a", "" }, { "a", "" }, "" },
        { "a\r\nb", { "a", "b" }, { "a" }, "b" },
        { "a\rb\nc\r\n", { "a\rb\nc" }, { "a\rb\nc" }, "" },
        { "a\n\rb", { "a\n\rb" }, {}, "a\n\rb" },
        { "a\r\r\nb\r", { "a\r", "b\r" }, { "a\r" }, "b\r" },
        { "a\r\n\nb", { "a", "\nb" }, { "a" }, "\nb" },
        { "x\0y\r\n\0"sv, { "x\0y"sv, "\0"sv }, { "x\0y"sv }, "\0"sv },
        { "123  456    14: 7: 9   1\r\n121  460    14: 7: 10   2\r\n",
            { "123  456    14: 7: 9   1", "121  460    14: 7: 10   2" },
            { "123  456    14: 7: 9   1", "121  460    14: 7: 10   2" }, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(SplitTextLines(c.text), c.lines);
        EXPECT_EQ(CountTextLines(c.text), c.lines.size());
        EXPECT_EQ(SplitTextLines(c.text, LastPiece::Cut), c.cut);
        EXPECT_EQ(CountTextLines(c.text, LastPiece::Cut), c.cut.size());

        LineSplitter lines(c.text, LastPiece::Cut);
        // Rest is compared only after Next has run out, when just the unfinished piece remains.
        while (lines.Next()) { }
        EXPECT_EQ(lines.Rest(), c.rest);
    }
}

TEST(TextLines, LinesAreViewsIntoTheText)
{
    const std::string_view text = "ab\r\ncd\r\ne";
    LineSplitter lines(text);
    const auto first = lines.Next();
    ASSERT_TRUE(first);
    // Comparing addresses, not contents, shows that nothing was copied. Each two-letter line and
    // its break take four bytes, so the lines start at 0, 4 and 8.
    EXPECT_EQ(first->data(), text.data());
    EXPECT_EQ(lines.Rest(), "cd\r\ne");
    const auto second = lines.Next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->data(), text.data() + 4);
    const auto last = lines.Next();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->data(), text.data() + 8);
    EXPECT_EQ(lines.Rest(), "");
    // Asked twice, because the end must stay the end and not turn into an empty line.
    EXPECT_FALSE(lines.Next());
    EXPECT_FALSE(lines.Next());
}

}
