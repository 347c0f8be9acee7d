// The companion command's parts: reading and dating measurement files,
// export, summary, check, the trend drawing and watching for alarms.
#include "vibtool/cli/Options.h"
#include "vibtool/commands/BadLines.h"
#include "vibtool/commands/Check.h"
#include "vibtool/commands/Export.h"
#include "vibtool/commands/Summary.h"
#include "vibtool/commands/Trend.h"
#include "vibtool/commands/Watch.h"
#include "vibtool/dating/Inputs.h"
#include "vibtool/dating/Walk.h"
#include "vibtool/io/FileFollower.h"
#include "vibtool/io/LineReader.h"
#include "vibtool/io/Output.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

using namespace ostrel::vibtool;
using ostrel::testing::TempDir;

namespace {

// Writes the layout ParseLogLine takes: two spaces between the values, four before the hour, a
// colon and one space inside the time, three before the number, and no padding zeros. The line has
// no break, so callers can end it in CR LF, LF or CR, or cut it off.
std::string LogLine(int x, int y, int h, int m, int s, long number)
{
    return std::to_string(x) + "  " + std::to_string(y) + "    " + std::to_string(h) + ": " + std::to_string(m) + ": " + std::to_string(s)
        + "   " + std::to_string(number);
}

// Replaces what the file held. The unnamed stream is gone at the end of the statement, so the
// bytes are written out before the next step reads or dates the file.
void WriteFile(std::string const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sets a file's modification time to a local date and time.
void SetModified(std::string const& path, int year, int month, int day, int hour, int minute, int second)
{
    // Call this after the file's last write, which would set the time anew. The fields are read in
    // the test's own time zone, so the wall clock time given is the one the dating code sees.
    std::tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Leaves it to mktime to find out whether summer time holds on that day.
    local.tm_isdst = -1;
    std::time_t const time = std::mktime(&local);
    // The first entry is the access time, the second the modification time.
    struct timespec const times[2] = { { time, 0 }, { time, 0 } };
    // A fatal assertion here leaves this helper alone; the calling test goes on with the failure
    // recorded.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Reads from the start, wherever writing left the offset, and stops at the end of the file or at
// an error, returning what it has by then.
std::string ReadAll(int fd)
{
    std::string out;
    ::lseek(fd, 0, SEEK_SET);
    char block[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, block, sizeof block)) > 0)
        out.append(block, static_cast<std::size_t>(got));
    return out;
}

// Runs a walker's output into a string through a temporary file.
std::string Exported(std::vector<InputFile> const& files, char separator, BadLineReport& bad)
{
    // mkstemp puts the real name in place of the X's, so the name must be a writable array.
    char name[] = "/tmp/ostrel-export-XXXXXX";
    int const fd = ::mkstemp(name);
    {
        // The inner scope ends the exporter and the output before the file is read back. The
        // descriptor must outlast them, since ReadAll uses it and this function closes it.
        Output out(fd);
        CsvExport exporter(out, separator, bad);
        std::vector<InputError> errors;
        EXPECT_TRUE(WalkReadings(files, exporter, errors));
    }
    std::string text = ReadAll(fd);
    ::close(fd);
    ::unlink(name);
    return text;
}

}

TEST(VibtoolLogLine, ReadsTheRecordersLinesAndNothingElse)
{
    struct Case {
        std::string line;
        std::optional<Reading> reading;
    };
    // Time is kept as seconds of the day: 14: 5: 9 is 50400 + 300 + 9 = 50709. Spaces must match
    // exactly, x and y must fit 32 bits signed, and a number of 18 digits is taken while one of 19
    // is refused. The line with the NUL gives its length, 24, because the string would otherwise
    // stop at the NUL and be a valid line.
    std::vector<Case> const cases {
        { "12  345    14: 5: 9   4", Reading { 12, 345, 14 * 3600 + 5 * 60 + 9, 4 } },
        { "-12  -34    0: 0: 0   1", Reading { -12, -34, 0, 1 } },
        { "123  456    23: 59: 59   4608000", Reading { 123, 456, 86399, 4608000 } },
        { "", std::nullopt },
        { "hello", std::nullopt },
        { "12 345    14: 5: 9   4", std::nullopt },
        { "12  345    24: 0: 0   4", std::nullopt },
        { "12  345    14: 60: 0   4", std::nullopt },
        { "12  345    14: 5: 9   4 ", std::nullopt },
        { "12  345    14: 5: 9   ", std::nullopt },
        { "12  345    14: 5:", std::nullopt },
        { "99999999999  1    1: 2: 3   1", std::nullopt },
        { std::string("12  345    14: 5: 9   4\0", 24), std::nullopt },
        { "2147483647  -2147483648    9: 0: 0   999999999999999999", Reading { INT32_MAX, INT32_MIN, 9 * 3600, 999999999999999999 } },
        { "2147483648  1    1: 2: 3   1", std::nullopt },
        { "1  -2147483649    1: 2: 3   1", std::nullopt },
        { "1  1    1: 2: 3   1000000000000000000", std::nullopt },
        { "1  1    123: 2: 3   1", std::nullopt },
        { "-  1    1: 2: 3   1", std::nullopt },
        { "1  1     1: 2: 3   1", std::nullopt },
    };
    for (auto const& c : cases) {
        auto const reading = ParseLogLine(c.line);
        // Stops the test when the two disagree, so that the fields below are read from a reading
        // on both sides.
        ASSERT_EQ(reading.has_value(), c.reading.has_value()) << c.line;
        if (reading) {
            EXPECT_EQ(reading->x, c.reading->x) << c.line;
            EXPECT_EQ(reading->y, c.reading->y) << c.line;
            EXPECT_EQ(reading->timeOfDay, c.reading->timeOfDay) << c.line;
            EXPECT_EQ(reading->number, c.reading->number) << c.line;
        }
    }
}

TEST(VibtoolDates, NewDayOnlyWhenTheTimeOfDayStepsBackMoreThanAnHour)
{
    struct Case {
        std::int32_t previous;
        std::int32_t next;
        bool newDay;
        bool back;
    };
    // A step back of exactly one hour, 10800 to 7200, still counts as a clock set back; 23:00 to
    // 01:00 is 79200 seconds back and starts a day. Equal times and steps forward are neither.
    std::vector<Case> const cases {
        { 86399, 0, true, false },           // midnight
        { 82800, 3600, true, false },        // 23:00 to 01:00, a quiet night
        { 3 * 3600, 2 * 3600, false, true }, // summer time ends
        { 50700, 50580, false, true },       // 14:05 to 14:03
        { 50700, 50700, false, false },
        { 50700, 50701, false, false },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(IsNewDay(c.previous, c.next), c.newDay) << c.previous << " " << c.next;
        EXPECT_EQ(GoesBack(c.previous, c.next), c.back) << c.previous << " " << c.next;
    }
}

TEST(VibtoolDates, CivilDatesRoundTripAndBadDatesAreRefused)
{
    // Days count from 1970-01-01 as day 0, so the first and last values are 0000-01-01 and
    // 9999-12-31, the ends of what four-digit years can hold. An empty result compares unequal to
    // a day, so a refused date fails here too.
    for (std::int64_t day : { -719528LL, -1LL, 0LL, 20434LL, 2932896LL })
        EXPECT_EQ(ParseDate(FormatDate(day)), day);
    // 2024 is a leap year, so this day must come through as itself and not as 1 March.
    EXPECT_EQ(FormatDate(DaysFromCivil(2024, 2, 29)), "2024-02-29");
    // The form is strict as well as the calendar: a one-digit month, a two-digit year and slashes
    // are refused like 30 February and month 13.
    for (std::string text : { "2026-02-30", "2026-13-01", "2026-1-01", "26-01-01", "2026/01/01", "" })
        EXPECT_FALSE(ParseDate(text)) << text;
}

TEST(VibtoolDates, FirstDayWalksBackFromTheMomentTheFileWasWritten)
{
    std::int64_t const day = DaysFromCivil(2026, 12, 12);
    struct Case {
        Moment reference;
        std::int32_t lastTime;
        std::int64_t newDays;
        std::int64_t firstDay;
    };
    // The last reading is put on the day that brings it close to the reference, then newDays
    // midnights are taken off. 23:59:59 on the reference's own day would lie 86397 seconds after
    // 00:00:02, so it belongs to the day before; 00:00:10 would lie 86360 seconds before 23:59:30,
    // so it belongs to the day after.
    std::vector<Case> const cases {
        // Hourly file at 14:00:01, last reading 14:00:01.
        { MomentOf(day, 50401), 50401, 0, day },
        // Saved at 00:00:02 right after a reading at 23:59:59.
        { MomentOf(day, 2), 86399, 0, day - 1 },
        // The file crosses midnight once, last reading 00:00:05.
        { MomentOf(day, 5), 5, 1, day - 1 },
        // Two midnights.
        { MomentOf(day, 7200), 3600, 2, day - 2 },
        // Written at 23:59:30 by a clock 40 s behind the instrument's: the
        // last reading, 00:00:10, was taken the next day.
        { MomentOf(day, 86370), 10, 0, day + 1 },
    };
    for (auto const& c : cases) {
        FileScan scan;
        scan.readings = 10;
        scan.lastTime = c.lastTime;
        scan.newDays = c.newDays;
        EXPECT_EQ(FirstDayFromReference(c.reference, scan), c.firstDay) << c.reference;
    }
    // A recovered file's name tells the moment, whatever its modification time.
    EXPECT_EQ(ReferenceMoment("/x/V_gendannet_2026-12-12_14-03-07.vib", 0), MomentOf(day, 14 * 3600 + 3 * 60 + 7));
    // A counter after the time leaves the moment as it is. In the next case hour 25 is no time, so
    // the name is passed over and the modification time, 0, is used as local time.
    EXPECT_EQ(ReferenceMoment("V_gendannet_2026-12-12_14-03-07_2.vib", 0), MomentOf(day, 14 * 3600 + 3 * 60 + 7));
    EXPECT_EQ(ReferenceMoment("V_gendannet_2026-12-12_25-03-07.vib", 0), LocalMoment(0));
}

TEST(VibtoolLineReader, SplitsAtEveryKindOfBreakWithFlatMemory)
{
    struct Case {
        std::string bytes;
        std::vector<std::pair<std::string, LineEnd>> lines;
    };
    // A break ends a line and does not start another, so text with a final break gives no empty
    // line after it. LF followed by CR is two breaks, with an empty line between them.
    std::vector<Case> const cases {
        { "", {} },
        { "a\r\nb\r\n", { { "a", LineEnd::CrLf }, { "b", LineEnd::CrLf } } },
        { "a\nb\n", { { "a", LineEnd::Lf }, { "b", LineEnd::Lf } } },
        { "a\rb\r", { { "a", LineEnd::Cr }, { "b", LineEnd::Cr } } },
        { "a\n\rb", { { "a", LineEnd::Lf }, { "", LineEnd::Cr }, { "b", LineEnd::None } } },
        { "\r\n\r\n", { { "", LineEnd::CrLf }, { "", LineEnd::CrLf } } },
    };
    for (auto const& c : cases) {
        LineReader reader(c.bytes, LineReader::InMemory {});
        Line line;
        std::vector<std::pair<std::string, LineEnd>> seen;
        while (reader.Next(line))
            seen.emplace_back(std::string(line.text), line.end);
        EXPECT_EQ(seen, c.lines);
    }

    // From a file: a CR LF split across two blocks, and a line of 3 MB.
    TempDir dir;
    std::string const path = dir.File("big.vib");
    // The first line is 1,048,573 bytes of x. The CR after it is followed by another CR and so
    // ends the line alone; the second CR and the LF end an empty line.
    std::string bytes(1 << 20, 'x');
    bytes[(1 << 20) - 3] = '\r';
    bytes[(1 << 20) - 2] = '\r';
    bytes[(1 << 20) - 1] = '\n'; // first block: ... CR, CR | LF
    bytes += std::string(3'000'000, 'y') + "\r\nlast";
    WriteFile(path, bytes);
    LineReader reader(path);
    Line line;
    std::vector<std::pair<std::size_t, LineEnd>> seen;
    // A line longer than kLongestLine is given at that length with cut set, while its break is
    // still found, so the lines after it keep their places.
    std::vector<bool> cut;
    while (reader.Next(line)) {
        seen.emplace_back(line.text.size(), line.end);
        cut.push_back(line.cut);
    }
    EXPECT_FALSE(reader.Error());
    // The 3,000,000 bytes of y come out at kLongestLine too, and the last line, which has no
    // break, is given with LineEnd::None.
    std::vector<std::pair<std::size_t, LineEnd>> const expected { { kLongestLine, LineEnd::Cr }, { 0, LineEnd::CrLf },
        { kLongestLine, LineEnd::CrLf }, { 4, LineEnd::None } };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(cut, (std::vector<bool> { true, false, true, false }));
}

// Lines read with their readings, over blocks that cut readings, line
// breaks and numbers anywhere: the same lines, breaks and readings as
// reading each line and then parsing it.
TEST(VibtoolLineReader, ReadsReadingsAsLineByLineParsingDoes)
{
    // Among the kinds, a 7 appended to the number 6 makes 67 and stays a reading; a cut time, a
    // trailing space and an empty line are none; CR CR LF gives a reading and then an empty line.
    std::vector<std::string> const kinds { LogLine(480, 520, 14, 5, 9, 1) + "\r\n", LogLine(-7, 2147483647, 0, 0, 0, 123456789012) + "\r\n",
        LogLine(1, 2, 3, 4, 5, 6) + "\n", LogLine(1, 2, 3, 4, 5, 6) + "\r", LogLine(1, 2, 3, 4, 5, 6) + "7\r\n", "1  2    3: 4\r\n",
        "1  2    3: 4: 5   6 \r\n", "\r\n", LogLine(12, 345, 23, 59, 59, 4608000) + "\r\r\n" };
    std::string bytes;
    // The i / 3 shifts the order with every third line, so neighbours differ from round to round
    // and block edges fall on many kinds: i = 0 to 3 take kinds 0, 7, 5 and 4.
    for (std::size_t i = 0; bytes.size() < (3u << 20); ++i)
        bytes += kinds[(i * 7 + i / 3) % kinds.size()];
    // The file ends in a reading without a break, which must still be given as one.
    bytes += LogLine(1, 2, 3, 4, 5, 6);
    TempDir dir;
    std::string const path = dir.File("mixed.vib");
    WriteFile(path, bytes);

    // Two readers go through the same file in step: one gives lines that are parsed here, the
    // other parses as it reads.
    LineReader plain(path);
    LineReader parsed(path);
    Line expected;
    Line line;
    Reading reading;
    std::uint64_t readings = 0;
    while (plain.Next(expected)) {
        auto const got = parsed.NextParsed(line, reading);
        // Fatal assertions, as one line out of step would make the following ones differ too.
        ASSERT_NE(got, LineReader::Got::Nothing) << "line " << expected.number;
        ASSERT_EQ(line.text, expected.text) << "line " << expected.number;
        ASSERT_EQ(line.end, expected.end) << "line " << expected.number;
        ASSERT_EQ(line.number, expected.number);
        auto const wanted = ParseLogLine(expected.text);
        ASSERT_EQ(got == LineReader::Got::Reading, wanted.has_value()) << "line " << expected.number;
        if (wanted) {
            ++readings;
            ASSERT_EQ(reading.x, wanted->x) << "line " << expected.number;
            ASSERT_EQ(reading.y, wanted->y) << "line " << expected.number;
            ASSERT_EQ(reading.timeOfDay, wanted->timeOfDay) << "line " << expected.number;
            ASSERT_EQ(reading.number, wanted->number) << "line " << expected.number;
        }
    }
    // Both readers must end together; the parsing one may not add a line.
    EXPECT_EQ(parsed.NextParsed(line, reading), LineReader::Got::Nothing);
    // Guards against a run that passes because hardly a reading was compared.
    EXPECT_GT(readings, 50000u);
    EXPECT_FALSE(parsed.Error());
}

TEST(VibtoolExport, DatesReadingsAcrossMidnightAndOrdersAFoldersFiles)
{
    TempDir dir;
    // Written at 00:00:03 on the 12th: its readings began on the 11th.
    std::string const night = dir.File("V_0_0.vib");
    // 00:00:02 lies just before the time of writing, so it is of the 12th; the one midnight in the
    // file puts its first reading on the 11th.
    WriteFile(night, LogLine(1, 2, 23, 59, 58, 1) + "\r\n" + LogLine(3, 4, 0, 0, 2, 2) + "\r\n");
    SetModified(night, 2026, 12, 12, 0, 0, 3);
    // A recovered file: its name dates it, not its modification time.
    std::string const recovered = dir.File("V_gendannet_2026-12-12_09-30-00.vib");
    WriteFile(recovered, LogLine(-5, 700, 9, 29, 59, 1) + "\r\n" + LogLine(6, 7, 9, 30, 0, 2) + "\r\n");
    // A date in another year, which would show in the rows if the modification time were used.
    SetModified(recovered, 2027, 1, 1, 12, 0, 0);
    // An LF-only file with a cut last line, saved by hand on the 11th.
    std::string const byHand = dir.File("maaling.vib");
    WriteFile(byHand, LogLine(8, 9, 22, 0, 0, 1) + "\n" + "8  9    22: 0");
    SetModified(byHand, 2026, 12, 11, 22, 0, 5);

    // The files come out by the moment of their first reading, not by name: maaling.vib at 22:00
    // on the 11th, V_0_0.vib at 23:59:58, then the recovered one on the 12th.
    Inputs const inputs = CollectInputs({ dir.Path().string() }, std::nullopt);
    ASSERT_TRUE(inputs.errors.empty());
    BadLineReport bad;
    EXPECT_EQ(Exported(inputs.files, ';', bad),
        "date;time;number;X;Y\r\n"
        "2026-12-11;22:00:00;1;8;9\r\n"
        "2026-12-11;23:59:58;1;1;2\r\n"
        "2026-12-12;00:00:02;2;3;4\r\n"
        "2026-12-12;09:29:59;1;-5;700\r\n"
        "2026-12-12;09:30:00;2;6;7\r\n");
    // The cut line is counted; the LF break before it is not a fault for the export.
    EXPECT_EQ(bad.Count(), 1u);
    EXPECT_EQ(bad.Take(), byHand + ":2: not a reading: '8  9    22: 0'\n");

    // A date given is the day of each file's first reading.
    Inputs const given = CollectInputs({ night }, DaysFromCivil(2025, 3, 1));
    BadLineReport none;
    // The day given goes to the first reading, and the midnight between the two still moves the
    // second to 2 March.
    EXPECT_EQ(Exported(given.files, ',', none),
        "date,time,number,X,Y\r\n2025-03-01,23:59:58,1,1,2\r\n2025-03-02,00:00:02,2,3,4\r\n");

    // What cannot be read is named.
    Inputs const missing = CollectInputs({ dir.File("nothing.vib") }, std::nullopt);
    // Stops before errors[0] is read from an empty list.
    ASSERT_EQ(missing.errors.size(), 1u);
    EXPECT_EQ(missing.errors[0].path, dir.File("nothing.vib"));
    EXPECT_TRUE(missing.files.empty());
}

TEST(VibtoolExport, FindsTheFirstAndLastReadingAtAFilesEnds)
{
    std::string const a = LogLine(1, 2, 10, 0, 0, 1);
    std::string const b = LogLine(3, 4, 11, 30, 5, 2);
    // One byte over the longest line that is taken.
    std::string const longLine(kLongestLine + 1, '7');
    struct Case {
        std::string name;
        std::string bytes;
        // Whether the bytes are the whole file.
        bool whole;
        std::optional<std::int32_t> first;
        std::optional<std::int32_t> last;
    };
    // 36000 is 10:00:00 and 41405 is 11:30:05. For a part of a file, the first search takes the
    // bytes as the file's start and mistrusts their last line; the second takes them as its end
    // and mistrusts their first line, since "1  2" could be the tail of "11  2". So the same cut
    // gives one time and not the other.
    std::vector<Case> const cases {
        { "CR LF", a + "\r\n" + b + "\r\n", true, 36000, 41405 },
        { "LF alone, no final break", "heading\n" + a + "\n\n" + b, true, 36000, 41405 },
        { "a cut last line", a + "\r\n" + b + "\r\n1  2    11: 3", true, 36000, 41405 },
        { "no reading", "heading\r\n\r\n", true, std::nullopt, std::nullopt },
        // Part of a file: a line at the edge of the bytes may go on beyond.
        // Part of a file, its start or its end: a line at the edge within
        // the file may go on beyond.
        { "part, cut after a reading", "heading\r\n" + a, false, std::nullopt, 36000 },
        { "part, cut before a reading", a + "\r\n" + "heading", false, 36000, std::nullopt },
        { "too long to be a line", longLine + "\r\n" + a + "\r\n" + longLine, true, 36000, 36000 },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(FirstReadingTime(c.bytes, c.whole), c.first) << c.name;
        EXPECT_EQ(LastReadingTime(c.bytes, c.whole), c.last) << c.name;
    }
}

// export dates each file from its first and last readings, read from its
// ends, and checks that dating once the file is read through.
TEST(VibtoolExport, DatingFromTheEndsIsCheckedWhenTheFileIsRead)
{
    TempDir dir;
    struct Case {
        std::string name;
        std::string bytes;
        Dated dated;
        bool holds;
    };
    std::string big;
    for (int i = 0; i < 20000; ++i) {
        // Two readings a second from 23:00: the day turns at i = 7200, and the last, i = 19999,
        // falls at 01:46:39, so one step back shows between the ends.
        int const time = (23 * 3600 + i / 2) % kSecondsPerDay;
        big += LogLine(i % 9, i % 11, time / 3600, time / 60 % 60, time % 60, i + 1) + "\r\n";
    }
    std::string twoDays;
    // Two midnights, at the steps from 20 to 5 and from 15 to 1 o'clock, while the first and last
    // readings, 10:00 and 11:00, look like one morning.
    for (int hour : { 10, 20, 5, 15, 1, 11 })
        twoDays += LogLine(1, 2, hour, 0, 0, hour) + "\r\n";
    // In the third case the x's fill twice kEndBytes, so the start holds no reading to date from,
    // and the file comes back as Dated::Certainly.
    std::vector<Case> const cases {
        { "over midnight", LogLine(1, 2, 23, 59, 58, 1) + "\r\n" + LogLine(3, 4, 0, 0, 2, 2) + "\r\n", Dated::FromEnds, true },
        { "larger than both ends, over midnight", big, Dated::FromEnds, true },
        { "no reading at its start", std::string(kEndBytes * 2, 'x') + "\r\n" + big, Dated::Certainly, true },
        { "two midnights, its ends show one", twoDays, Dated::FromEnds, false },
    };
    for (auto const& c : cases) {
        std::string const path = dir.File(c.name + ".vib");
        WriteFile(path, c.bytes);
        SetModified(path, 2026, 12, 12, 12, 0, 0);
        Inputs const fromEnds = CollectInputs({ path }, std::nullopt, {}, Dating::FromEnds);
        // Without a dating argument the file is scanned whole; that result is the measure for the
        // one from the ends.
        Inputs const scanned = CollectInputs({ path }, std::nullopt);
        ASSERT_EQ(fromEnds.files.size(), 1u) << c.name;
        ASSERT_EQ(scanned.files.size(), 1u) << c.name;
        InputFile const& file = fromEnds.files[0];
        EXPECT_EQ(file.dated, c.dated) << c.name;
        // DatingHolds has to agree with the plain comparison of first days below: true where the
        // ends told enough, false for the two midnights.
        EXPECT_EQ(DatingHolds(file, scanned.files[0].scan), c.holds) << c.name;
        EXPECT_EQ(file.firstDay == scanned.files[0].firstDay, c.holds) << c.name;

        // Exported as dated from its ends, the file is found misdated.
        std::string text;
        // Output hands its finished blocks to this function; returning true tells it that the
        // block was taken.
        Output out([&](std::string&& block) {
            text += block;
            return true;
        });
        BadLineReport bad;
        std::vector<InputError> errors;
        std::string misdated;
        // The export still returns true for a misdated file and names it through the last
        // argument, so the caller can do it again.
        EXPECT_TRUE(ExportFiles(fromEnds.files, out, ',', bad, errors, {}, &misdated));
        EXPECT_EQ(misdated, c.holds ? "" : path) << c.name;
        // With a date given, the midnights do not matter.
        Inputs const given = CollectInputs({ path }, DaysFromCivil(2026, 1, 1), {}, Dating::FromEnds);
        // The first day is given, so nothing is left for a later check to overturn.
        EXPECT_EQ(given.files[0].dated, Dated::Certainly);
        EXPECT_EQ(given.files[0].firstDay, DaysFromCivil(2026, 1, 1));
    }
}

// Files whose rows fill many output blocks each, exported side by side:
// the rows come out in the files' order, as the reading-by-reading export
// writes them, with the bad lines of each file and a file that cannot be
// read named in its place.
TEST(VibtoolExport, FilesExportedSideBySideComeOutInOrder)
{
    TempDir dir;
    std::vector<InputFile> files;
    for (int f = 0; f < 3; ++f) {
        std::string bytes;
        for (int i = 0; i < 200000; ++i) {
            // Fifty readings a second: 200,000 fill 4000 seconds, so file f runs from 1 + f
            // o'clock for 1:06:40 and crosses no midnight.
            int const second = i / 50;
            bytes += LogLine(f * 10 + i % 7, i % 1000, 1 + f + second / 3600, second / 60 % 60, second % 60, i + 1) + "\r\n";
            // Hits i = 7, 50007, 100007 and 150007: four bad lines a file, which make the 12
            // counted below.
            if (i % 50000 == 7)
                bytes += "noise\r\n";
        }
        // Built by hand instead of through CollectInputs, so path, size and first day must be set
        // here.
        InputFile file;
        file.path = dir.File("f" + std::to_string(f) + ".vib");
        WriteFile(file.path, bytes);
        file.size = bytes.size();
        file.firstDay = DaysFromCivil(2026, 12, 10 + f);
        files.push_back(file);
        if (f == 0) {
            // A folder in the list stands for the file that cannot be read. Put second, it must
            // leave the rows of the files after it in place.
            InputFile folder;
            folder.path = dir.Path().string();
            files.push_back(folder);
        }
    }
    // Leaves out files[1], the folder, so the walk that gives the expected rows meets no error.
    std::vector<InputFile> readable { files[0], files[2], files[3] };
    BadLineReport expectedBad;
    std::string const expected = Exported(readable, ',', expectedBad);

    std::string text;
    Output out([&](std::string&& block) {
        text += block;
        return true;
    });
    BadLineReport bad;
    std::vector<InputError> errors;
    // False because of the folder; the other files are exported in full all the same.
    EXPECT_FALSE(ExportFiles(files, out, ',', bad, errors));
    EXPECT_TRUE(out.Flush());
    EXPECT_GT(text.size(), 15u << 20);
    // Compared as a plain condition, since a failed EXPECT_EQ would print many megabytes.
    EXPECT_TRUE(text == expected) << "the rows differ from the reading-by-reading export";
    EXPECT_EQ(bad.Count(), 12u);
    EXPECT_EQ(bad.Take(), expectedBad.Take());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].path, dir.Path().string());

    // A write that fails ends the export instead of waiting for it.
    int blocks = 0;
    // Takes two blocks and refuses the third. The count of 3 below shows that no block is offered
    // after the refusal.
    Output failing([&](std::string&&) { return ++blocks < 3; });
    BadLineReport ignored;
    std::vector<InputError> none;
    ExportFiles(readable, failing, ',', ignored, none);
    EXPECT_TRUE(failing.Failed());
    EXPECT_EQ(blocks, 3);
}

// Blocks cut anywhere (inside a row, between CR and LF, inside a line too
// long to read whole), turned into rows by several workers and dated
// across midnights that the block before had not shown: the same rows and
// bad lines as the reading-by-reading export.
TEST(VibtoolExport, BlocksCutAnywhereGiveTheSameRowsAsReadingLineByLine)
{
    TempDir dir;
    // Lines the recorder writes, and every other kind: numbers with leading
    // zeros or a minus zero (the row holds the number, not the digits), the
    // widest numbers, lines that are not readings, other breaks.
    std::vector<std::string> const odd { LogLine(7, 8, 1, 2, 3, 4) + "\n", LogLine(7, 8, 1, 2, 3, 4) + "\r", "007  -0    1: 2: 3   0004\r\n", "7  8    1: 2: 3   0009\r\n", "7  08    1: 2: 3   9\r\n", "7  -0    1: 2: 3   9\r\n",
        "-012  0    01: 02: 03   5\r\n", LogLine(2147483647, -2147483647, 23, 59, 59, 999999999999999999) + "\r\n",
        "1  2    3: 4: 5   1234567890123456789\r\n", "2147483648  1    3: 4: 5   6\r\n", "heading\r\n", "\r\n", "\r\r\n",
        LogLine(1, 2, 3, 4, 5, 6) + " \r\n", std::string(5000, '9') + "\r\n", std::string(kLongestLine, 'z') + "\r\n" };
    // Adds readings 7 seconds apart from first on, with a line from odd after i = 0, 41, 82 and so
    // on. Every 97th x is lowered by 900 to bring in negative values: i = 0 gives -500. number is
    // the caller's, so it runs on from call to call.
    auto const day = [&](int first, int count, std::string& bytes, int& number) {
        for (int i = 0; i < count; ++i) {
            // 20,000 readings cover 140,000 seconds, more than a day, so midnights fall inside one
            // call; the remainder brings the time back into the day.
            int const time = (first + i * 7) % kSecondsPerDay;
            bytes += LogLine(400 + i % 300 - (i % 97 == 0 ? 900 : 0), i % 1000, time / 3600, time / 60 % 60, time % 60, ++number) + "\r\n";
            if (i % 41 == 0)
                bytes += odd[(i / 41) % odd.size()];
        }
    };
    struct FileCase {
        std::string name;
        std::string bytes;
        // Whether the file's first and last readings are given, as dating
        // from its ends gives them.
        bool scanned;
    };
    std::vector<FileCase> cases;
    {
        // Over three midnights, and the clock set back half an hour.
        std::string bytes;
        int number = 0;
        day(20 * 3600, 20000, bytes, number);
        day(22 * 3600, 3000, bytes, number);
        day(21 * 3600 + 1800, 10000, bytes, number);
        // An overlong line ended by CR alone. The readings after it must not be lost with the part
        // that is dropped.
        bytes += std::string(3 * kLongestLine, 'x') + "\r";
        day(5 * 3600, 40000, bytes, number);
        cases.push_back({ "days", bytes, false });
        // The same bytes again, this time with the ends known before the blocks are turned into
        // rows.
        cases.push_back({ "days, first and last reading known", bytes, true });
    }
    {
        // One day, ending in a line cut short without a break.
        std::string bytes;
        int number = 0;
        day(3600, 30000, bytes, number);
        // The time breaks off after the minutes and no break follows: the line must be told as a
        // bad one and not be lost.
        cases.push_back({ "a cut last line", bytes + "12  34    5: 6", true });
    }
    // An empty file adds neither a row nor a bad line, and the export must still go on to the
    // next.
    cases.push_back({ "empty", "", false });
    // 100,000 bytes without a break: the whole file is a single line that is not a reading.
    cases.push_back({ "one line too long to read whole", std::string(100000, 'q'), false });

    std::vector<InputFile> files;
    for (auto const& c : cases) {
        InputFile file;
        file.path = dir.File(c.name + ".vib");
        WriteFile(file.path, c.bytes);
        file.size = c.bytes.size();
        // Each file gets a first day of its own, from 1 December on, so a row dated by a
        // neighbour's day shows.
        file.firstDay = DaysFromCivil(2026, 12, 1) + static_cast<std::int64_t>(files.size());
        if (c.scanned) {
            // The optionals are read unchecked, so a case marked scanned has to hold at least one
            // reading.
            file.scan = ScanFromEnds(*FirstReadingTime(c.bytes, true), *LastReadingTime(c.bytes, true));
            file.dated = Dated::Certainly;
        }
        files.push_back(file);
    }
    BadLineReport expectedBad;
    std::string const expected = Exported(files, ';', expectedBad);
    // Taken once and kept for the comparison after each cut. The count is asked again later, so
    // Take has to leave it as it is.
    std::string const expectedBadText = expectedBad.Take();
    // Guards against comparing two nearly empty texts.
    ASSERT_GT(expected.size(), 3u << 20);

    struct Cut {
        std::size_t bytes;
        unsigned workers;
    };
    // Seven bytes are shorter than a reading's line, so a row is spread over several blocks; the
    // largest sizes hold many rows. One worker alone is tried as well as several, whose blocks may
    // be done out of order.
    for (Cut const cut : { Cut { 7, 3 }, Cut { 37, 2 }, Cut { 4099, 2 }, Cut { 65536, 1 }, Cut { 65536, 4 }, Cut { 1u << 20, 2 } }) {
        std::string text;
        Output out([&](std::string&& block) {
            text += block;
            return true;
        });
        BadLineReport bad;
        std::vector<InputError> errors;
        EXPECT_TRUE(ExportFiles(files, out, ';', bad, errors, {}, nullptr, ExportBlocks { cut.bytes, cut.workers }));
        EXPECT_TRUE(out.Flush());
        EXPECT_TRUE(text == expected) << "blocks of " << cut.bytes << " bytes: the rows differ from the reading-by-reading export";
        EXPECT_EQ(bad.Count(), expectedBad.Count()) << cut.bytes;
        EXPECT_EQ(bad.Take(), expectedBadText) << cut.bytes;
        EXPECT_TRUE(errors.empty());
    }
}

TEST(VibtoolExport, SeparatorFollowsTheDecimalSign)
{
    // With a decimal comma, a comma between fields would split the numbers.
    EXPECT_EQ(ListSeparatorFor(','), ';');
    EXPECT_EQ(ListSeparatorFor('.'), ',');
}

TEST(VibtoolSummary, GathersPerPeriodWithSecondsAboveTheLimit)
{
    std::int64_t const day = DaysFromCivil(2026, 12, 12);
    // Gives a moment on the one test day; the last reading adds kSecondsPerDay to reach the next.
    auto const at = [&](int h, int m, int s) { return MomentOf(day, h * 3600 + m * 60 + s); };
    struct In {
        Moment moment;
        int x;
        int y;
    };
    // Three readings above 500 within one second count one second.
    std::vector<In> const readings { { at(13, 59, 59), 10, 100 }, { at(14, 0, 0), 20, 600 }, { at(14, 0, 0), 30, 601 },
        { at(14, 0, 0), 5, 700 }, { at(14, 0, 1), 40, 500 }, { at(14, 1, 30), 50, 501 }, { at(14, 1, 30) + kSecondsPerDay, -7, 1 } };

    struct Case {
        Period period;
        std::optional<double> limit;
        TableFormat format;
        char separator;
        char decimal;
        std::string expected;
    };
    // The 14:00 hour holds Y 600, 601, 700, 500 and 501: 2902 / 5 = 580.40, and X 145 / 5 = 29.
    // Its seconds above 500 are 14:00:00, counted once, and 14:01:30, as 500 itself is not above.
    // Hours without readings get no row.
    std::vector<Case> const cases {
        { Period::Hour, 500.0, TableFormat::Csv, ';', ',',
            "date;time;count;highest Y;lowest X;mean X;mean Y;seconds Y > 500\r\n"
            "2026-12-12;13:00;1;100;10;10,00;100,00;0\r\n"
            "2026-12-12;14:00;5;700;5;29,00;580,40;2\r\n"
            "2026-12-13;14:00;1;1;-7;-7,00;1,00;0\r\n" },
        { Period::Minute, std::nullopt, TableFormat::Csv, ',', '.',
            "date,time,count,highest Y,lowest X,mean X,mean Y\r\n"
            "2026-12-12,13:59,1,100,10,10.00,100.00\r\n"
            "2026-12-12,14:00,4,700,5,23.75,600.25\r\n"
            "2026-12-12,14:01,1,501,50,50.00,501.00\r\n"
            "2026-12-13,14:01,1,1,-7,-7.00,1.00\r\n" },
        { Period::Day, 600.5, TableFormat::Aligned, ',', '.',
            "date        time   count  highest Y  lowest X  mean X  mean Y  seconds Y > 600.5\n"
            "2026-12-12  00:00      6        700         5   25.83  500.33                  1\n"
            "2026-12-13  00:00      1          1        -7   -7.00    1.00                  0\n" },
    };
    // By day, the first six readings give X 155 / 6 = 25.83 and Y 3002 / 6 = 500.33, with one
    // second, 14:00:00, above 600.5.
    for (auto const& c : cases) {
        BadLineReport bad;
        Summary summary(c.period, c.limit, bad);
        for (auto const& r : readings)
            summary.OnReading({ Reading { r.x, r.y, static_cast<std::int32_t>(r.moment % kSecondsPerDay), 1 }, r.moment });
        EXPECT_EQ(FormatSummary(summary.Rows(), c.period, c.limit, c.format, c.separator, c.decimal), c.expected);
    }
}

TEST(VibtoolSummary, DatesEachFileOnceReadThrough)
{
    TempDir dir;
    // Two files of the same hours on two days: the later one was written
    // at 00:00:03 on the 13th and crosses midnight.
    std::string const first = dir.File("V_23_0.vib");
    WriteFile(first, LogLine(1, 100, 22, 30, 0, 1) + "\r\n" + LogLine(2, 200, 23, 0, 0, 2) + "\r\n");
    SetModified(first, 2026, 12, 11, 23, 0, 1);
    std::string const second = dir.File("V_0_0.vib");
    WriteFile(second, LogLine(3, 300, 22, 59, 59, 1) + "\r\n" + "typed by hand\r\n" + LogLine(4, 400, 0, 0, 2, 2) + "\r\n");
    SetModified(second, 2026, 12, 13, 0, 0, 3);

    // Dating::Later leaves the days open until the files are read, so SummarizeFiles has to find
    // them itself.
    Inputs const inputs = CollectInputs({ dir.Path().string() }, std::nullopt, {}, Dating::Later);
    ASSERT_EQ(inputs.files.size(), 2u);
    BadLineReport bad;
    Summary summary(Period::Hour, 150.0, bad);
    std::vector<InputError> errors;
    // Period and limit are given again and must match the Summary's, since what is gathered file
    // by file ends up in it.
    ASSERT_TRUE(SummarizeFiles(inputs.files, std::nullopt, summary, Period::Hour, 150.0, bad, errors));
    // Both files hold a reading from the 22 o'clock hour; they stay apart, one on the 11th and one
    // on the 12th.
    EXPECT_EQ(FormatSummary(summary.Rows(), Period::Hour, 150.0, TableFormat::Csv, ',', '.'),
        "date,time,count,highest Y,lowest X,mean X,mean Y,seconds Y > 150\r\n"
        "2026-12-11,22:00,1,100,1,1.00,100.00,0\r\n"
        "2026-12-11,23:00,1,200,2,2.00,200.00,1\r\n"
        "2026-12-12,22:00,1,300,3,3.00,300.00,1\r\n"
        "2026-12-13,00:00,1,400,4,4.00,400.00,1\r\n");
    // The typed line is counted and leaves the readings on both sides of it as they are.
    EXPECT_EQ(bad.Count(), 1u);
}

TEST(VibtoolCheck, FindsEachKindOfFaultWithItsLine)
{
    std::string const a = LogLine(1, 2, 14, 0, 0, 1);
    std::string const b = LogLine(1, 2, 14, 0, 1, 2);
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<std::pair<ProblemKind, std::uint64_t>> problems;
    };
    std::vector<Case> const cases {
        { "clean", a + "\r\n" + b + "\r\n", {} },
        { "empty", "", {} },
        { "midnight", LogLine(1, 2, 23, 59, 59, 1) + "\r\n" + LogLine(1, 2, 0, 0, 0, 2) + "\r\n", {} },
        { "LF only", a + "\n" + b + "\n", { { ProblemKind::NotCrLf, 1 }, { ProblemKind::NotCrLf, 2 } } },
        { "CR only", a + "\r" + b + "\r\n", { { ProblemKind::NotCrLf, 1 } } },
        { "cut last line", a + "\r\n1  2    14: 0:", { { ProblemKind::NoFinalBreak, 2 }, { ProblemKind::NotAReading, 2 } } },
        { "no final break", a + "\r\n" + b, { { ProblemKind::NoFinalBreak, 2 } } },
        { "heading and empty line", "X  Y\r\n" + a + "\r\n\r\n",
            { { ProblemKind::NotAReading, 1 }, { ProblemKind::NotAReading, 3 } } },
        { "gap", a + "\r\n" + LogLine(1, 2, 14, 0, 1, 5) + "\r\n", { { ProblemKind::NumberGap, 2 } } },
        { "repeat", a + "\r\n" + a + "\r\n" + b + "\r\n", { { ProblemKind::NumberRepeat, 2 } } },
        { "back", b + "\r\n" + LogLine(1, 2, 13, 59, 0, 3) + "\r\n", { { ProblemKind::TimeBack, 2 } } },
        { "summer time ends", LogLine(1, 2, 2, 59, 59, 1) + "\r\n" + LogLine(1, 2, 2, 0, 0, 2) + "\r\n",
            { { ProblemKind::TimeBack, 2 } } },
        { "binary", std::string("\0\xff\x01", 3), { { ProblemKind::NoFinalBreak, 1 }, { ProblemKind::NotAReading, 1 } } },
    };
    // One checker serves the cases in turn, so CheckBytes must carry nothing over: number 2 at the
    // end of one case and 1 at the start of the next would otherwise be a fault.
    Checker checker;
    for (auto const& c : cases) {
        std::vector<std::pair<ProblemKind, std::uint64_t>> seen;
        for (auto const& problem : checker.CheckBytes(c.bytes))
            seen.emplace_back(problem.kind, problem.line);
        EXPECT_EQ(seen, c.problems) << c.name;
    }

    // From 1 to 5 the numbers 2, 3 and 4 are left out, hence the 3 in the message.
    auto const told = checker.CheckBytes(a + "\r\n" + LogLine(1, 2, 14, 0, 1, 5) + "\r\n");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(FormatProblem("V_14_0.vib", told[0]), "V_14_0.vib:2: running number jumps from 1 to 5 (3 missing)");
}

TEST(VibtoolCheck, TellsAFewOfEachKindThenCountsTheRest)
{
    std::string bytes;
    // Good numbers and times, but LF alone after each line: 1000 problems of one kind.
    for (int i = 1; i <= 1000; ++i)
        bytes += LogLine(1, 2, 14, 0, 0, i) + "\n";
    auto const problems = Checker().CheckBytes(bytes);
    ASSERT_EQ(problems.size(), Checker::kToldPerKind + 1);
    // 1000 lines less the 20 told one by one leave 980.
    EXPECT_EQ(problems.back().message, "980 more like line 1");

    // An unreadable file is told as such.
    auto const unreadable = Checker().CheckFile("/nonexistent/V_1_0.vib");
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].kind, ProblemKind::Unreadable);
}

TEST(VibtoolTrend, KeepsALonePeakAndBreaksTheLineAtGaps)
{
    TempDir dir;
    std::string const path = dir.File("V_15_0.vib");
    std::string bytes;
    long number = 0;
    // An hour at 1280 readings a second would be large; 40 a second over
    // an hour shows the same: one reading of 900 among 100s.
    for (int second = 0; second < 3600; ++second)
        for (int k = 0; k < 40; ++k) {
            ++number;
            // The one high reading is the 18th of second 1800, at 14:30:00, with 100s on both
            // sides in the same second, so drawing a mean or a sample would lose it.
            int const y = (second == 1800 && k == 17) ? 900 : 100;
            bytes += LogLine(50, y, 14, second / 60, second % 60, number) + "\r\n";
        }
    // Half an hour later, a few more readings.
    for (int second = 0; second < 60; ++second)
        bytes += LogLine(50, 100, 15, 30, second, ++number) + "\r\n";
    WriteFile(path, bytes);
    // One second after the last reading, 15:30:59, so the readings fall on the 12th.
    SetModified(path, 2026, 12, 12, 15, 31, 0);

    Inputs const inputs = CollectInputs({ path }, std::nullopt);
    BadLineReport bad;
    TrendSettings settings;
    settings.width = 800;
    settings.height = 300;
    settings.limits = { 600 };
    TrendTracer tracer(settings, inputs.files, bad);
    std::vector<InputError> errors;
    ASSERT_TRUE(WalkReadings(inputs.files, tracer, errors));
    // Finish is called once the last reading is in; from here on the picture is examined as lists
    // of lines and texts, without an image.
    TrendPicture const picture = tracer.Finish();

    auto const yLines = [&] {
        std::vector<ostrel::graph::PixelLine> lines;
        std::copy_if(picture.lines.begin(), picture.lines.end(), std::back_inserter(lines),
            [](auto const& line) { return line.color == kTrendY; });
        return lines;
    }();
    // Rows count downwards, so the highest value has the smallest row. Both start at the far end,
    // for the first line to replace them.
    int highest = picture.height;
    int lowest = 0;
    for (auto const& line : yLines) {
        highest = std::min({ highest, line.y0, line.y1 });
        lowest = std::max({ lowest, line.y0, line.y1 });
    }
    // The peak reaches the top of the value range (900 plus padding), the
    // 100s its bottom (50 minus padding, the X line, lies lower).
    int const rowOf900 = picture.area.top + static_cast<int>(std::lround((picture.area.height - 1) * (945.0 - 900.0) / (945.0 - 5.0)));
    // The value axis is taken to run from 5 to 945, so 900 lies 45 / 940 of the way down from the
    // top; one row is allowed for rounding.
    EXPECT_NEAR(highest, rowOf900, 1);
    // The 100s lie far down; a picture that lost them would leave lowest near the peak.
    EXPECT_GT(lowest, highest + 100);
    // The output grows with the columns, not with the 144,000 readings.
    EXPECT_LT(picture.lines.size(), 4u * static_cast<std::size_t>(picture.area.width));

    // No Y line crosses the half-hour gap: the columns between 15:00 and
    // 15:30 stay empty.
    double const span = 5460.0;
    // Maps seconds after 14:00:00 to a column; the span of 5460 seconds ends at 15:31:00.
    auto const column = [&](double seconds) { return picture.area.left + seconds / span * (picture.area.width - 1); };
    for (auto const& line : yLines) {
        int const left = std::min(line.x0, line.x1);
        int const right = std::max(line.x0, line.x1);
        // Looks for a line from before 15:10 to after 15:20, which leaves ten minutes at either
        // end of the gap for rounding to columns.
        EXPECT_FALSE(left < column(3600 + 600) && right > column(3600 + 1200)) << line.x0 << " " << line.x1;
    }

    auto const hasText = [&](std::string const& wanted) {
        return std::any_of(picture.texts.begin(), picture.texts.end(), [&](TrendText const& text) { return text.text == wanted; });
    };
    EXPECT_TRUE(hasText("limit 600"));
    // 40 * 3600 = 144000 readings in the first hour and 60 after the gap.
    EXPECT_TRUE(hasText("2026-12-12 14:00:00 to 2026-12-12 15:30:59, 144060 readings in 1 file"));
}

namespace {

struct Told {
    std::string what;
    AlarmEvent event;
};

// Keeps the events in the order they come, starts and ends in one list. Each is a copy, so a later
// change by the watcher does not alter what was recorded at the start.
class RecordingHandler final : public AlarmWatcher::Handler {
public:
    void Started(AlarmEvent const& event) override { told.push_back({ "start", event }); }
    void Ended(AlarmEvent const& event) override { told.push_back({ "end", event }); }
    std::vector<Told> told;
};

}

TEST(VibtoolWatch, RaisesAnEventWhenYStaysAboveForTheTimeAsked)
{
    struct Case {
        std::string name;
        std::int64_t forSeconds;
        std::int64_t holdOff;
        std::vector<std::pair<Moment, int>> readings;
        // start or end, start moment, end moment, peak, told
        std::vector<std::tuple<std::string, Moment, Moment, int, bool>> expected;
    };
    // At 102 the first case has been above for 2 seconds of the 3 asked. In the second, 103 - 100
    // makes 3 and starts the event, told with the first moment above. 900 is not above 900, so 901
    // stands alone. Held off, the event at 130 is still passed on, but with told false, being 30
    // seconds after the told one.
    std::vector<Case> const cases {
        { "too short", 3, 0, { { 100, 950 }, { 101, 960 }, { 102, 950 }, { 103, 10 } }, {} },
        { "long enough", 3, 0, { { 100, 950 }, { 101, 990 }, { 103, 950 }, { 104, 10 } },
            { { "start", 100, 103, 990, true }, { "end", 100, 103, 990, true } } },
        { "at once", 0, 0, { { 100, 901 }, { 101, 900 } }, { { "start", 100, 100, 901, true }, { "end", 100, 100, 901, true } } },
        { "held off", 0, 60, { { 100, 950 }, { 101, 10 }, { 130, 950 }, { 131, 10 }, { 200, 950 }, { 201, 10 } },
            { { "start", 100, 100, 950, true }, { "end", 100, 100, 950, true }, { "start", 130, 130, 950, false },
                { "end", 130, 130, 950, false }, { "start", 200, 200, 950, true }, { "end", 200, 200, 950, true } } },
        { "readings pause", 0, 0, { { 100, 950 }, { 100 + AlarmWatcher::kLongestPause + 1, 950 } },
            { { "start", 100, 100, 950, true }, { "end", 100, 100, 950, true },
                { "start", 111, 111, 950, true }, { "end", 111, 111, 950, true } } },
    };
    // In the pause case 100 + kLongestPause + 1 is 111: the gap is one second too long, so the
    // first event ends at 100 though Y did not fall, and a new one starts.
    for (auto const& c : cases) {
        RecordingHandler handler;
        AlarmWatcher watcher({ { "alarm", 900 } }, c.forSeconds, c.holdOff, handler);
        for (auto [moment, y] : c.readings)
            watcher.Add(moment, y);
        // Ends the events still running when the readings stop, as in the last case, whose second
        // event has no low reading after it.
        watcher.EndAll();
        std::vector<std::tuple<std::string, Moment, Moment, int, bool>> seen;
        for (auto const& t : handler.told)
            seen.emplace_back(t.what, t.event.start, t.event.end, t.event.peak, t.event.told);
        EXPECT_EQ(seen, c.expected) << c.name;
    }

    // A warning and an alarm are watched each for itself.
    RecordingHandler handler;
    AlarmWatcher watcher({ { "warning", 500 }, { "alarm", 900 } }, 0, 0, handler);
    for (auto [moment, y] : std::vector<std::pair<Moment, int>> { { 10, 600 }, { 11, 950 }, { 12, 600 }, { 13, 100 } })
        watcher.Add(moment, y);
    // The alarm starts and ends inside the warning: told in order are the warning's start at 10,
    // the alarm's start at 11, the alarm's end at 12 and the warning's end at 13.
    ASSERT_EQ(handler.told.size(), 4u);
    // The end is the last moment above the level, 11, not the reading at 12 that ended it, so the
    // alarm lasts 0 seconds. The warning below runs from 10 to 12 and has the same peak, 950.
    EXPECT_EQ(EventLine(handler.told[2].event), "1970-01-01 00:00:11;1970-01-01 00:00:11;0;alarm;900;950;told");
    EXPECT_EQ(EventLine(handler.told[3].event), "1970-01-01 00:00:10;1970-01-01 00:00:12;2;warning;500;950;told");
}

TEST(VibtoolWatch, FollowsAJournalThatGrowsIsEmptiedAndIsReplaced)
{
    TempDir dir;
    std::string const path = dir.File("ostrel-vibrations.journal");
    FileFollower follower(path);
    std::vector<std::string> lines;
    auto const collect = [&](std::string_view line) { lines.emplace_back(line); };

    // No file yet: Poll returns false and gives no line, and the same follower must find the file
    // once it is made.
    EXPECT_FALSE(follower.Poll(collect));
    // Opened to append, so that after the file is emptied the next write goes to its new end, byte
    // 0, and leaves no hole.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    auto const write = [&](std::string const& bytes) { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); };
    // The b has no break yet and is held back until its line is whole.
    write("a\r\nb");
    EXPECT_TRUE(follower.Poll(collect));
    EXPECT_EQ(lines, std::vector<std::string> { "a" });
    // Cuts between CR and LF: they must count as one break, with no empty line between bc and d.
    write("c\r");
    follower.Poll(collect);
    write("\nd\r\n");
    follower.Poll(collect);
    EXPECT_EQ(lines, (std::vector<std::string> { "a", "bc", "d" }));

    // Emptied after an hourly save, then new lines.
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    // This Poll meets the file at length 0, shorter than what was read, and has to start again
    // from its beginning.
    follower.Poll(collect);
    write("e\r\n");
    follower.Poll(collect);
    EXPECT_EQ(lines.back(), "e");

    // A new journal under the same name: the old one's last lines, then the new one's.
    write("f\r\n");
    ::close(fd);
    std::string const fresh = dir.File("fresh");
    WriteFile(fresh, "g\r\n");
    // The old file loses its name here with f still unread, so f can be reached only through a
    // descriptor the follower already holds. The single Poll below must give f and then g.
    ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
    follower.Poll(collect);
    EXPECT_EQ(lines, (std::vector<std::string> { "a", "bc", "d", "e", "f", "g" }));
}

TEST(VibtoolWatch, DatesLiveLinesFromTheClock)
{
    std::int64_t const day = DaysFromCivil(2026, 12, 12);
    // Just after midnight, a line from before it belongs to yesterday.
    LiveDates dates([&] { return MomentOf(day, 10); });
    // At 10 seconds past midnight, 23:59:59 today would lie 86389 seconds ahead, so it is
    // yesterday's. The next line, at 5, is today's.
    EXPECT_EQ(dates.MomentOf(86399), MomentOf(day - 1, 86399));
    EXPECT_EQ(dates.MomentOf(5), MomentOf(day, 5));
    LiveDates today([&] { return MomentOf(day, 50000); });
    // Ten seconds behind the clock, within the same day.
    EXPECT_EQ(today.MomentOf(49990), MomentOf(day, 49990));
}

TEST(VibtoolOptions, ReadsTheCommandLineAndRefusesWhatIsWrong)
{
    // Shows both ways to give a value, after a space and after "=", a decimal comma in 2,5, and
    // tab spelled out for the separator.
    auto const parsed = ParseOptions({ "summary", "--per", "minute", "--limit", "2,5", "--format=table", "--separator", "tab", "x.vib", "dir" });
    // std::get on the wrong alternative would throw, so the kind is asserted first.
    ASSERT_TRUE(std::holds_alternative<Options>(parsed));
    auto const& options = std::get<Options>(parsed);
    EXPECT_EQ(options.per, Period::Minute);
    EXPECT_EQ(options.limit, 2.5);
    EXPECT_EQ(options.format, TableFormat::Aligned);
    EXPECT_EQ(options.separator, '\t');
    EXPECT_EQ(options.inputs, (std::vector<std::string> { "x.vib", "dir" }));

    // The messages are compared whole, so a change of wording has to be made here too.
    std::vector<std::pair<std::vector<std::string>, std::string>> const wrong {
        { {}, "no command given" },
        { { "frobnicate" }, "unknown command 'frobnicate'" },
        { { "export" }, "no file or folder given" },
        { { "export", "--date", "2026-02-30", "a.vib" }, "--date: not a date of the form 2026-12-31: '2026-02-30'" },
        { { "summary", "--per", "week", "a.vib" }, "--per: minute, hour or day" },
        { { "trend", "a.vib" }, "trend needs -o PICTURE (.png, .svg or .pdf)" },
        { { "watch", "--alarm", "high" }, "--alarm: not a number: 'high'" },
        { { "watch", "--for" }, "--for: needs a value" },
        { { "check", "--bogus", "a.vib" }, "unknown option '--bogus'" },
    };
    for (auto const& [arguments, message] : wrong) {
        auto const result = ParseOptions(arguments);
        ASSERT_TRUE(std::holds_alternative<WrongOptions>(result)) << message;
        EXPECT_EQ(std::get<WrongOptions>(result).message, message);
    }
}

// Each subcommand takes its own options: another's is refused, with the
// subcommand's usage; --help asks for that usage.
TEST(VibtoolOptions, EachSubcommandTakesOnlyItsOwnOptions)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
        std::string usage;
    };
    // With --format=table the message names --format alone, without the value. The unknown --bogus
    // has a message of its own but still comes with the usage of the subcommand given.
    std::vector<Case> const refused {
        { { "export", "--alarm", "5", "a.vib" }, "export does not take the option '--alarm'", "Usage: ostrel-vibtool export " },
        { { "export", "--per", "day", "a.vib" }, "export does not take the option '--per'", "Usage: ostrel-vibtool export " },
        { { "summary", "--no-x", "a.vib" }, "summary does not take the option '--no-x'", "Usage: ostrel-vibtool summary " },
        { { "trend", "-o", "t.png", "--format=table", "a.vib" }, "trend does not take the option '--format'", "Usage: ostrel-vibtool trend " },
        { { "check", "-o", "out.txt", "a.vib" }, "check does not take the option '-o'", "Usage: ostrel-vibtool check " },
        { { "check", "--limit", "5", "a.vib" }, "check does not take the option '--limit'", "Usage: ostrel-vibtool check " },
        { { "watch", "--date", "2026-12-12" }, "watch does not take the option '--date'", "Usage: ostrel-vibtool watch " },
        { { "watch", "--separator=;" }, "watch does not take the option '--separator'", "Usage: ostrel-vibtool watch " },
        { { "summary", "--bogus", "a.vib" }, "unknown option '--bogus'", "Usage: ostrel-vibtool summary " },
    };
    for (auto const& c : refused) {
        auto const result = ParseOptions(c.arguments);
        ASSERT_TRUE(std::holds_alternative<WrongOptions>(result)) << c.message;
        EXPECT_EQ(std::get<WrongOptions>(result).message, c.message);
        // The start of the usage is compared; the expected text ends in a space, so the
        // subcommand's whole name must match.
        EXPECT_TRUE(std::get<WrongOptions>(result).usage.starts_with(c.usage)) << std::get<WrongOptions>(result).usage;
    }

    struct Help {
        Command command;
        std::string name;
        // Options it takes and options it does not.
        std::vector<std::string> takes;
        std::vector<std::string> leaves;
    };
    std::vector<Help> const helps {
        { Command::Export, "export", { "--output", "--date", "--separator", "--quiet" }, { "--per", "--limit", "--alarm", "--no-x" } },
        { Command::Summary, "summary", { "--per", "--limit", "--format", "--separator" }, { "--size", "--alarm" } },
        { Command::Trend, "trend", { "--output", "--limit", "--size", "--no-x" }, { "--per", "--separator", "--alarm" } },
        { Command::Check, "check", { "--date", "--quiet" }, { "--output", "--limit", "--alarm" } },
        { Command::Watch, "watch", { "--alarm", "--warning", "--for", "--hold-off", "--exec", "--events", "--no-notify" }, { "--date", "--output" } },
    };
    for (auto const& help : helps) {
        for (std::string const flag : { "--help", "-h" }) {
            auto const result = ParseOptions({ help.name, flag });
            ASSERT_TRUE(std::holds_alternative<Options>(result)) << help.name;
            // The command becomes Help, and helpOn keeps the subcommand asked about. No file has
            // to be given, though export without one is otherwise refused.
            EXPECT_EQ(std::get<Options>(result).command, Command::Help);
            EXPECT_EQ(std::get<Options>(result).helpOn, help.command);
        }
        std::string const usage = UsageOf(help.command);
        EXPECT_TRUE(usage.starts_with("Usage: ostrel-vibtool " + help.name + " ")) << usage;
        for (auto const& option : help.takes)
            EXPECT_NE(usage.find(option), std::string::npos) << help.name << " " << option;
        // Searched as plain text, so an option named here may not stand anywhere in the usage, not
        // even in a remark.
        for (auto const& option : help.leaves)
            EXPECT_EQ(usage.find(option), std::string::npos) << help.name << " " << option;
    }
    // Without a subcommand the general usage is given.
    EXPECT_EQ(UsageOf(std::nullopt), kUsage);
}

TEST(VibtoolTrend, DrawsExactlyWhatTracingEveryReadingDraws)
{
    TempDir dir;
    std::string const path = dir.File("V_10_0.vib");
    std::string bytes;
    std::vector<std::pair<int, int>> values;
    // A fixed start makes the same values on each run, so a failure can be repeated.
    std::uint32_t state = 12345;
    auto const next = [&] {
        // Unsigned arithmetic wraps round, which the language defines. The result, 0 to 999, is
        // taken from the upper 16 bits.
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) % 1000);
    };
    long number = 0;
    for (int second = 0; second < 3600; ++second)
        for (int k = 0; k < 25; ++k) {
            // X lies in 300 to 399. Y lies in 500 to 549, but for about 5 readings in 1000 it is a
            // value from 0 to 999, which gives peaks a single reading long.
            int const x = 300 + next() / 10;
            int const y = next() < 5 ? next() : 500 + next() / 20;
            values.emplace_back(x, y);
            bytes += LogLine(x, y, 9, second / 60, second % 60, ++number) + "\r\n";
        }
    WriteFile(path, bytes);
    // The date is given, so the modification time plays no part.
    Inputs const inputs = CollectInputs({ path }, DaysFromCivil(2026, 12, 12));
    BadLineReport bad;
    TrendSettings settings;
    settings.width = 1000;
    settings.height = 400;
    std::vector<InputError> errors;
    TrendTracer tracer(settings, inputs.files, bad);
    ASSERT_TRUE(WalkReadings(inputs.files, tracer, errors));
    TrendPicture const picture = tracer.Finish();
    // Gathered into seconds ahead, file by file, it draws the same.
    TrendTracer ahead(settings, inputs.files, bad);
    ASSERT_TRUE(TraceFiles(inputs.files, ahead, bad, errors));
    EXPECT_EQ(ahead.Finish().lines, picture.lines);

    // The picture's axes, worked out here: a 1000x400 picture keeps 70
    // pixels on the left, 24 on the right, 44 above and 64 below for its
    // labels; the hour's seconds run across, and the values up with a
    // margin of 5 % (at least 5) above and below.
    int const left = 70;
    // The last of 1000 columns, counted from 0, less the margin of 24: 975. The last row comes to
    // 335 in the same way.
    int const lastColumn = 1000 - 24 - 1;
    int const top = 44;
    int const lastRow = 400 - 64 - 1;
    EXPECT_EQ(picture.area.left, left);
    EXPECT_EQ(picture.area.LastColumn(), lastColumn);
    EXPECT_EQ(picture.area.top, top);
    EXPECT_EQ(picture.area.LastRow(), lastRow);
    // X and Y share one value axis, so the extremes are taken over both.
    int lowest = values.front().first;
    int highest = lowest;
    for (auto const& [x, y] : values) {
        lowest = std::min({ lowest, x, y });
        highest = std::max({ highest, x, y });
    }
    // The 5 % passes 5 once the range is over 100, as it is here.
    double const pad = std::max(5.0, (highest - lowest) * 0.05);
    double const valueLow = lowest - pad;
    double const valueHigh = highest + pad;
    // Second 0 falls on the left column and second 3599 on the last one.
    auto const column = [&](double second) { return left + second / 3599.0 * (lastColumn - left); };
    // top - lastRow is negative, so higher values move up: valueLow gives lastRow and valueHigh
    // gives top.
    auto const row = [&](double value) { return lastRow + (value - valueLow) / (valueHigh - valueLow) * (top - lastRow); };

    // Every reading traced one by one through the chart's tracer.
    for (bool const ofY : { false, true }) {
        std::vector<ostrel::graph::PixelLine> expected;
        ostrel::graph::LineTracer reference(picture.area, expected);
        ostrel::model::Color const color = ofY ? kTrendY : kTrendX;
        ostrel::graph::PixelPoint previous {};
        for (std::size_t i = 0; i < values.size(); ++i) {
            // i / 25 is a whole division, so the 25 readings of a second share one column
            // position.
            ostrel::graph::PixelPoint const point { column(static_cast<double>(i / 25)), row(ofY ? values[i].second : values[i].first) };
            // The first reading has no forerunner and is traced from itself to itself.
            reference.Add(i == 0 ? point : previous, point, color);
            previous = point;
        }
        // The merger may still hold a line back; without the flush the last one could be absent
        // from expected.
        reference.Merger().Flush();
        std::vector<ostrel::graph::PixelLine> drawn;
        std::copy_if(picture.lines.begin(), picture.lines.end(), std::back_inserter(drawn),
            [&](auto const& line) { return line.color == color; });
        EXPECT_EQ(drawn, expected) << (ofY ? "Y" : "X");
    }
}

// Each file read once, dated from its ends, draws the same picture as the
// files dated by a pass over each and then read again; when a file proves
// misdated or the seconds would take too much memory, nothing is drawn.
TEST(VibtoolTrend, ReadOnceDrawsWhatReadingTwiceDraws)
{
    TempDir dir;
    std::string const folder = dir.File("day");
    std::filesystem::create_directories(folder);
    for (int hour : { 21, 22, 23 }) {
        std::string bytes;
        long number = 0;
        // Three readings in every other second: 1800 seconds with readings in a file, 5400 in the
        // folder.
        for (int second = 0; second < 3600; second += 2)
            for (int k = 0; k < 3; ++k)
                bytes += LogLine(300 + (second + k) % 50, second % 997 == 0 ? 900 : 500 + k, hour, second / 60, second % 60, ++number) + "\r\n";
        if (hour == 22)
            bytes += "heading\r\n";
        // Named and dated by the hour after its readings, so the 23 o'clock file is V_0_0.vib,
        // written at 00:00:01 on the 13th.
        std::string const path = folder + "/V_" + std::to_string((hour + 1) % 24) + "_0.vib";
        WriteFile(path, bytes);
        SetModified(path, 2026, 12, hour == 23 ? 13 : 12, (hour + 1) % 24, 0, 1);
    }
    TrendSettings settings;
    settings.width = 900;
    settings.height = 300;
    // The 900s at seconds 0 and 1994 of each hour stand above this limit; 997 and 2991 are odd, so
    // no reading is written for them.
    settings.limits = { 800 };

    Inputs const scanned = CollectInputs({ folder }, std::nullopt);
    BadLineReport twiceBad;
    std::vector<InputError> errors;
    TrendTracer tracer(settings, scanned.files, twiceBad);
    ASSERT_TRUE(TraceFiles(scanned.files, tracer, twiceBad, errors));
    TrendPicture const twice = tracer.Finish();

    Inputs const fromEnds = CollectInputs({ folder }, std::nullopt, {}, Dating::FromEnds);
    BadLineReport onceBad;
    // The result is empty when nothing can be drawn, so it is asserted before the picture is read
    // from it.
    auto const once = TraceFilesOnce(fromEnds.files, settings, onceBad);
    ASSERT_TRUE(once);
    EXPECT_TRUE(*once == twice) << "read once, the picture differs";
    EXPECT_EQ(onceBad.Take(), twiceBad.Take());
    EXPECT_TRUE(errors.empty());

    BadLineReport untold;
    // One second fewer than the 5400 the files hold, so the limit is just passed.
    EXPECT_FALSE(TraceFilesOnce(fromEnds.files, settings, untold, {}, 3 * 1800 - 1)) << "more seconds than allowed";
    std::string twoDays;
    for (int hour : { 10, 20, 5, 15, 1, 11 })
        twoDays += LogLine(1, 2, hour, 0, 0, hour) + "\r\n";
    std::string const misdated = folder + "/two-days.vib";
    WriteFile(misdated, twoDays);
    // Holds the misdated file beside the three good ones: one is enough to give up the whole
    // picture.
    Inputs const withMisdated = CollectInputs({ folder }, std::nullopt, {}, Dating::FromEnds);
    EXPECT_FALSE(TraceFilesOnce(withMisdated.files, settings, untold)) << "a file with midnights its ends do not show";
    // The 22 o'clock file holds a heading, yet neither failed attempt told it; a caller that then
    // reads the files another way can tell it once.
    EXPECT_EQ(untold.Count(), 0u);
    EXPECT_TRUE(errors.empty());
}
