// publish following the journal when the user typed lines into the log: the
// hourly file then holds the journal's readings with other lines among
// them, and the source must go on right after the last reading it took,
// with every timestamp as it would be without those lines.
#include "vibtool/commands/PublishCursor.h"
#include "vibtool/commands/PublishFormat.h"
#include "vibtool/commands/PublishSource.h"

#include "support/TempDir.h"
#include "PublishTestTimes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace ostrel::vibtool;
using ostrel::testing::ReadBytes;
using ostrel::testing::TempDir;
using ostrel::testing::WriteBytes;
using ostrel::testing::kDay14;
using ostrel::testing::kDecember14;

namespace {

// A reading as the recorder logs it, and as the test expects it published.
struct Logged {
    long number { 0 };
    int seconds { 0 };
    int x { 0 };
    int y { 0 };
};

std::string LineOf(Logged const& r)
{
    return std::to_string(r.x) + "  " + std::to_string(r.y) + "    " + std::to_string(r.seconds / 3600) + ": "
        + std::to_string(r.seconds / 60 % 60) + ": " + std::to_string(r.seconds % 60) + "   " + std::to_string(r.number);
}

// What the source gave, stamped as the publisher stamps it.
struct Got {
    long number { 0 };
    int seconds { 0 };
    int x { 0 };
    std::int64_t nanos { 0 };
    bool operator==(Got const&) const = default;
};

std::ostream& operator<<(std::ostream& out, Got const& g)
{
    return out << "#" << g.number << " at " << g.seconds << " (x " << g.x << ") " << g.nanos;
}

// The hour's last readings, five a second, the last of them the first of
// 15:00:00, which starts the hourly save; the new journal goes on in that
// second and numbers its readings from 1 again, as the recorder does.
std::vector<Logged> HourReadings()
{
    std::vector<Logged> readings;
    for (int i = 0; i < 89; ++i)
        readings.push_back({ i + 1, 14 * 3600 + 59 * 60 + 42 + i / 5, 100 + i, 200 + i });
    readings.push_back({ 90, 15 * 3600, 189, 289 });
    return readings;
}

std::vector<Logged> NextReadings()
{
    std::vector<Logged> readings;
    for (int i = 0; i < 20; ++i)
        readings.push_back({ i + 1, 15 * 3600 + (i + 1) / 5, 300 + i, 400 + i });
    return readings;
}

// The stamps the readings of a stream take: the k-th reading of a second
// lies k / 1280 s after its start.
std::vector<Got> Stamped(std::vector<Logged> const& stream)
{
    std::map<int, std::int64_t> inSecond;
    std::vector<Got> stamped;
    for (auto const& r : stream)
        stamped.push_back({ r.number, r.seconds, r.x, (kDecember14 + r.seconds) * 1'000'000'000 + inSecond[r.seconds]++ * 781'250 });
    return stamped;
}

// A line typed into the log before the reading of the given index (the
// hour's count of readings: after the last).
struct Typed {
    std::size_t before { 0 };
    std::string text;
};

// How the source meets the hourly save.
enum class Meeting {
    // Following the journal when it is emptied.
    Following,
    // Restarted from the cursor it wrote before the save.
    Restarted,
    // Following, a few readings into the hourly file, then restarted from
    // that place.
    RestartedInTheFile,
    // Following, then sent back to a place before the save, as after a
    // lost connection.
    Rewound,
};

struct TypedCase {
    char const* name;
    std::vector<Typed> typed;
};

void PrintTo(TypedCase const& c, std::ostream* out)
{
    *out << c.name;
}

// The readings taken before the save; the rest of the hour is written
// after them, and only the hourly file holds them when the source goes on.
constexpr std::size_t kTakenBefore = 60;

// One run: the readings of the hour followed, the save, the next hour's.
class Scenario {
public:
    std::string Journal() const { return dir.File("ostrel-vibrations.journal"); }
    void Append(std::vector<Logged> const& readings, std::size_t from, std::size_t to)
    {
        std::ofstream out(Journal(), std::ios::binary | std::ios::app);
        for (std::size_t i = from; i < to; ++i)
            out << LineOf(readings[i]) << "\r\n";
    }
    // The hourly save: the log, the typed lines among the readings, to
    // V_15_0.vib; the journal emptied in place.
    void HourlySave(std::vector<Logged> const& readings, std::vector<Typed> const& typed)
    {
        std::string log;
        for (std::size_t i = 0; i <= readings.size(); ++i) {
            for (auto const& t : typed)
                if (t.before == i)
                    log += t.text + "\r\n";
            if (i < readings.size())
                log += LineOf(readings[i]) + (i == edited ? " motor" : "") + "\r\n";
        }
        WriteBytes(dir.File("V_15_0.vib"), log);
        struct timespec const written[2] = { { kDecember14 + 15 * 3600, 0 }, { kDecember14 + 15 * 3600, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.File("V_15_0.vib").c_str(), written, 0), 0);
        ASSERT_EQ(::truncate(Journal().c_str(), 0), 0);
    }
    std::unique_ptr<JournalSource> Source()
    {
        return std::make_unique<JournalSource>(dir.Path().string(), "ostrel-vibrations.journal", [] { return MomentOf(kDay14, 15 * 3600 + 1800); });
    }
    // Goes to a position as the publisher does, its stamps with it.
    void Seek(JournalSource& source, StreamPosition const& position)
    {
        if (auto const note = source.Seek(position))
            told.push_back(*note);
        StampState state = source.Here().stamp;
        if (state.started && position.stamp.started && state.moment == position.stamp.moment)
            state.slot = position.stamp.slot;
        stamper.Reset(state);
    }
    // Takes up to count readings (all there are without one).
    void Take(JournalSource& source, std::size_t count = SIZE_MAX)
    {
        int idle = 0;
        while (count > 0 && idle < 3) {
            StreamReading taken;
            if (source.Take(taken) != ReadingSource::Took::Reading) {
                ++idle;
                continue;
            }
            idle = 0;
            --count;
            std::int64_t const nanos = stamper.Stamp(taken.moment);
            got.push_back({ taken.reading.number, static_cast<int>(taken.moment - MomentOf(kDay14, 0)), taken.reading.x, nanos });
        }
        for (auto const& note : source.TakeNotes())
            told.push_back(note);
    }
    // Where the source is, with its stamps, as the cursor keeps it.
    StreamPosition Cursor(JournalSource const& source) const
    {
        StreamPosition here = source.Here();
        here.stamp = stamper.State();
        if (earlierCursor)
            here.taken.reset();
        auto const parsed = ParseCursor(FormatCursor(here));
        EXPECT_TRUE(parsed);
        return parsed.value_or(StreamPosition {});
    }

    void Run(Meeting meeting, std::vector<Typed> const& typed)
    {
        auto const hour = HourReadings();
        auto const next = NextReadings();
        Append(hour, 0, kTakenBefore);
        auto source = Source();
        source->SeekStart();
        Take(*source, kTakenBefore);
        ASSERT_EQ(got.size(), kTakenBefore);
        StreamPosition const beforeSave = Cursor(*source);
        if (meeting == Meeting::Restarted)
            source.reset();
        // The rest of the hour, the save, the next hour's first readings.
        Append(hour, kTakenBefore, hour.size());
        HourlySave(hour, typed);
        Append(next, 0, next.size());
        if (meeting == Meeting::Restarted) {
            source = Source();
            Seek(*source, beforeSave);
        } else if (meeting == Meeting::RestartedInTheFile) {
            Take(*source, 8);
            StreamPosition const inFile = Cursor(*source);
            source = Source();
            Seek(*source, inFile);
        } else if (meeting == Meeting::Rewound) {
            Take(*source, 8);
            Seek(*source, beforeSave);
        }
        Take(*source);
    }

    TempDir dir;
    Stamper stamper;
    std::vector<Got> got;
    std::vector<std::string> told;
    // The reading whose line the user changed in the log, if any.
    std::size_t edited { SIZE_MAX };
    // The cursor as the version before kept it: no readings taken.
    bool earlierCursor { false };
};

class HandTyped : public ::testing::TestWithParam<TypedCase> { };

// Everything, once, in order, each with the stamp it has without the typed
// lines; after a rewind the readings after its place go a second time,
// with the same stamps.
std::vector<Got> Expected(Meeting meeting)
{
    auto const hour = HourReadings();
    auto const next = NextReadings();
    std::vector<Logged> stream = hour;
    stream.insert(stream.end(), next.begin(), next.end());
    auto const stamped = Stamped(stream);
    if (meeting != Meeting::Rewound)
        return stamped;
    std::vector<Got> expected(stamped.begin(), stamped.begin() + kTakenBefore + 8);
    expected.insert(expected.end(), stamped.begin() + kTakenBefore, stamped.end());
    return expected;
}

TEST_P(HandTyped, TheSourceGoesOnRightAfterTheLastReadingTaken)
{
    for (Meeting const meeting : { Meeting::Following, Meeting::Restarted, Meeting::RestartedInTheFile, Meeting::Rewound }) {
        SCOPED_TRACE("meeting the save " + std::to_string(static_cast<int>(meeting)));
        Scenario run;
        run.Run(meeting, GetParam().typed);
        EXPECT_EQ(run.got, Expected(meeting));
        EXPECT_TRUE(run.told.empty()) << run.told.front();
    }
}

// The readings' lines, as the tests type copies of them.
std::string Copy(std::size_t index)
{
    return LineOf(HourReadings()[index]);
}

INSTANTIATE_TEST_SUITE_P(Lines, HandTyped,
    ::testing::Values(TypedCase { "none", {} }, TypedCase { "a heading at the top", { { 0, "Hal 2, motor 3: opstart" } } },
        TypedCase { "a long remark at the top", { { 0, std::string(3000, 'm') } } },
        TypedCase { "a remark among the first readings taken", { { 12, "motor startet 14:59" } } },
        TypedCase { "a remark among the readings taken, past the first kibibyte", { { 50, "motor startet 14:59, lejet larmer lidt ved fuld fart" } } },
        TypedCase { "a remark after the last reading taken", { { kTakenBefore, "motor startet 14:59" } } },
        TypedCase { "a remark among the readings not taken", { { 75, "motor stoppet" } } },
        TypedCase { "several remarks, before and after", { { 0, "Hal 2" }, { 5, "" }, { 5, "---" }, { 45, "bem\xe6rk" }, { 59, "ny lejring" }, { 63, "slut" }, { 90, "timen slut" } } },
        TypedCase { "a line that reads as a reading, among those taken", { { 10, "1  2    14: 59: 43   7" }, { 55, "0  0    14: 59: 53   59" } } },
        TypedCase { "a copy of the last reading taken, just before it", { { kTakenBefore - 1, Copy(kTakenBefore - 1) } } },
        TypedCase { "a copy of the last reading taken, just after it", { { kTakenBefore, Copy(kTakenBefore - 1) } } },
        TypedCase { "a copy of the last reading taken, a few readings before it, after a heading",
            { { 0, "Hal 2, motor 3: opstart efter eftersyn, vibrationer maalt hver femtedel sekund, lejer nye" },
                { kTakenBefore - 3, Copy(kTakenBefore - 1) } } },
        TypedCase { "copies of readings, before and after", { { 3, Copy(2) }, { 3, Copy(1) }, { 50, Copy(kTakenBefore - 1) }, { 70, "" } } }),
    [](auto const& info) {
        std::string name;
        for (char const c : std::string(info.param.name))
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
        return name;
    });

// The last reading taken, changed in the log before the save (a word
// typed after it): it is nowhere in the hourly file, which is told and
// published again from its start, the readings with the stamps they had.
TEST(HandTypedEdit, ALastReadingNoLongerThereIsToldAndItsFileSentAgain)
{
    for (Meeting const meeting : { Meeting::Following, Meeting::Restarted, Meeting::Rewound }) {
        SCOPED_TRACE("meeting the save " + std::to_string(static_cast<int>(meeting)));
        Scenario run;
        run.edited = kTakenBefore - 1;
        run.Run(meeting, {});
        // Rewound, it is told again, and the file sent from its start again.
        ASSERT_EQ(run.told.size(), meeting == Meeting::Rewound ? 2u : 1u);
        EXPECT_NE(run.told[0].find("the last reading published (2026-12-14 14:59:53, number 60) is not in"), std::string::npos)
            << run.told[0];
        EXPECT_NE(run.told[0].find("V_15_0.vib as it was (changed in the log?); publishing that file again from its start"), std::string::npos) << run.told[0];
        auto const hour = HourReadings();
        auto const next = NextReadings();
        std::vector<Logged> stream = hour;
        stream.insert(stream.end(), next.begin(), next.end());
        std::vector<Logged> again = stream;
        again.erase(again.begin() + static_cast<std::ptrdiff_t>(kTakenBefore - 1));
        auto const first = Stamped(stream);
        auto const second = Stamped(again);
        std::vector<Got> expected(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(kTakenBefore));
        if (meeting == Meeting::Rewound)
            expected.insert(expected.end(), second.begin(), second.begin() + 8);
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(run.got, expected);
    }
}

// A cursor the version before wrote knows only the time of day of its last
// reading: where the line at its offset is of that time, it goes on there;
// else (lines typed before it) it publishes the hourly file again.
TEST(HandTypedEarlierCursor, GoesOnAtItsOffsetOrSendsTheFileAgain)
{
    struct Case {
        char const* name;
        std::vector<Typed> typed;
        bool sentAgain;
    };
    for (Case const& c : std::vector<Case> { { "no typed lines", {}, false },
             { "a remark among the readings taken", { { 50, "motor startet 14:59, lejet larmer lidt" } }, true } }) {
        SCOPED_TRACE(c.name);
        Scenario run;
        run.earlierCursor = true;
        run.Run(Meeting::Restarted, c.typed);
        auto const hour = HourReadings();
        auto const next = NextReadings();
        std::vector<Logged> stream = hour;
        stream.insert(stream.end(), next.begin(), next.end());
        auto const stamped = Stamped(stream);
        std::vector<Got> expected(stamped.begin(), stamped.begin() + static_cast<std::ptrdiff_t>(kTakenBefore));
        expected.insert(expected.end(), stamped.begin() + static_cast<std::ptrdiff_t>(c.sentAgain ? 0 : kTakenBefore), stamped.end());
        EXPECT_EQ(run.got, expected);
        EXPECT_EQ(run.told.size(), c.sentAgain ? 1u : 0u);
    }
}

}
