#include "core/files/LogLine.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ostrel;

namespace {

// Each line is written, then read back by every reader of the format: the
// strict parser, the readers of a line's start and of a usual line, and the
// loader's two fields.
TEST(LogLine, WrittenLinesReadBackByEveryReader)
{
    struct Case {
        std::int32_t x;
        std::int32_t y;
        base::TimeOfDayValue time;
        std::int32_t number;
        std::string line;
        std::string firstField;
        std::string secondField;
    };
    std::vector<Case> const cases {
        { 12, 345, { 14, 5, 9, 0 }, 4, "12  345    14: 5: 9   4", "12 ", " 345" },
        { -12, -34, { 0, 0, 0, 0 }, 1, "-12  -34    0: 0: 0   1", "-12", " -34" },
        { 0, 0, { 23, 59, 59, 999 }, 0, "0  0    23: 59: 59   0", "0  ", " 0  " },
        { 2147483647, -2147483647, { 9, 10, 0, 0 }, 2147483647, "2147483647  -2147483647    9: 10: 0   2147483647", "214", " -21" },
        { 1024, 7, { 12, 0, 30, 0 }, 4608000, "1024  7    12: 0: 30   4608000", "102", " 7  " },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        std::string const line = files::LogLine(c.x, c.y, c.time, c.number);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(files::FirstField(line), c.firstField);
        EXPECT_EQ(files::SecondField(line), c.secondField);

        auto const reading = files::ParseLogLine(line);
        ASSERT_TRUE(reading.has_value());
        EXPECT_EQ(reading->x, c.x);
        EXPECT_EQ(reading->y, c.y);
        EXPECT_EQ(reading->timeOfDay, c.time.hour * 3600 + c.time.minute * 60 + c.time.second);
        EXPECT_EQ(reading->number, c.number);

        // The line's start, in bytes that go on, read without a bound.
        std::string const padded = line + "\r\n" + std::string(files::kLongestLogLineLook, '\0');
        files::Reading start;
        EXPECT_EQ(files::ReadLogLine<files::Bounds::Unchecked>(padded.data(), padded.data() + padded.size(), start), padded.data() + line.size());
        EXPECT_EQ(start.timeOfDay, reading->timeOfDay);
        EXPECT_EQ(start.number, reading->number);

        // As a usual line with its CR LF, its numbers as they stand.
        files::UsualLine usual;
        char const* const end = padded.data() + line.size() + 2;
        bool const usualX = c.x >= -999'999'999 && c.x <= 999'999'999;
        bool const usualY = c.y >= -999'999'999 && c.y <= 999'999'999;
        char const* const next = files::ReadUsualLine(padded.data(), end, usual);
        if (!usualX || !usualY) {
            EXPECT_EQ(next, nullptr) << "more than nine digits go the long way";
            continue;
        }
        ASSERT_EQ(next, end);
        EXPECT_EQ(std::string(usual.x, usual.xLength), std::to_string(c.x));
        EXPECT_EQ(std::string(usual.y, usual.yLength), std::to_string(c.y));
        EXPECT_EQ(std::string(usual.number, usual.numberLength), std::to_string(c.number));
        EXPECT_EQ(usual.hour * 3600 + usual.minute * 60 + usual.second, static_cast<unsigned>(reading->timeOfDay));
    }
}

// Lines the packet handler never writes: the strict parser refuses them,
// and the usual-line reader leaves to it those it takes with leading zeros.
TEST(LogLine, ReadersRefuseWhatIsNoLogLine)
{
    struct Case {
        std::string line;
        bool parsed;
        bool usual;
    };
    std::vector<Case> const cases {
        { "12  345    14: 5: 9   4", true, true },
        { "012  345    14: 5: 9   4", true, false },
        { "12  345    14: 05: 9   4", true, true },
        { "12  345    14: 5: 9   04", true, false },
        { "-0  345    14: 5: 9   4", true, false },
        { "12  345    24: 5: 9   4", false, false },
        { "12  345    14: 60: 9   4", false, false },
        { "12  345    14: 5: 60   4", false, false },
        { "12  345    14: 5: 9   ", false, false },
        { "12 345    14: 5: 9   4", false, false },
        { "12  345   14: 5: 9   4", false, false },
        { "12  345    14:5: 9   4", false, false },
        { "12  345    14: 5: 9   4 ", false, false },
        { "12  345    14: 5: 9   1234567890123456789", false, false },
        { "2147483648  345    14: 5: 9   4", false, false },
        { "12  345    14: 5: 9", false, false },
        { "", false, false },
        { "Maaling 12. december", false, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(files::ParseLogLine(c.line).has_value(), c.parsed);
        std::string const bytes = c.line + "\r\n" + std::string(files::kLongestLogLineLook, '\0');
        files::UsualLine usual;
        EXPECT_EQ(files::ReadUsualLine(bytes.data(), bytes.data() + c.line.size() + 2, usual) != nullptr, c.usual);
    }
    // Without its CR LF a line is no usual line.
    std::string const lf = std::string("12  345    14: 5: 9   4\n") + std::string(8, '\0');
    files::UsualLine usual;
    EXPECT_EQ(files::ReadUsualLine(lf.data(), lf.data() + 24, usual), nullptr);
}

}
