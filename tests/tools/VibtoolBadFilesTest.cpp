// ostrel-vibtool's readers offered what is not a measurement file: each is
// refused with the system's words or read through with flat memory,
// without waiting for ever.

#include "vibtool/commands/Check.h"
#include "vibtool/dating/FileDating.h"
#include "vibtool/io/LineReader.h"
#include "vibtool/io/ReadFile.h"

#include "support/BadFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace ostrel::vibtool;
using namespace ostrel::testing;

namespace {

TEST(VibtoolBadFiles, ReadersRefuseOrReadEachWithOneMessage)
{
    const std::string isAFolder = std::strerror(EISDIR);
    const std::string notPlain(kNotAPlainFile);
    struct Case {
        BadFile kind;
        // The reader's error; none: the file is read through.
        std::optional<std::string> error;
        // Lines told as not readings (none: as many as there are), and
        // readings.
        std::optional<std::uint64_t> notReadings;
        std::uint64_t readings;
        EndsFound ends;
    };
    const Case cases[] = {
        { BadFile::Binary, std::nullopt, std::nullopt, 0, EndsFound::NoReading },
        { BadFile::NulsOnly, std::nullopt, 1, 0, EndsFound::NoReading },
        { BadFile::HundredMegabyteLine, std::nullopt, 1, 0, EndsFound::NoReading },
        { BadFile::Folder, isAFolder, 0, 0, EndsFound::Unreadable },
        { BadFile::Fifo, notPlain, 0, 0, EndsFound::Unreadable },
        { BadFile::DevZero, notPlain, 0, 0, EndsFound::Unreadable },
        // The hole and the first reading after it are one line.
        { BadFile::FourGigabytes, std::nullopt, 1, 3, EndsFound::Readings },
        { BadFile::NotUtf8Name, std::nullopt, 0, 2, EndsFound::Readings },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.kind));
        TempDir folder;
        const std::string path = MakeBadFile(c.kind, folder);

        // check reads the file through once with the line reader, and tells
        // an unreadable file once, in the reader's words.
        FileScan scan;
        const auto problems = WithinMinutes(3, std::string("checking ") + Describe(c.kind), [&] { return Checker().CheckFile(path, &scan); });
        const auto unreadable = std::count_if(problems.begin(), problems.end(), [](const Problem& p) { return p.kind == ProblemKind::Unreadable; });
        EXPECT_EQ(unreadable, c.error ? 1 : 0);
        if (c.error) {
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_EQ(problems[0].message, "cannot be read: " + *c.error);
        }
        const auto notReadings = std::count_if(problems.begin(), problems.end(), [](const Problem& p) { return p.kind == ProblemKind::NotAReading; });
        if (c.notReadings) {
            EXPECT_EQ(static_cast<std::uint64_t>(notReadings), *c.notReadings);
        }
        EXPECT_EQ(scan.readings, c.readings);

        // Dating from the file's ends.
        FileScan ends;
        std::string error;
        EXPECT_EQ(WithinMinutes(1, std::string("dating ") + Describe(c.kind), [&] { return ReadFileEnds(path, ends, error); }), c.ends);
        EXPECT_EQ(error, c.error.value_or(""));
    }
}

// A file cut short by another program while it is read: the reader gives
// the lines it had read before the cut, the last one perhaps cut, and ends.
TEST(VibtoolBadFiles, AFileThatShrinksWhileItIsReadEndsWhereItWasCut)
{
    TempDir folder;
    const std::string path = folder.File("shrinking.vib");
    std::string bytes;
    for (int i = 1; i <= 100; ++i)
        bytes += "123  456    14: 7: 9   " + std::to_string(i) + "\r\n";
    WriteBytes(path, bytes);
    // Blocks of 64 bytes: the first holds two whole lines and part of the
    // third.
    LineReader reader(path, 64);
    Line line;
    ASSERT_TRUE(reader.Next(line));
    EXPECT_EQ(line.text, "123  456    14: 7: 9   1");
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    std::vector<std::pair<std::string, LineEnd>> rest;
    while (reader.Next(line))
        rest.emplace_back(line.text, line.end);
    EXPECT_FALSE(reader.Error());
    const std::vector<std::pair<std::string, LineEnd>> expected { { "123  456    14: 7: 9   2", LineEnd::CrLf }, { "123  456    ", LineEnd::None } };
    EXPECT_EQ(rest, expected);
}

// An overlong line whose CR ends the reader's full buffer: the LF after it
// and the lines after that are read.
TEST(VibtoolBadFiles, AnOverlongLineEndingAtTheBuffersEndLosesNothingAfterIt)
{
    TempDir folder;
    const std::string path = folder.File("long.vib");
    for (const std::size_t block : { std::size_t { 1 }, std::size_t { 64 }, kReadBlock }) {
        SCOPED_TRACE(block);
        WriteBytes(path, std::string(block + kLongestLine - 1, 'x') + "\r\n123  456    14: 7: 9   1\r\n");
        LineReader reader(path, block);
        Line line;
        std::vector<std::pair<std::size_t, LineEnd>> seen;
        while (reader.Next(line))
            seen.emplace_back(line.text.size(), line.end);
        EXPECT_FALSE(reader.Error());
        const std::vector<std::pair<std::size_t, LineEnd>> expected { { kLongestLine, LineEnd::CrLf }, { 24, LineEnd::CrLf } };
        EXPECT_EQ(seen, expected);
    }
}

}
