// publish without a broker: the timestamps, the payloads, the cursor, the
// settings, the sources of readings and the publishing loop against a fake
// link.
#include "vibtool/cli/Options.h"
#include "vibtool/commands/Publish.h"
#include "vibtool/commands/PublishConfig.h"
#include "vibtool/commands/PublishCursor.h"
#include "vibtool/commands/PublishFormat.h"
#include "vibtool/commands/PublishSource.h"

#include "support/TempDir.h"
#include "PublishTestTimes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

using namespace ostrel::vibtool;
using ostrel::testing::ReadBytes;
using ostrel::testing::TempDir;
using ostrel::testing::WriteBytes;
using ostrel::testing::kDay14;
using ostrel::testing::kDecember14;

namespace {

// Builds one reading as a text line ending in CR LF. Hours, minutes and seconds are not padded
// with zeros, and the line carries no date, so the day has to come from elsewhere, such as the
// kDay14 given with a file. Line(1, 2, 50400, 7) gives "1  2    14: 0: 0   7".
std::string Line(int x, int y, int seconds, long number)
{
    int const h = seconds / 3600;
    int const m = seconds / 60 % 60;
    int const s = seconds % 60;
    return std::to_string(x) + "  " + std::to_string(y) + "    " + std::to_string(h) + ": " + std::to_string(m) + ": " + std::to_string(s)
        + "   " + std::to_string(number) + "\r\n";
}

// Readings numbered from first on, perSecond in each second from start (seconds after midnight).
std::string Lines(long first, long count, int start, int perSecond)
{
    // The integer division i / perSecond moves the clock on, so perSecond must not be zero. With
    // start 14 * 3600 + 3590, 50 readings at 5 per second run from 14:59:50 to 14:59:59. x and y
    // start over with i in each call, so it is the number that tells the readings of two calls
    // apart.
    std::string text;
    for (long i = 0; i < count; ++i)
        text += Line(static_cast<int>(i % 1000), static_cast<int>((i * 7) % 1000), start + static_cast<int>(i / perSecond), first + i);
    return text;
}

Moment At(int hour, int minute, int second)
{
    return MomentOf(kDay14, hour * 3600 + minute * 60 + second);
}

// The counterpart of At on the same day: At gives the moment a reading has, Nanos the timestamp
// expected for it, counted from the Unix epoch, with fraction as the nanoseconds within the
// second.
std::int64_t Nanos(int hour, int minute, int second, std::int64_t fraction)
{
    return (kDecember14 + hour * 3600 + minute * 60 + second) * 1'000'000'000 + fraction;
}

// The timestamps.

struct StampCase {
    char const* name;
    // Readings per second, in stream order.
    std::vector<int> perSecond;
    // Expected: (index of a reading, nanoseconds after its second's start).
    std::vector<std::pair<int, std::int64_t>> expected;
    // Every stamp differs (all but the farthest beyond a second's slots).
    bool unique { true };
};

class StampTest : public ::testing::TestWithParam<StampCase> { };

// Feeds one Stamper a whole table row, the readings of entry s all at second s after 14:00, so the
// slot count has to start again by itself when the second changes.
TEST_P(StampTest, GivesEachReadingOfASecondItsSlot)
{
    Stamper stamper;
    std::vector<std::int64_t> stamps;
    std::vector<int> secondOf;
    for (std::size_t s = 0; s < GetParam().perSecond.size(); ++s)
        for (int k = 0; k < GetParam().perSecond[s]; ++k) {
            stamps.push_back(stamper.Stamp(At(14, 0, static_cast<int>(s))));
            // The expected fractions are relative to a reading's own second, and the index alone
            // does not tell which second that is.
            secondOf.push_back(static_cast<int>(s));
        }
    for (auto const& [index, fraction] : GetParam().expected)
        EXPECT_EQ(stamps[static_cast<std::size_t>(index)], Nanos(14, 0, secondOf[static_cast<std::size_t>(index)], fraction)) << "reading " << index;
    // adjacent_find with greater_equal looks for a neighbouring pair where the left stamp is equal
    // or later, so finding none means strictly rising. is_sorted in the other branch lets equal
    // neighbours pass.
    if (GetParam().unique)
        EXPECT_TRUE(std::adjacent_find(stamps.begin(), stamps.end(), std::greater_equal<>()) == stamps.end()) << "not strictly rising";
    else
        EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end())) << "not rising";
}

// A second has 1280 slots of 1,000,000,000 / 1280 = 781,250 ns, so reading 640 falls on half a
// second and reading 1279 on 999,218,750. Readings beyond the slots follow 1 ns apart: reading
// 1280 gets 999,218,751. That leaves room up to index 1280 + 781,248, which gets 999,999,999; the
// one after it repeats that value rather than run into the next second.
INSTANTIATE_TEST_SUITE_P(Slots, StampTest,
    ::testing::Values(StampCase { "OneReading", { 1, 1 }, { { 0, 0 }, { 1, 0 } } },
        StampCase { "FullSecond", { 1280, 1 }, { { 0, 0 }, { 1, 781'250 }, { 640, 500'000'000 }, { 1279, 999'218'750 }, { 1280, 0 } } },
        StampCase { "OneBeyond", { 1281, 2 }, { { 1279, 999'218'750 }, { 1280, 999'218'751 }, { 1281, 0 }, { 1282, 781'250 } } },
        StampCase { "FarBeyond", { 1280 + 781'250 }, { { 1280 + 781'248, 999'999'999 }, { 1280 + 781'249, 999'999'999 } }, false }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Stamp, FarBeyondRepeatsOnlyTheSecondsLastNanosecond)
{
    // The table's last case allows a repeat there: it is the documented end.
    EXPECT_EQ(SlotNanos(1280 + 781'248), 999'999'999);
    // One index earlier is still 1 ns lower, so the repeat starts no sooner than it must.
    EXPECT_EQ(SlotNanos(1280 + 781'247), 999'999'998);
}

// Saves the state after every stamp, then starts a new Stamper from each saved state but the last
// and expects the remaining stamps to come out the same. This is what lets a batch that is sent
// again carry its former timestamps.
TEST(Stamp, ResumesFromAStateAsTheFirstPassDid)
{
    Stamper first;
    std::vector<std::int64_t> all;
    std::vector<StampState> states;
    for (int i = 0; i < 10; ++i) {
        all.push_back(first.Stamp(At(14, 0, i < 6 ? 0 : 1)));
        states.push_back(first.State());
    }
    // The cuts fall both inside a second, where the count must go on, and after reading 5, where
    // the next reading opens a new second and must get slot 0. The last state is left out because
    // no reading follows it.
    for (std::size_t cut = 0; cut < all.size() - 1; ++cut) {
        Stamper resumed(states[cut]);
        for (std::size_t i = cut + 1; i < all.size(); ++i)
            EXPECT_EQ(resumed.Stamp(At(14, 0, i < 6 ? 0 : 1)), all[i]) << "resumed after " << cut;
    }
}

// Both files hold three readings of 14:00:00, whatever hour their names give. The stamper sees
// just the moments, so the first reading of the second file must get slot 3, at 2,343,750 ns, and
// not slot 0 again, which would collide with the first file's.
TEST(Stamp, AFileBoundaryWithinASecondGoesOnCounting)
{
    TempDir dir;
    WriteBytes(dir.File("V_14_0.vib"), Lines(1, 3, 14 * 3600, 1280));
    WriteBytes(dir.File("V_15_0.vib"), Lines(4, 3, 14 * 3600, 1280));
    FilesSource source({ { dir.File("V_14_0.vib"), 0, {}, kDay14 }, { dir.File("V_15_0.vib"), 0, {}, kDay14 } });
    source.SeekStart();
    Stamper stamper;
    std::vector<std::int64_t> stamps;
    StreamReading reading;
    while (source.Take(reading) == ReadingSource::Took::Reading)
        stamps.push_back(stamper.Stamp(reading.moment));
    ASSERT_EQ(stamps.size(), 6u);
    for (std::size_t i = 0; i < stamps.size(); ++i)
        EXPECT_EQ(stamps[i], Nanos(14, 0, 0, static_cast<std::int64_t>(i) * 781'250));
}

// The fraction is padded to nine digits: 781,250 ns must read .000781250, as without the leading
// zeros it would mean another time. A zero fraction is written out in full too.
TEST(Stamp, RfcTimeHasNanosecondsAndZ)
{
    EXPECT_EQ(Rfc3339(Nanos(14, 5, 9, 781'250)), "2026-12-14T14:05:09.000781250Z");
    EXPECT_EQ(Rfc3339(0), "1970-01-01T00:00:00.000000000Z");
}

// The payloads.

TEST(Payload, LineProtocolEscapesTagValues)
{
    // Blank, comma and equals sign separate the parts of a line-protocol record, so inside a tag
    // value they need a backslash. The backslash in the instrument is doubled; the C++ literals
    // double each one once more, so "a\\\\b" below stands for two backslashes in the payload.
    PayloadWriter const writer(PayloadFormat::Line, "north plant,A=1", "a\\b");
    std::string payload;
    writer.Begin(payload);
    writer.Add(payload, 1765708800000781250, 12, -345, 4);
    writer.Add(payload, 1765708800001562500, 0, 7, 5);
    writer.End(payload);
    // The records are separated by a line feed and none follows the last one. The i after x, y and
    // number marks them as integers, while the timestamp stands bare at the end.
    EXPECT_EQ(payload,
        "vibration,site=north\\ plant\\,A\\=1,instrument=a\\\\b x=12i,y=-345i,number=4i 1765708800000781250\n"
        "vibration,site=north\\ plant\\,A\\=1,instrument=a\\\\b x=0i,y=7i,number=5i 1765708800001562500");
}

TEST(Payload, JsonIsAnArrayOfReadings)
{
    PayloadWriter const writer(PayloadFormat::Json, "s", "i");
    std::string payload;
    writer.Begin(payload);
    writer.Add(payload, Nanos(14, 5, 9, 781'250), 12, 345, 4);
    writer.Add(payload, Nanos(14, 5, 9, 1'562'500), -1, 0, 5);
    writer.End(payload);
    // Each reading carries its time twice, as text and as whole nanoseconds. The second object
    // also shows that a negative x stays a plain number and that the comma stands between objects
    // only.
    EXPECT_EQ(payload,
        "[{\"time\":\"2026-12-14T14:05:09.000781250Z\",\"ns\":1797257109000781250,\"x\":12,\"y\":345,\"number\":4},"
        "{\"time\":\"2026-12-14T14:05:09.001562500Z\",\"ns\":1797257109001562500,\"x\":-1,\"y\":0,\"number\":5}]");
}

TEST(Payload, MetaNamesTheSchema)
{
    PublishSettings settings;
    settings.site = "hall \"2\"";
    settings.instrument = "i";
    settings.format = PayloadFormat::Json;
    // The payload is checked by fragments, so the order of its fields is left open. The quotes in
    // the site have to come out escaped, or the text would no longer be JSON.
    std::string const meta = MetaPayload(settings);
    EXPECT_NE(meta.find("\"site\":\"hall \\\"2\\\"\""), std::string::npos) << meta;
    EXPECT_NE(meta.find("\"format\":\"json\""), std::string::npos) << meta;
    EXPECT_NE(meta.find("\"measurement\":\"vibration\""), std::string::npos) << meta;
    EXPECT_NE(meta.find("\"timestamp_precision\":\"ns\""), std::string::npos) << meta;
}

// The cursor.

StreamPosition SomePosition()
{
    // Each part gets a value that would show a slip in reading it back: the hash has its top bit
    // set and so needs all 64 bits unsigned, one of the taken values is negative, and the slot is
    // 1279, the last regular one. 50407 is 14:00:07 as seconds after midnight, in step with the
    // stamp's moment.
    return { 2, { 1024, 0xfedcba9876543210ull }, 123456, { true, At(14, 0, 7), 1279 }, TakenReadings { 4100, 4099, 50407, -12, 345 } };
}

TEST(Cursor, RoundTripsThroughItsFile)
{
    TempDir dir;
    std::string const path = dir.File("c.cursor");
    ASSERT_TRUE(SaveCursor(path, SomePosition()));
    LoadedCursor const loaded = LoadCursor(path);
    ASSERT_EQ(loaded.found, LoadedCursor::Found::Position);
    EXPECT_EQ(loaded.position, SomePosition());
    // Nothing left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(Cursor, DamageIsFound)
{
    // The text of a valid cursor, from which the first damaged cases are made. Those that come
    // straight from FormatCursor have a matching check, so they must be refused for what they say
    // and not for their checksum.
    std::string const good = FormatCursor(SomePosition());
    std::vector<std::pair<char const*, std::string>> const damaged {
        { "a digit changed", [&] {
             std::string text = good;
             // The offset becomes 923456, still a well-formed number, so it is the check that has
             // to give the change away.
             text[text.find("123456")] = '9';
             return text;
         }() },
        { "cut short", good.substr(0, good.size() / 2) },
        { "empty", "" },
        { "zeros", std::string(200, '\0') },
        { "no check", good.substr(0, good.find("check")) },
        // Well formed, but past bytes it never recorded: where it points
        // cannot be told from another file's bytes.
        { "a prefix shorter than its offset", FormatCursor({ 0, { 0, 0 }, 500, {}, {} }) },
        { "a prefix shorter than a kibibyte and its offset", FormatCursor({ 0, PrefixOf(std::string(600, 'a')), 2000, {}, {} }) },
        // 2^64 - 1 below zero wraps round to 1 when read as 64 bits.
        { "a number below the lowest of 64 bits", [&] {
             std::string text = good;
             text.replace(text.find("file 2"), 6, "file -18446744073709551615");
             // The check is computed anew over the altered body. Otherwise the text would be
             // refused for its checksum and the range of the number would not be tested at all.
             std::string const body = text.substr(0, text.find("check "));
             return body + "check " + std::to_string(HashBytes(body)) + "\n";
         }() },
        // Moments no calendar reaches, which no reading can have had.
        { "a moment before the year 1", FormatCursor({ 0, { 0, 0 }, 0, { true, -62'135'596'801, 0 }, {} }) },
        { "a moment after the year 9999", FormatCursor({ 0, { 0, 0 }, 0, { true, 253'402'300'800, 0 }, {} }) },
        { "the lowest moment of 64 bits", FormatCursor({ 0, { 0, 0 }, 0, { true, INT64_MIN, 0 }, {} }) },
    };
    for (auto const& [what, text] : damaged)
        EXPECT_FALSE(ParseCursor(text)) << what;
    // The calendar's ends themselves are moments.
    for (std::int64_t const moment : { -62'135'596'800LL, 253'402'300'799LL })
        EXPECT_TRUE(ParseCursor(FormatCursor({ 0, { 0, 0 }, 0, { true, moment, 0 }, {} }))) << moment;
    TempDir dir;
    WriteBytes(dir.File("c"), good.substr(0, 40));
    // A cursor cut off at 40 bytes and one that is not there must give different answers: Damaged
    // comes with a problem to tell, None is simply the state before a first cursor is written.
    LoadedCursor const loaded = LoadCursor(dir.File("c"));
    EXPECT_EQ(loaded.found, LoadedCursor::Found::Damaged);
    EXPECT_NE(loaded.problem.find("damaged"), std::string::npos);
    EXPECT_EQ(LoadCursor(dir.File("none")).found, LoadedCursor::Found::None);
}

// The cursor's own name is a link to another file. Saving must replace the link itself and leave
// its target alone, so afterwards the name is a regular file holding the cursor.
TEST(Cursor, IsWrittenAnewNeverThroughALink)
{
    TempDir dir;
    WriteBytes(dir.File("elsewhere"), "precious");
    std::filesystem::create_symlink(dir.File("elsewhere"), dir.File("c.cursor"));
    ASSERT_TRUE(SaveCursor(dir.File("c.cursor"), SomePosition()));
    EXPECT_EQ(ReadBytes(dir.File("elsewhere")), "precious");
    // symlink_status looks at the name itself. The plain status would follow a link and report a
    // regular file even if the link were still in place.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.File("c.cursor"))));
    EXPECT_EQ(ReadBytes(dir.File("c.cursor")), FormatCursor(SomePosition()));
}

TEST(Cursor, ALinkPlantedAtItsTemporaryNameStopsTheWrite)
{
    TempDir dir;
    WriteBytes(dir.File("elsewhere"), "precious");
    // Rebuilds the temporary name that SaveCursor uses, the cursor's path with the process id and
    // .tmp. If that naming changes, this line has to change with it, or the link is not in the way
    // and the save succeeds.
    std::string const temporary = dir.File("c.cursor") + "." + std::to_string(::getpid()) + ".tmp";
    std::filesystem::create_symlink(dir.File("elsewhere"), temporary);
    EXPECT_FALSE(SaveCursor(dir.File("c.cursor"), SomePosition()));
    EXPECT_EQ(ReadBytes(dir.File("elsewhere")), "precious");
    EXPECT_FALSE(std::filesystem::exists(dir.File("c.cursor")));
}

TEST(Cursor, AFolderThatRefusesItIsAnError)
{
    TempDir dir;
    // The folder "missing" does not exist, and SaveCursor has to report that as a failure instead
    // of creating it.
    EXPECT_FALSE(SaveCursor(dir.File("missing/c.cursor"), SomePosition()));
}

// Seek returns a message when it cannot go to the position, and the source must then stand at the
// start of its files. The cases cover an offset beyond the file, a file index beyond the list, and
// a file whose first bytes have another hash.
TEST(Cursor, PastTheEndOrNotMatchingRestartsFromTheStart)
{
    TempDir dir;
    WriteBytes(dir.File("a.vib"), Lines(1, 10, 3600, 1));
    std::uint64_t const size = std::filesystem::file_size(dir.File("a.vib"));
    auto const prefix = PrefixOf(ReadBytes(dir.File("a.vib")));
    struct Case {
        char const* what;
        StreamPosition position;
        char const* told;
    };
    // Each case is wrong in one respect. In the last one offset 30 lies within the file, whose
    // first line alone has 21 bytes, so the altered hash is what has to stop it.
    std::vector<Case> const cases {
        { "past the file's end", { 0, prefix, size + 10, {}, {} }, "past the end" },
        { "past the files", { 3, {}, 0, {}, {} }, "past the files" },
        { "other bytes", { 0, { prefix.length, prefix.hash + 1 }, 30, {}, {} }, "does not match" },
    };
    for (auto const& c : cases) {
        // A new source for each case, so that the place reached by the previous one cannot help or
        // hinder.
        FilesSource source({ { dir.File("a.vib"), size, {}, kDay14 } });
        auto const told = source.Seek(c.position);
        ASSERT_TRUE(told) << c.what;
        EXPECT_NE(told->find(c.told), std::string::npos) << *told;
        StreamReading reading;
        // Take follows without a SeekStart: the failed Seek itself must have gone back to reading
        // 1.
        ASSERT_EQ(source.Take(reading), ReadingSource::Took::Reading);
        EXPECT_EQ(reading.reading.number, 1) << c.what;
    }
}

// The settings.

TEST(Config, ReadsKeysAndValues)
{
    auto const parsed = ParseConfig("# publisher\n\nbroker = mqtts://b.example:8884  # the hall's\n  site=hall 2\r\nformat = json\n");
    ASSERT_TRUE(std::holds_alternative<std::vector<ConfigSetting>>(parsed));
    auto const& settings = std::get<std::vector<ConfigSetting>>(parsed);
    ASSERT_EQ(settings.size(), 3u);
    EXPECT_EQ(settings[0].key, "broker");
    EXPECT_EQ(settings[0].value, "mqtts://b.example:8884");
    EXPECT_EQ(settings[1].value, "hall 2");
    EXPECT_EQ(settings[1].line, 4);
    EXPECT_EQ(settings[2].line, 5);
}

TEST(Config, ABadLineIsToldWithItsNumber)
{
    struct Case {
        char const* text;
        int line;
        char const* says;
    };
    for (auto const& c : std::vector<Case> { { "site = a\nbroker mqtt://x\n", 2, "key = value" }, { "# a\n\npassword = secret\n", 3, "unknown key" },
             { "site =\n", 1, "no value" }, { "= x\n", 1, "unknown key" } }) {
        auto const parsed = ParseConfig(c.text);
        ASSERT_TRUE(std::holds_alternative<ConfigFault>(parsed)) << c.text;
        EXPECT_EQ(std::get<ConfigFault>(parsed).line, c.line) << c.text;
        EXPECT_NE(std::get<ConfigFault>(parsed).message.find(c.says), std::string::npos) << std::get<ConfigFault>(parsed).message;
    }
}

TEST(Config, BrokerAddresses)
{
    struct Case {
        char const* text;
        bool good;
        char const* host;
        int port;
        bool tls;
    };
    // Without a port, mqtt gets 1883 and mqtts 8883. An IPv6 address needs brackets, which are not
    // part of the host returned. Ports 0 and 65536 lie just outside the valid range, and a colon
    // with nothing after it is an error, not a request for the default.
    for (auto const& c : std::vector<Case> { { "mqtt://broker", true, "broker", 1883, false }, { "mqtts://broker", true, "broker", 8883, true },
             { "mqtt://10.0.0.5:1884", true, "10.0.0.5", 1884, false }, { "mqtts://[::1]:9000", true, "::1", 9000, true },
             { "mqtt://[::1]", true, "::1", 1883, false }, { "http://broker", false, "", 0, false }, { "mqtt://", false, "", 0, false }, { "mqtt://b:0", false, "", 0, false },
             { "mqtt://b:65536", false, "", 0, false }, { "mqtt://b:", false, "", 0, false }, { "mqtt://user@b", false, "", 0, false }, { "broker:1883", false, "", 0, false } }) {
        auto const address = ParseBrokerAddress(c.text);
        ASSERT_EQ(address.has_value(), c.good) << c.text;
        // The refused addresses have no value to look into, so the checks below must not be
        // reached for them.
        if (!c.good)
            continue;
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->tls, c.tls);
    }
}

TEST(Config, CommandLineOverridesTheFile)
{
    TempDir dir;
    WriteBytes(dir.File("p.conf"), "broker = mqtt://a\nsite = one\nformat = json\ninstrument = pump\n");
    // --site stands before --config, so the command line has to win by its rank and not by coming
    // later. The instrument is given in the file alone and must still get through.
    auto const parsed = ParseOptions({ "publish", "--site", "two", "--config", dir.File("p.conf"), "V_1_0.vib" });
    // The message after << is evaluated only when the assertion fails, that is, when parsed does
    // hold WrongOptions. The same get on a good result would throw.
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<WrongOptions>(parsed).message;
    auto const& options = std::get<Options>(parsed);
    EXPECT_EQ(options.command, Command::Publish);
    EXPECT_EQ(options.broker, "mqtt://a");
    EXPECT_EQ(options.site, "two");
    EXPECT_EQ(options.instrument, "pump");
    EXPECT_EQ(options.payload, PayloadFormat::Json);
    EXPECT_EQ(options.inputs, std::vector<std::string> { "V_1_0.vib" });
}

TEST(Config, WrongCommandLines)
{
    TempDir dir;
    WriteBytes(dir.File("bad.conf"), "broker = mqtt://a\n\nformat = xml\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    for (auto const& c : std::vector<Case> {
             { { "publish" }, "needs --broker" },
             { { "publish", "--broker", "tcp://a" }, "mqtt://HOST" },
             { { "publish", "--broker", "mqtt://a", "--password", "x" }, "unknown option '--password'" },
             { { "publish", "--broker", "mqtt://a", "--site", "a/b" }, "'/'" },
             { { "publish", "--broker", "mqtt://a", "--cert", "c.pem" }, "--cert and --key" },
             { { "publish", "--broker", "mqtt://a", "--format", "csv" }, "line or json" },
             { { "publish", "--broker", "mqtt://a", "--topic-prefix", "a/+" }, "'+'" },
             { { "publish", "--config", dir.File("bad.conf") }, dir.File("bad.conf") + ":3: format: line or json" },
             { { "publish", "--config", dir.File("none.conf") }, "cannot read" },
             { { "summary", "--broker", "mqtt://a", "x.vib" }, "does not take" },
         }) {
        auto const parsed = ParseOptions(c.arguments);
        ASSERT_TRUE(std::holds_alternative<WrongOptions>(parsed)) << c.arguments.back();
        EXPECT_NE(std::get<WrongOptions>(parsed).message.find(c.says), std::string::npos) << std::get<WrongOptions>(parsed).message;
    }
    // summary keeps its own --format.
    ASSERT_TRUE(std::holds_alternative<Options>(ParseOptions({ "summary", "--format", "table", "x.vib" })));
}

// The publishing loop against a fake broker.

class FakeLink final : public BrokerLink {
public:
    // Owns copies of topic and payload, since the payload reaches Publish as a view that need not
    // outlive the call.
    struct Sent {
        int id { 0 };
        std::string topic;
        std::string payload;
        bool retain { false };
    };

    // Returns success in either case; how the connection went is told later, by an event that the
    // next Service hands out. Thus the publisher under test has to wait for its answer as with a
    // real broker. Only version 5 can be refused, so a second try with 3.1.1 gets through.
    ostrel::base::Status Connect(MqttVersion version, RetainedMessage const& will) override
    {
        ++connects;
        versions.push_back(version);
        this->will = will;
        if (refuseVersion5 && version == MqttVersion::V5) {
            LinkEvent refused;
            refused.kind = LinkEvent::Kind::ConnectFailed;
            refused.versionRefused = true;
            refused.reason = "unsupported protocol version";
            pending.push_back(refused);
        } else {
            LinkEvent connected;
            connected.kind = LinkEvent::Kind::Connected;
            pending.push_back(connected);
        }
        return {};
    }
    // Records the message and, if told to, queues its answer at once. The answer is queued before
    // the id is returned, but the caller sees it only at the next Service. With autoAck off the
    // meta message is still answered as long as metaAck is set, so a test can hold back the
    // readings' answers alone.
    ostrel::base::Result<int> Publish(std::string const& topic, std::string_view payload, bool retain) override
    {
        int const id = nextId++;
        sent.push_back({ id, topic, std::string(payload), retain });
        if (autoAck || (topic.ends_with("/meta") && metaAck))
            Ack(id, metaAck.value_or(0));
        return id;
    }
    // Hands over all queued events in the order they were queued and leaves the queue empty, so
    // none is delivered twice. Neither argument is used and nothing waits, which keeps the tests
    // free of real time.
    std::vector<LinkEvent> Service(int, Waking) override { return std::exchange(pending, {}); }
    void Disconnect() override { ++disconnects; }

    // Tests call this to answer messages in an order of their choice. A code of 0 accepts the
    // message; 0x87 is the MQTT 5 reason code for "Not authorized" and is the one that gets a text
    // here.
    void Ack(int id, int code = 0)
    {
        LinkEvent event;
        event.kind = LinkEvent::Kind::Acknowledged;
        event.messageId = id;
        event.reasonCode = code;
        event.reason = code == 0x87 ? "Not authorized" : "";
        pending.push_back(event);
    }
    // The loss joins the end of the queue, so answers queued before it still reach the publisher
    // first.
    void Drop()
    {
        LinkEvent event;
        event.kind = LinkEvent::Kind::Disconnected;
        event.reason = "connection lost";
        pending.push_back(event);
    }
    // Picks the reading batches out of everything sent, leaving aside meta and status. They are
    // copies, so a test can keep them while the link goes on recording.
    std::vector<Sent> Readings() const
    {
        std::vector<Sent> readings;
        for (auto const& s : sent)
            if (s.topic.ends_with("/readings"))
                readings.push_back(s);
        return readings;
    }

    std::vector<Sent> sent;
    std::vector<LinkEvent> pending;
    std::vector<MqttVersion> versions;
    RetainedMessage will;
    bool autoAck { false };
    // The answer to the meta message, given at once; none when unset.
    std::optional<int> metaAck { 0 };
    bool refuseVersion5 { false };
    // Not set back when a test clears sent for a second publisher, so the ids stay unique across
    // both runs.
    int nextId { 1 };
    int connects { 0 };
    int disconnects { 0 };
};

// A line-protocol reading as published: its number and timestamp.
struct Published {
    long number { 0 };
    std::int64_t nanos { 0 };
    bool operator==(Published const&) const = default;
};

// Takes a line-protocol payload apart. The number runs from after "number=" (7 characters) to the
// next i; the timestamp follows the last blank, searched from the end because escaped blanks can
// occur in the tags. The last record has no line feed, so the payload's end closes it. An empty
// payload gives no readings.
std::vector<Published> ReadingsIn(std::string const& payload)
{
    std::vector<Published> readings;
    std::size_t start = 0;
    while (start < payload.size()) {
        std::size_t end = payload.find('\n', start);
        if (end == std::string::npos)
            end = payload.size();
        std::string const line = payload.substr(start, end - start);
        std::size_t const number = line.find("number=") + 7;
        std::size_t const blank = line.rfind(' ');
        readings.push_back({ std::stol(line.substr(number, line.find('i', number) - number)), std::stoll(line.substr(blank + 1)) });
        start = end + 1;
    }
    return readings;
}

// Joins the batches in the order they were sent. A batch sent twice appears twice, so the size of
// the result shows how much was repeated.
std::vector<Published> ReadingsIn(std::vector<FakeLink::Sent> const& sent)
{
    std::vector<Published> all;
    for (auto const& s : sent)
        for (auto const& r : ReadingsIn(s.payload))
            all.push_back(r);
    return all;
}

// The readings once each, as a database keyed by time keeps them, in
// the order of their times.
std::vector<Published> KeyedByTime(std::vector<Published> const& all)
{
    std::map<std::int64_t, long> byTime;
    for (auto const& r : all) {
        // emplace keeps the entry already there and points to it. The same time with the same
        // number is a reading sent again and folds away; with another number, two readings share a
        // timestamp and a database would lose one. A reading sent again under a different time
        // stays as an extra entry, which ExpectNumbers then finds.
        auto const [at, added] = byTime.emplace(r.nanos, r.number);
        EXPECT_TRUE(added || at->second == r.number) << "two readings at " << r.nanos;
    }
    std::vector<Published> kept;
    for (auto const& [nanos, number] : byTime)
        kept.push_back({ number, nanos });
    return kept;
}

// Expects exactly the numbers first to last, in order, without gaps or repeats. A failed ASSERT
// leaves this function but not the test that called it, so the lines after the call still run.
void ExpectNumbers(std::vector<Published> const& readings, long first, long last)
{
    ASSERT_EQ(readings.size(), static_cast<std::size_t>(last - first + 1));
    for (std::size_t i = 0; i < readings.size(); ++i)
        ASSERT_EQ(readings[i].number, first + static_cast<long>(i)) << "at " << i;
}

class PublishLoop : public ::testing::Test {
protected:
    // Small limits that make the counts easy to follow: batches of 10 and a window of 4 allow 40
    // unacknowledged readings. The cursor interval of 0 lets a test read the cursor right after
    // the step that took in an answer.
    PublishSettings Settings() const
    {
        PublishSettings settings;
        settings.broker = "mqtt://fake:1883";
        settings.site = "hall";
        settings.instrument = "pump";
        settings.batchReadings = 10;
        settings.window = 4;
        settings.cursorMilliseconds = 0;
        return settings;
    }
    // Every publisher of a test gets the same link and the same cursor path, which is how a second
    // one finds where the first got to. The callback writes to told through this fixture, and the
    // source is passed by reference, so both must outlive the publisher.
    std::unique_ptr<Publisher> Make(ReadingSource& source, PublishSettings settings)
    {
        return std::make_unique<Publisher>(settings, source, link, dir.File("c.cursor"), [this](std::string const& line) { told.push_back(line); });
    }
    // Steps until the publisher is done or steps run out.
    bool Run(Publisher& publisher, int steps)
    {
        // Time is simulated: it moves by 10 a step, so back-offs pass without sleeping, and 300
        // steps cover 3000. False means that the steps ran out before the publisher was done.
        for (int i = 0; i < steps; ++i) {
            now += 10;
            if (publisher.Step(now).done)
                return true;
        }
        return false;
    }
    bool Told(std::string const& words) const
    {
        return std::any_of(told.begin(), told.end(), [&](std::string const& t) { return t.find(words) != std::string::npos; });
    }
    // Splits the readings over two hours with their numbers running on; an odd one goes to the
    // second file. 95 gives 1 to 47 from 14:00 and 48 to 95 from 15:00, at 3 per second.
    FilesSource HourlyFiles(long readings)
    {
        WriteBytes(dir.File("V_14_0.vib"), Lines(1, readings / 2, 14 * 3600, 3));
        WriteBytes(dir.File("V_15_0.vib"), Lines(readings / 2 + 1, readings - readings / 2, 15 * 3600, 3));
        return FilesSource({ { dir.File("V_14_0.vib"), 0, {}, kDay14 }, { dir.File("V_15_0.vib"), 0, {}, kDay14 } });
    }

    TempDir dir;
    FakeLink link;
    std::vector<std::string> told;
    std::int64_t now { 1000 };
};

TEST_F(PublishLoop, PublishesEveryReadingInOrderAndEndsWhenAcknowledged)
{
    FilesSource source = HourlyFiles(95);
    link.autoAck = true;
    auto publisher = Make(source, Settings());
    publisher->Start(now);
    // 95 readings make nine full batches and one of 5, so the end of the files must also send a
    // batch that is not full.
    ASSERT_TRUE(Run(*publisher, 200));
    publisher->Close(now, Publisher::Ending::AllAcknowledged);
    auto const readings = ReadingsIn(link.Readings());
    // Compared as sent, without KeyedByTime, so a repeated or misplaced reading would fail here.
    ExpectNumbers(readings, 1, 95);
    EXPECT_EQ(KeyedByTime(readings).size(), 95u);
    EXPECT_EQ(readings[1].nanos, Nanos(14, 0, 0, 781'250));
    EXPECT_EQ(publisher->ReadingsAcknowledged(), 95u);
    EXPECT_FALSE(std::filesystem::exists(dir.File("c.cursor"))) << "the cursor of a finished run stays";
    // Meta and status are retained; the last status says offline; the will too.
    EXPECT_EQ(link.sent.front().topic, "ostrel/hall/pump/meta");
    EXPECT_TRUE(link.sent.front().retain);
    EXPECT_EQ(link.sent.back().topic, "ostrel/hall/pump/status");
    EXPECT_EQ(link.sent.back().payload, "{\"state\":\"offline\"}");
    // The will is handed over at Connect, for the broker to publish if the connection breaks. It
    // goes to the status topic, so subscribers learn of an unexpected end in the same place as of
    // a regular one.
    EXPECT_EQ(link.will.topic, "ostrel/hall/pump/status");
    EXPECT_EQ(link.disconnects, 1);
}

TEST_F(PublishLoop, TheCursorMovesOnlyOverBatchesAcknowledgedInOrder)
{
    FilesSource source = HourlyFiles(60);
    auto publisher = Make(source, Settings());
    publisher->Start(now);
    Run(*publisher, 5);
    auto const batches = link.Readings();
    // 60 readings are six batches. As no answer comes, the last two have to wait for room in the
    // window.
    ASSERT_EQ(batches.size(), 4u) << "the window holds four batches";
    StreamPosition const start = publisher->Acknowledged();
    // Were the cursor to follow this answer, a stop now would lose the first batch, which nobody
    // has confirmed. The position has to wait, and the first answer then moves it over both
    // batches at once.
    link.Ack(batches[1].id);
    Run(*publisher, 1);
    EXPECT_EQ(publisher->Acknowledged(), start) << "the second batch's answer came before the first's";
    link.Ack(batches[0].id);
    Run(*publisher, 1);
    EXPECT_EQ(publisher->ReadingsAcknowledged(), 20u);
    LoadedCursor const cursor = LoadCursor(dir.File("c.cursor"));
    ASSERT_EQ(cursor.found, LoadedCursor::Found::Position);
    EXPECT_EQ(cursor.position, publisher->Acknowledged());
    // The offset counts bytes. The first 20 lines of the longer file are the same as those
    // generated here, so their length is where reading 21 begins.
    EXPECT_EQ(cursor.position.offset, static_cast<std::uint64_t>(Lines(1, 20, 14 * 3600, 3).size()));
}

TEST_F(PublishLoop, ARefusedPublishKeepsTheCursorAndIsSentAgainAlike)
{
    FilesSource source = HourlyFiles(30);
    auto publisher = Make(source, Settings());
    publisher->Start(now);
    Run(*publisher, 3);
    auto const first = link.Readings();
    ASSERT_EQ(first.size(), 3u);
    // The first of three batches is refused and the second accepted. The second answer must not
    // carry the cursor past the first, so all three go out again, giving at least six in the end.
    link.Ack(first[0].id, 0x87);
    link.Ack(first[1].id);
    Run(*publisher, 1);
    EXPECT_TRUE(Told("refused the readings")) << (told.empty() ? "" : told.back());
    EXPECT_TRUE(Told("0x87 Not authorized"));
    EXPECT_EQ(publisher->ReadingsAcknowledged(), 0u) << "nothing moves on past a refused batch";
    EXPECT_FALSE(Told("cursor")) << "a rewind to the start is no damage";
    EXPECT_FALSE(std::filesystem::exists(dir.File("c.cursor")));
    // Sent again after the back-off, the same bytes.
    link.autoAck = true;
    ASSERT_TRUE(Run(*publisher, 300));
    auto const all = link.Readings();
    ASSERT_GE(all.size(), 6u);
    EXPECT_EQ(all[3].payload, first[0].payload);
    // The accepted second batch has also been sent twice. It folds away here because its
    // timestamps are the same both times.
    ExpectNumbers(KeyedByTime(ReadingsIn(all)), 1, 30);
}

TEST_F(PublishLoop, ALostConnectionSendsAgainFromTheCursorWithTheSameTimestamps)
{
    FilesSource source = HourlyFiles(100);
    auto publisher = Make(source, Settings());
    publisher->Start(now);
    Run(*publisher, 3);
    auto const before = link.Readings();
    ASSERT_EQ(before.size(), 4u);
    // The two answers are queued ahead of the loss and all three events arrive in one step. They
    // must count, 20 readings, although the connection is gone by the end of that step.
    link.Ack(before[0].id);
    link.Ack(before[1].id);
    link.Drop();
    Run(*publisher, 1);
    EXPECT_EQ(publisher->ReadingsAcknowledged(), 20u);
    EXPECT_TRUE(Told("broker mqtt://fake:1883: connection lost"));
    link.autoAck = true;
    ASSERT_TRUE(Run(*publisher, 500));
    EXPECT_EQ(link.connects, 2);
    auto const all = link.Readings();
    // The third batch went again, byte for byte.
    EXPECT_EQ(all[4].payload, before[2].payload);
    auto const published = ReadingsIn(all);
    ExpectNumbers(KeyedByTime(published), 1, 100);
    // 100 readings plus the third and fourth batch once more make 120. A higher count would mean
    // that acknowledged readings were sent again.
    EXPECT_EQ(published.size(), 120u) << "only the two batches in flight went twice";
}

TEST_F(PublishLoop, FallsBackToMqtt311WhenTheBrokerRefuses5)
{
    FilesSource source = HourlyFiles(10);
    link.refuseVersion5 = true;
    link.autoAck = true;
    auto publisher = Make(source, Settings());
    publisher->Start(now);
    ASSERT_TRUE(Run(*publisher, 100));
    // The second attempt has to change the version; another try with 5 would be refused each time.
    EXPECT_EQ(link.versions, (std::vector<MqttVersion> { MqttVersion::V5, MqttVersion::V311 }));
    EXPECT_TRUE(Told("does not speak MQTT 5"));
}

TEST_F(PublishLoop, AKilledRunResumesFromItsCursor)
{
    FilesSource source = HourlyFiles(80);
    auto publisher = Make(source, Settings());
    publisher->Start(now);
    Run(*publisher, 3);
    auto const before = link.Readings();
    for (auto const& batch : before)
        link.Ack(batch.id);
    Run(*publisher, 1);
    ASSERT_EQ(publisher->ReadingsAcknowledged(), 40u);
    // Taken after the last step, so it can include batches sent but not yet acknowledged. Those
    // may come again in the second run, with the same timestamps.
    auto const firstRun = ReadingsIn(link.Readings());
    // Killed: no Close, the cursor as last written.
    publisher.reset();
    // The link now plays a fresh connection: events left in the queue were meant for the publisher
    // that is gone, and its messages must not be counted with the second run's.
    link.sent.clear();
    link.pending.clear();
    link.autoAck = true;
    FilesSource again({ { dir.File("V_14_0.vib"), 0, {}, kDay14 }, { dir.File("V_15_0.vib"), 0, {}, kDay14 } });
    auto resumed = Make(again, Settings());
    resumed->Start(now);
    ASSERT_TRUE(Run(*resumed, 200));
    auto const secondRun = ReadingsIn(link.Readings());
    ASSERT_FALSE(secondRun.empty());
    // Reading 41 is the first one not acknowledged. An earlier start would merely repeat, a later
    // one would lose readings.
    EXPECT_LE(secondRun.front().number, 41);
    auto all = firstRun;
    all.insert(all.end(), secondRun.begin(), secondRun.end());
    ExpectNumbers(KeyedByTime(all), 1, 80);
}

// Following the journal.

class FollowLoop : public PublishLoop {
protected:
    std::string Journal() const { return dir.File("ostrel-vibrations.journal"); }
    // The source's clock stands still at a moment of the test day, so the result does not depend
    // on when the test runs. The parameter hides the fixture's now, which is the separate count
    // passed to Step.
    JournalSource Source(Moment now = At(15, 30, 0))
    {
        return JournalSource(dir.Path().string(), "ostrel-vibrations.journal", [now] { return now; });
    }
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the next step reads it. Append mode creates the journal if it was removed or renamed,
    // and binary mode keeps the line ends as they are.
    void Append(std::string const& bytes)
    {
        std::ofstream(Journal(), std::ios::binary | std::ios::app) << bytes;
    }
    // The hourly save: the log to V_15_0.vib, the journal emptied in place.
    void HourlySave()
    {
        // The copy has to come before the truncation, or the hourly file would be empty.
        // Truncating keeps the same file under the same name, unlike a rename, so a reader can
        // notice it by the content alone.
        WriteBytes(dir.File("V_15_0.vib"), ReadBytes(Journal()));
        ASSERT_EQ(::truncate(Journal().c_str(), 0), 0);
    }
    // Acknowledges what is sent, a few steps at a time.
    void AckAll(Publisher& publisher, int rounds)
    {
        // Each round answers whatever has not been answered here yet and then steps once, so
        // messages sent in the last step stay open. The clock moves by 200 a round, which lets
        // timed waits pass in few rounds. Ack adds to pending and leaves sent alone, so looping
        // over sent meanwhile is fine.
        for (int i = 0; i < rounds; ++i) {
            for (auto const& s : link.sent)
                if (std::find(acked.begin(), acked.end(), s.id) == acked.end()) {
                    link.Ack(s.id);
                    acked.push_back(s.id);
                }
            now += 200;
            publisher.Step(now);
        }
    }
    std::vector<int> acked;
};

TEST_F(FollowLoop, AJournalEmptiedWhileLaggingIsReadOnInTheHourlyFile)
{
    Append(Lines(1, 50, 14 * 3600 + 3590, 5));
    auto source = Source();
    auto publisher = Make(source, Settings());
    publisher->Start(now);
    Run(*publisher, 3);
    ASSERT_EQ(link.Readings().size(), 4u) << "40 readings out, none acknowledged";
    // Meanwhile the hour ends: saved, emptied, and new readings arrive.
    Append(Lines(51, 20, 14 * 3600 + 3600, 5));
    // The save holds readings 1 to 70 and the journal starts again at 71. With the window full at
    // 40, readings 41 to 70 can now be had from V_15_0.vib only, and reading has to go on there
    // before it returns to the journal.
    HourlySave();
    Append(Lines(71, 30, 15 * 3600 + 4, 5));
    AckAll(*publisher, 30);
    ExpectNumbers(KeyedByTime(ReadingsIn(link.Readings())), 1, 100);
    // The full count next to the keyed one shows that no reading was sent from both the journal
    // and the hourly file.
    EXPECT_EQ(ReadingsIn(link.Readings()).size(), 100u);
}

TEST_F(FollowLoop, AJournalRenamedAwayIsReadToItsEnd)
{
    Append(Lines(1, 30, 14 * 3600, 5));
    auto source = Source();
    auto publisher = Make(source, Settings());
    publisher->Start(now);
    Run(*publisher, 3);
    // The port closed: the journal becomes a recovered file, a new one starts.
    Append(Lines(31, 15, 14 * 3600 + 6, 5));
    // Readings 31 to 45 were appended after the last step, so the publisher has not seen them
    // under the old name. It must finish the renamed file before it turns to the new journal,
    // which starts at 46.
    std::filesystem::rename(Journal(), dir.File("V_gendannet_2026-12-14_14-00-08.vib"));
    Append(Lines(46, 25, 14 * 3600 + 20, 5));
    AckAll(*publisher, 30);
    auto const readings = ReadingsIn(link.Readings());
    ExpectNumbers(readings, 1, 70);
}

TEST_F(FollowLoop, AResumeAfterRolloversFollowsTheCursorThroughTheFolder)
{
    // Readings 1 to 40 run from 15:59:10 to 15:59:17 and fill the window exactly, so one round of
    // answers acknowledges them all.
    Append(Lines(1, 40, 15 * 3600 + 3550, 5));
    {
        auto source = Source(At(15, 59, 30));
        auto publisher = Make(source, Settings());
        publisher->Start(now);
        Run(*publisher, 3);
        AckAll(*publisher, 1);
        // Killed without a word.
    }
    auto const firstRun = ReadingsIn(link.Readings());
    ASSERT_EQ(firstRun.size(), 40u);
    // While it was not running: more readings, the hourly save, a new hour.
    Append(Lines(41, 20, 15 * 3600 + 3558, 5));
    HourlySave();
    // The hourly file was written at the hour's end.
    struct timespec const times[2] = { { kDecember14 + 16 * 3600, 0 }, { kDecember14 + 16 * 3600, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.File("V_15_0.vib").c_str(), times, 0), 0);
    // Readings 41 to 60 are now in the hourly file and 61 to 90 in the new journal. The cursor was
    // written when the journal still held reading 1, so following it means going through
    // V_15_0.vib first.
    Append(Lines(61, 30, 16 * 3600 + 2, 5));
    link.sent.clear();
    link.pending.clear();
    acked.clear();
    auto source = JournalSource(dir.Path().string(), "ostrel-vibrations.journal", [] { return At(16, 30, 0); });
    auto publisher = Make(source, Settings());
    publisher->Start(now);
    AckAll(*publisher, 30);
    auto const secondRun = ReadingsIn(link.Readings());
    ASSERT_FALSE(secondRun.empty());
    EXPECT_EQ(secondRun.front().number, 41);
    auto all = firstRun;
    all.insert(all.end(), secondRun.begin(), secondRun.end());
    auto const kept = KeyedByTime(all);
    ExpectNumbers(kept, 1, 90);
    EXPECT_EQ(kept[40].nanos, Nanos(15, 59, 18, 0)) << "the day and second of a reading read after the rollover";
}

TEST_F(FollowLoop, ReadingsInNoFileOfTheFolderAreToldAndPublishingGoesOn)
{
    Append(Lines(1, 20, 14 * 3600, 5));
    {
        auto source = Source();
        auto publisher = Make(source, Settings());
        publisher->Start(now);
        Run(*publisher, 3);
        AckAll(*publisher, 1);
    }
    // Saved elsewhere, and the journal started again.
    std::filesystem::remove(Journal());
    // The new journal shares nothing with the one the cursor was made for, and the folder holds no
    // file with the old bytes. The first run ended at reading 20, at 14:00:03, and that is the
    // time the message must name.
    Append(Lines(500, 10, 14 * 3600 + 100, 5));
    link.sent.clear();
    link.pending.clear();
    acked.clear();
    // Cleared so that the message looked for below can come from the second publisher alone.
    told.clear();
    auto source = Source();
    auto publisher = Make(source, Settings());
    publisher->Start(now);
    AckAll(*publisher, 10);
    EXPECT_TRUE(Told("the readings after 2026-12-14 14:00:03 are in no file of")) << (told.empty() ? "nothing told" : told.front());
    ExpectNumbers(ReadingsIn(link.Readings()), 500, 509);
}

TEST_F(FollowLoop, ADamagedCursorIsToldAndTheJournalPublishedFromItsStart)
{
    Append(Lines(1, 12, 14 * 3600, 5));
    // The first line has the right form but the check does not match, so this has to count as
    // damage and not as a missing cursor.
    WriteBytes(dir.File("c.cursor"), "ostrel-vibtool publish cursor 1\nfile 0\ncheck 1\n");
    auto source = Source();
    auto publisher = Make(source, Settings());
    publisher->Start(now);
    AckAll(*publisher, 5);
    EXPECT_TRUE(Told("is damaged; publishing from the start"));
    // 12 readings are one batch of 10 and 2 more. While a journal is followed no end of input
    // comes to push them out, so the incomplete batch has to be sent within the five rounds.
    ExpectNumbers(ReadingsIn(link.Readings()), 1, 12);
}

}

namespace {

TEST(JournalFollowing, AFolderFileEndingInACutLineIsReadOnce)
{
    TempDir dir;
    // No journal; a file whose only line lacks its break, after the moment reached.
    WriteBytes(dir.File("V_14_0.vib"), "1  2    14: 0: 0   1");
    // Dates the file to 15:00, later than the 13:59 the position below has reached, so it is a
    // candidate for holding newer readings.
    struct timespec const written[2] = { { kDecember14 + 15 * 3600, 0 }, { kDecember14 + 15 * 3600, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.File("V_14_0.vib").c_str(), written, 0), 0);
    JournalSource source(dir.Path().string(), "ostrel-vibrations.journal", [] { return At(14, 30, 0); });
    StreamPosition between;
    // The position names no bytes of a file, just the moment reached, so the source has to search
    // the folder by time.
    between.stamp = { true, At(13, 59, 0), 0 };
    EXPECT_FALSE(source.Seek(between));
    StreamReading reading;
    // A line without its break is not handed out as a reading. The second Take checks that asking
    // again gives the same answer and does not start on the file anew.
    EXPECT_EQ(source.Take(reading), ReadingSource::Took::NothingYet);
    EXPECT_EQ(source.Take(reading), ReadingSource::Took::NothingYet);
}

}
