/*
 * Pins down how file names are built and recognised. Names go in both directions: the builders are
 * compared with literal strings, and the recognisers are given good names and near misses. For
 * recovered files the two directions are joined, since a name made from a time is parsed again and
 * compared field by field. That part depends on the process time zone, which the test sets and
 * puts back.
 */
#include "core/files/FileNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace ostrel;

namespace {

TEST(FileNames, HourlyAndJournalNames)
{
    EXPECT_EQ(files::HourlyFileName("14", "0"), "V_14_0.vib");
    EXPECT_EQ(files::HourlyFileName("0", "0"), "V_0_0.vib");

    struct Case {
        int attempt;
        std::string name;
    };
    for (auto const& c : std::vector<Case> { { 1, "ostrel-vibrations.journal" }, { 2, "ostrel-vibrations-2.journal" },
             { 12, "ostrel-vibrations-12.journal" } }) {
        EXPECT_EQ(files::JournalName(c.attempt), c.name);
        EXPECT_TRUE(files::IsJournalName(c.name)) << c.name;
    }
    // In turn: a dash with no number, a number that is not digits, a trailing character after the
    // ending, and an hourly name.
    for (std::string const name : { "ostrel-vibrations-.journal", "ostrel-vibrations-x.journal", "ostrel-vibrations.journal~", "V_14_0.vib" })
        EXPECT_FALSE(files::IsJournalName(name)) << name;
    EXPECT_EQ(files::UnfinishedJournalName(4711), ".ostrel-vibrations.4711.new");
    EXPECT_TRUE(files::IsUnfinishedJournalName(".ostrel-vibrations.4711.new"));
    EXPECT_FALSE(files::IsUnfinishedJournalName(".ostrel-vibrations..new"));
}

// A recovered file's name is read back as the local time it was made from.
TEST(FileNames, RecoveredNameReadsBackItsTime)
{
    char const* const zone = std::getenv("TZ");
    // Copied before setenv, which may invalidate the text getenv returned; afterwards the pointer
    // only tells whether TZ was set.
    std::string const saved = zone ? zone : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct Case {
        std::time_t written;
        int attempt;
        std::string name;
        files::RecoveredStamp stamp;
    };
    // 1'800'000'000 is 08:00:00 UTC, so taking off 28800 seconds gives midnight and adding 86399
    // gives 23:59:59. Attempt 1 adds no suffix, attempt 3 adds _3.
    std::vector<Case> const cases {
        { 1'800'000'000, 1, "V_gendannet_2027-01-15_08-00-00.vib", { 2027, 1, 15, 8, 0, 0 } },
        { 1'800'000'000 + 86399 - 28800, 3, "V_gendannet_2027-01-15_23-59-59_3.vib", { 2027, 1, 15, 23, 59, 59 } },
        { 951'782'400, 2, "V_gendannet_2000-02-29_00-00-00_2.vib", { 2000, 2, 29, 0, 0, 0 } },
    };
    for (auto const& c : cases) {
        std::string const name = files::RecoveredFileName(c.written, c.attempt);
        EXPECT_EQ(name, c.name);
        auto const stamp = files::ParseRecoveredFileName("/data/" + name);
        ASSERT_TRUE(stamp.has_value()) << name;
        EXPECT_EQ(std::tie(stamp->year, stamp->month, stamp->day, stamp->hour, stamp->minute, stamp->second),
            std::tie(c.stamp.year, c.stamp.month, c.stamp.day, c.stamp.hour, c.stamp.minute, c.stamp.second))
            << name;
    }
    if (zone)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();

    for (std::string const name : { "V_gendannet_2026-02-30_10-00-00.vib", "V_gendannet_2026-13-01_10-00-00.vib",
             "V_gendannet_2026-12-12_24-00-00.vib", "V_gendannet_2026-12-12_10-60-00.vib", "V_gendannet_2026-12-12_10-00-60.vib",
             "V_gendannet_2026-12-12_1-00-00.vib", "V_gendannet_2026-12-1_10-00-00.vib", "V_gendannet_2026-12-12", "V_14_0.vib",
             "V_gendannet_2026-12-12_10-00-00.vib/" })
        EXPECT_FALSE(files::ParseRecoveredFileName(name).has_value()) << name;
}

}
