/*
 * Moves a fake clock through hours of reception in an instant and checks when two watches warn:
 * one when the instrument goes silent or sends only noise, one when the disk may not hold the
 * hourly save. Both keep their current notice as text, empty when all is well, and report from a
 * check whether that text has just changed. The silence cases are tables of timed steps played by
 * one test. The disk tests supply the free space themselves, except the last, which fills a real
 * small filesystem.
 */
#include "core/measurement/DiskWatch.h"
#include "core/measurement/SilenceWatch.h"
#include "support/FakeWatchClock.h"
#include "support/RealComponent.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using ostrel::measurement::DiskWatch;
using ostrel::measurement::ReceivedBytes;
using ostrel::measurement::SilenceWatch;
using ostrel::testing::FakeWatchClock;

namespace {

enum class Event { Open, Resume, Close, Packet, Noise, Check };

// One move in a case: the clock goes on by after, counted from the step before, then the event
// happens, and notice is the exact text that must stand afterwards.
struct Step {
    std::chrono::milliseconds after;
    Event event;
    const char* notice;
};

struct SilenceCase {
    const char* name;
    std::vector<Step> steps;
};

// Fits only cases that open the port in their first step, when the clock still shows 14:00:00.
const char* const kNothingSinceOpening = "Instrumentet har ikke sendt noget, siden porten blev åbnet kl. 14:00:00";

// The limit is ten seconds and includes the tenth: nothing at 9999 ms, a notice 1 ms later. Noise
// and packets are timed apart. In OnlyNoiseIsToldApart the check comes at 11 s, when the last byte
// is 2 s old but the last packet 10 s, so noise is named; at 22 s the last byte is 10 s old too
// and silence takes over. In the outage case the port returns at 30 s, so the notice waits until
// 40 s though the last byte came at 2 s.
const SilenceCase kSilenceCases[] = {
    { "NothingAfterOpening",
        { { 0ms, Event::Open, "" }, { 9999ms, Event::Check, "" }, { 1ms, Event::Check, kNothingSinceOpening },
            { 5000ms, Event::Check, kNothingSinceOpening } } },
    { "StopsThenResumes",
        { { 0ms, Event::Open, "" }, { 3000ms, Event::Packet, "" }, { 9900ms, Event::Check, "" },
            { 100ms, Event::Check, "Instrumentet har ikke sendt noget i over 10 sekunder; sidste byte kom kl. 14:00:03" },
            { 60000ms, Event::Check, "Instrumentet har ikke sendt noget i over 10 sekunder; sidste byte kom kl. 14:00:03" },
            // Data again clears the notice at once, with no check needed.
            { 1000ms, Event::Packet, "" }, { 9000ms, Event::Check, "" } } },
    { "OnlyNoiseIsToldApart",
        { { 0ms, Event::Open, "" }, { 1000ms, Event::Packet, "" }, { 4000ms, Event::Noise, "" },
            { 4000ms, Event::Noise, "" }, { 2000ms, Event::Check,
                "Instrumentet sender kun støj, ingen pakker i over 10 sekunder; sidste byte kom kl. 14:00:09, sidste pakke kl. 14:00:01" },
            // Noise alone does not clear it; silence then takes over.
            { 1000ms, Event::Noise,
                "Instrumentet sender kun støj, ingen pakker i over 10 sekunder; sidste byte kom kl. 14:00:12, sidste pakke kl. 14:00:01" },
            { 10000ms, Event::Check, "Instrumentet har ikke sendt noget i over 10 sekunder; sidste byte kom kl. 14:00:12" },
            { 0ms, Event::Packet, "" } } },
    { "NoiseFromTheStart",
        { { 0ms, Event::Open, "" }, { 2000ms, Event::Noise, "" }, { 7000ms, Event::Noise, "" },
            { 1000ms, Event::Check, "Instrumentet sender kun støj, ingen pakker i over 10 sekunder; sidste byte kom kl. 14:00:09" } } },
    { "ClosingClearsAndStopsWatching",
        { { 0ms, Event::Open, "" }, { 11000ms, Event::Check, kNothingSinceOpening }, { 0ms, Event::Close, "" },
            { 60000ms, Event::Check, "" } } },
    { "ReopeningForgetsTheLastReception",
        { { 0ms, Event::Open, "" }, { 1000ms, Event::Packet, "" }, { 1000ms, Event::Close, "" }, { 0ms, Event::Open, "" },
            { 10000ms, Event::Check, "Instrumentet har ikke sendt noget, siden porten blev åbnet kl. 14:00:02" } } },
    { "ComingBackAfterAnOutageGetsItsFullTime",
        { { 0ms, Event::Open, "" }, { 2000ms, Event::Packet, "" }, { 3000ms, Event::Close, "" },
            { 25000ms, Event::Resume, "" }, { 9000ms, Event::Check, "" },
            { 1000ms, Event::Check, "Instrumentet har ikke sendt noget i over 10 sekunder; sidste byte kom kl. 14:00:02" } } },
};

class SilenceWatchTest : public ::testing::TestWithParam<SilenceCase> { };

TEST_P(SilenceWatchTest, NoticeFollowsWhatArrives)
{
    FakeWatchClock clock(14, 0, 0);
    SilenceWatch watch(clock);
    std::string shown;
    int stepNumber = 0;
    for (const Step& step : GetParam().steps) {
        ++stepNumber;
        // Time moves first, so the event happens at the new time.
        clock.Advance(step.after);
        bool changed = false;
        switch (step.event) {
        case Event::Open: watch.PortOpened(); break;
        case Event::Resume: watch.PortResumed(); break;
        case Event::Close: watch.PortClosed(); break;
        case Event::Packet: changed = watch.BytesArrived(ReceivedBytes::PacketData); break;
        case Event::Noise: changed = watch.BytesArrived(ReceivedBytes::NoiseOnly); break;
        case Event::Check: changed = watch.Check(); break;
        }
        EXPECT_EQ(watch.Notice(), step.notice) << "step " << stepNumber;
        // Opening, resuming and closing report no change, so changed is compared only for the
        // three events that do.
        if (step.event == Event::Packet || step.event == Event::Noise || step.event == Event::Check) {
            EXPECT_EQ(changed, shown != watch.Notice()) << "step " << stepNumber << ": change reported";
        }
        // Updated after every step, so that a notice cleared by closing the port does not count as
        // a change at the next check.
        shown = watch.Notice();
    }
}

// GoogleTest allows only letters, digits and underscores in these names, so the cases are named
// without spaces.
INSTANTIATE_TEST_SUITE_P(Cases, SilenceWatchTest, ::testing::ValuesIn(kSilenceCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SizeText, DecimalUnitsWithDanishComma)
{
    // The unit is chosen from the byte count before rounding, which is why 999,999 shows as 1000
    // kB and not 1,0 MB. A single byte already shows as 1 kB, so 0 kB means truly nothing.
    const std::pair<std::uintmax_t, const char*> cases[] = {
        { 0, "0 kB" }, { 1, "1 kB" }, { 999'999, "1000 kB" }, { 1'000'000, "1,0 MB" }, { 3'449'000, "3,4 MB" },
        { 999'999'999, "1000,0 MB" }, { 12'000'000'000, "12,0 GB" },
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(ostrel::measurement::SizeText(bytes), text) << bytes;
}

// The hour's need: at 14:30 with 1,000,000 bytes logged since 14:00 the log
// grows by 2,000,000 to 15:00, so the hour needs twice 2,000,000 bytes.
TEST(DiskWatch, WarnsWhenTheHourWouldNotFitTwice)
{
    const struct {
        std::optional<std::uintmax_t> free;
        // Room for exactly the need is enough; one byte less warns. Without a value the free space
        // cannot be read, and then no warning is given.
        bool warns;
    } cases[] = { { 4'000'000, false }, { 3'999'999, true }, { 100, true }, { std::nullopt, false } };
    for (const auto& c : cases) {
        FakeWatchClock clock(14, 0, 0);
        // Stands in for asking the disk, and checks that the watch asks about the folder it was
        // given.
        DiskWatch watch("/data/vib", [&](const std::filesystem::path& folder) {
            EXPECT_EQ(folder, "/data/vib");
            return c.free ? ostrel::base::Result<std::uintmax_t>(*c.free)
                          : ostrel::base::Result<std::uintmax_t>(ostrel::base::Error { "/data/vib: Permission denied", EACCES });
        });
        watch.PortOpened(clock.Now(), 0);
        clock.Advance(30min);
        // Check tells whether the notice changed. It was empty before, so here that is the same as
        // whether it warns.
        EXPECT_EQ(watch.Check(clock.Now(), 1'000'000), c.warns);
        // The need comes from the log and the clock alone, so it is known even when the free space
        // is not.
        EXPECT_EQ(watch.Needed(), 4'000'000u);
        if (c.warns) {
            EXPECT_EQ(watch.Notice(), "Der er snart ikke plads på disken: /data/vib har " + ostrel::measurement::SizeText(*c.free)
                    + " fri, og timens automatiske gemning kræver omkring 4,0 MB");
        } else {
            EXPECT_EQ(watch.Notice(), "");
        }
    }
}

TEST(DiskWatch, KeepsTheRateWhenTheLogEmptiesAndClearsWhenRoomComesBack)
{
    FakeWatchClock clock(14, 30, 0);
    std::uintmax_t free = 10'000'000;
    DiskWatch watch("/data", [&](const std::filesystem::path&) { return ostrel::base::Result<std::uintmax_t>(free); });
    watch.PortOpened(clock.Now(), 0);
    clock.Advance(20min);
    EXPECT_FALSE(watch.Check(clock.Now(), 1'200'000)); // 1000 bytes/s: 2 × (1.2 MB + 0.6 MB)
    EXPECT_EQ(watch.Needed(), 3'600'000u);

    // 15:00:00: the hourly save emptied the log; the rate stays.
    clock.Advance(10min);
    // The log went from 1,200,000 bytes to 100, which gives no usable rate, so the 1000 bytes/s
    // from before are used for the full hour ahead: 3600 s make 3,600,000 bytes.
    watch.Check(clock.Now(), 100);
    EXPECT_EQ(watch.Needed(), 2 * (100 + 3'600'000u));
    clock.Advance(1min);
    watch.Check(clock.Now(), 60'100);
    // One minute on, 60,000 bytes have moved from expected to logged: 3540 s remain, and the need
    // is still 7,200,200.
    EXPECT_EQ(watch.Needed(), 2 * (60'100 + 3'540'000u));
    EXPECT_EQ(watch.Notice(), "");

    // Below the need of 7,200,200 bytes, so the next check warns; the 8,000,000 set after it are
    // above, and that check clears the notice.
    free = 7'000'000;
    clock.Advance(1min);
    EXPECT_TRUE(watch.Check(clock.Now(), 120'100));
    EXPECT_NE(watch.Notice().find("har 7,0 MB fri"), std::string::npos) << watch.Notice();
    free = 8'000'000;
    clock.Advance(1min);
    // Clearing the notice is a change as well, so Check returns true again.
    EXPECT_TRUE(watch.Check(clock.Now(), 180'100));
    EXPECT_EQ(watch.Notice(), "");

    watch.PortClosed();
    free = 0;
    // With the port closed nothing is logged, so even a full disk gives no notice.
    EXPECT_FALSE(watch.Check(clock.Now(), 180'100));
    EXPECT_EQ(watch.Notice(), "");
}

// The real free space of a small memory filesystem, filled up by a file.
TEST(DiskWatch, ReadsTheFreeSpaceOfTheHourlyFolder)
{
    ostrel::testing::TempDir dir;
    ostrel::testing::SmallFilesystem disk(dir.Path() / "disk", 4 * 1024 * 1024);
    OSTREL_REQUIRE_MOUNTED(disk);
    const std::filesystem::path folder = dir.Path() / "disk";

    FakeWatchClock clock(9, 0, 0);
    // Without a function of its own the watch reads the free space of the folder from the system.
    DiskWatch watch(folder);
    watch.PortOpened(clock.Now(), 0);
    clock.Advance(50min);
    // 300 kB in 50 minutes: 360 kB by 10:00, 720 kB needed of 4 MiB.
    watch.Check(clock.Now(), 300'000);
    EXPECT_EQ(watch.Needed(), 720'000u);
    EXPECT_EQ(watch.Notice(), "");

    // Leaves at most 4,194,304 - 3,800,000 = 394,304 bytes, well below the 720,000 needed.
    ostrel::testing::WriteBytes((folder / "V_8_0.vib").string(), std::string(3'800'000, 'x'));
    clock.Advance(1min);
    // The rate has not changed: 306,000 bytes in 51 minutes are 100 bytes/s, and the 540 s left
    // add 54,000, so the hour still ends at 360,000.
    watch.Check(clock.Now(), 306'000);
    // Read from the filesystem and not calculated, since files take up whole blocks and the free
    // space is not simply the size less the bytes written.
    const std::uintmax_t free = *ostrel::measurement::FreeSpaceOf(folder);
    EXPECT_LT(free, watch.Needed());
    EXPECT_EQ(watch.Notice(), "Der er snart ikke plads på disken: " + folder.string() + " har "
            + ostrel::measurement::SizeText(free) + " fri, og timens automatiske gemning kræver omkring "
            + ostrel::measurement::SizeText(watch.Needed()));
}

}
