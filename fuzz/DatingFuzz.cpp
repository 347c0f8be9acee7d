// The companion command's dating: file names and dates read back as a
// plain reading of their format and a calendar counted out day by day take
// them, dates and moments written and read back, the period a moment lies
// in, the day a file's first reading was taken on, and the times of the
// first and last readings at a file's ends.
//
// Input: the bytes are a path, a date and the ends of a file; bytes 0-7,
// 8-15 and 16-19 also serve as numbers (a day, a moment, a time of day and
// a period). Runs in UTC, so that local time is the system's time.

#include "FuzzSupport.h"

#include "core/files/FileNames.h"
#include "vibtool/dating/FileDating.h"
#include "vibtool/dating/Moments.h"
#include "vibtool/io/LineReader.h"

#include <cstdlib>
#include <ctime>
#include <optional>

using namespace ostrel;
using namespace ostrel::vibtool;

namespace {

bool IsLeap(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(std::int64_t year, int month)
{
    static constexpr int kDays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

std::int64_t DaysInYear(std::int64_t year)
{
    return IsLeap(year) ? 366 : 365;
}

// Days since 1970-01-01 counted out: whole years, then months, then days.
// Years from 0 to 9999.
std::int64_t CountedDays(std::int64_t year, int month, int day)
{
    // 400 years hold 146097 days.
    std::int64_t days = 0;
    std::int64_t y = 1970;
    for (; y + 400 <= year; y += 400)
        days += 146097;
    for (; y - 400 >= year; y -= 400)
        days -= 146097;
    for (; y < year; ++y)
        days += DaysInYear(y);
    for (; y > year; --y)
        days -= DaysInYear(y - 1);
    for (int m = 1; m < month; ++m)
        days += DaysInMonth(year, m);
    return days + day - 1;
}

struct Date {
    std::int64_t year;
    int month;
    int day;
};

// The other way: a year a step, then a month a step.
Date CountedDate(std::int64_t days)
{
    std::int64_t year = 1970;
    for (; days < 0; year -= 400)
        days += 146097;
    for (; days >= 146097; year += 400)
        days -= 146097;
    while (days < 0)
        days += DaysInYear(--year);
    while (days >= DaysInYear(year))
        days -= DaysInYear(year++);
    int month = 1;
    while (days >= DaysInMonth(year, month))
        days -= DaysInMonth(year, month++);
    return { year, month, static_cast<int>(days) + 1 };
}

std::optional<int> Digits(std::string_view text)
{
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool ValidDate(int year, int month, int day)
{
    return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

// "2026-12-12": four, two and two digits between dashes, a day of the
// calendar.
std::optional<std::int64_t> ReferenceDate(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    const auto year = Digits(text.substr(0, 4));
    const auto month = Digits(text.substr(5, 2));
    const auto day = Digits(text.substr(8, 2));
    if (!year || !month || !day || !ValidDate(*year, *month, *day))
        return std::nullopt;
    return CountedDays(*year, *month, *day);
}

// "V_gendannet_2026-12-12_14-03-07" at the start of the path's last part:
// the date a day of the calendar, the time one of a day. What follows the
// stamp is not read.
std::optional<files::RecoveredStamp> ReferenceStamp(std::string_view path)
{
    const auto slash = path.rfind('/');
    if (slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    constexpr std::string_view kPrefix = "V_gendannet_";
    if (!path.starts_with(kPrefix) || path.size() < kPrefix.size() + 19)
        return std::nullopt;
    const std::string_view stamp = path.substr(kPrefix.size(), 19);
    if (stamp[4] != '-' || stamp[7] != '-' || stamp[10] != '_' || stamp[13] != '-' || stamp[16] != '-')
        return std::nullopt;
    const auto year = Digits(stamp.substr(0, 4));
    const auto month = Digits(stamp.substr(5, 2));
    const auto day = Digits(stamp.substr(8, 2));
    const auto hour = Digits(stamp.substr(11, 2));
    const auto minute = Digits(stamp.substr(14, 2));
    const auto second = Digits(stamp.substr(17, 2));
    if (!year || !month || !day || !hour || !minute || !second || !ValidDate(*year, *month, *day) || *hour > 23 || *minute > 59
        || *second > 59)
        return std::nullopt;
    return files::RecoveredStamp { *year, *month, *day, *hour, *minute, *second };
}

// The time of a log line, read plainly: "X  Y    h: m: s   number".
std::optional<std::int32_t> ReferenceTime(std::string_view line)
{
    if (line.size() > kLongestLine)
        return std::nullopt;
    const auto reading = files::ParseLogLine(line);
    if (!reading)
        return std::nullopt;
    return reading->timeOfDay;
}

struct Run {
    std::string_view text;
    bool atStart;
    bool atEnd;
};

// The runs of bytes between line breaks, empty ones left out.
std::vector<Run> Runs(std::string_view bytes)
{
    std::vector<Run> runs;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes[i] == '\r' || bytes[i] == '\n') {
            if (i > start)
                runs.push_back({ bytes.substr(start, i - start), start == 0, i == bytes.size() });
            start = i + 1;
        }
    }
    return runs;
}

template<typename T>
T Number(const std::uint8_t* data, std::size_t size, std::size_t at)
{
    T value {};
    if (size >= at + sizeof value)
        std::memcpy(&value, data + at, sizeof value);
    return value;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Days from 0000-01-01 to 9999-12-31.
constexpr std::int64_t kFirstDay = -719528;
constexpr std::int64_t kLastDay = 2932896;

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Names of recovered files, and dates.
    const auto stamp = files::ParseRecoveredFileName(bytes);
    const auto referenceStamp = ReferenceStamp(bytes);
    OSTREL_REQUIRE(stamp.has_value() == referenceStamp.has_value());
    if (stamp) {
        OSTREL_REQUIRE(stamp->year == referenceStamp->year && stamp->month == referenceStamp->month && stamp->day == referenceStamp->day
            && stamp->hour == referenceStamp->hour && stamp->minute == referenceStamp->minute && stamp->second == referenceStamp->second);
        const Moment moment = MomentOf(CountedDays(stamp->year, stamp->month, stamp->day), stamp->hour * 3600 + stamp->minute * 60 + stamp->second);
        OSTREL_REQUIRE(ReferenceMoment(std::string(bytes), 0) == moment);
    }
    const auto date = ParseDate(bytes);
    OSTREL_REQUIRE(date == ReferenceDate(bytes));
    if (date)
        OSTREL_REQUIRE(FormatDate(*date) == bytes);

    // A day of the years 0 to 9999 and back.
    const std::int64_t span = kLastDay - kFirstDay + 1;
    const std::int64_t day = kFirstDay + static_cast<std::int64_t>(Number<std::uint64_t>(data, size, 0) % static_cast<std::uint64_t>(span));
    const Date counted = CountedDate(day);
    const CivilDate civil = CivilFromDays(day);
    OSTREL_REQUIRE(civil.year == counted.year && civil.month == counted.month && civil.day == counted.day);
    OSTREL_REQUIRE(DaysFromCivil(civil.year, civil.month, civil.day) == day);
    OSTREL_REQUIRE(ParseDate(FormatDate(day)) == day);

    // A moment of those years, a time of day and a period.
    const Moment moment = kFirstDay * kSecondsPerDay
        + static_cast<Moment>(Number<std::uint64_t>(data, size, 8) % static_cast<std::uint64_t>(span * kSecondsPerDay));
    const auto timeOfDay = static_cast<std::int32_t>(Number<std::uint32_t>(data, size, 16) % kSecondsPerDay);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", timeOfDay / 3600, timeOfDay / 60 % 60, timeOfDay % 60);
    OSTREL_REQUIRE(FormatTime(timeOfDay) == text);
    static constexpr std::int64_t kPeriods[] = { 1, 60, 3600, kSecondsPerDay, 7 * kSecondsPerDay, 7, 86401 };
    const std::int64_t period = kPeriods[Number<std::uint8_t>(data, size, 20) % std::size(kPeriods)];
    const Moment start = PeriodStart(moment, period);
    OSTREL_REQUIRE(start <= moment && moment < start + period && FloorDiv(start, period) * period == start);

    // The system's time as a local moment (here UTC), and a recovered
    // file's name for it.
    const auto system = static_cast<std::time_t>(moment - CountedDays(1970, 1, 1) * kSecondsPerDay);
    OSTREL_REQUIRE(LocalMoment(system) == moment);
    const int attempt = 1 + Number<std::uint8_t>(data, size, 21) % 4;
    const auto named = files::ParseRecoveredFileName("/folder/" + files::RecoveredFileName(system, attempt));
    const Date named_date = CountedDate(FloorDiv(moment, kSecondsPerDay));
    const auto secondOfDay = static_cast<int>(moment - FloorDiv(moment, kSecondsPerDay) * kSecondsPerDay);
    OSTREL_REQUIRE(named && named->year == named_date.year && named->month == named_date.month && named->day == named_date.day
        && named->hour == secondOfDay / 3600 && named->minute == secondOfDay / 60 % 60 && named->second == secondOfDay % 60);
    OSTREL_REQUIRE(ReferenceMoment("x.vib", system) == moment);

    // The first day of a file whose last reading lies at or shortly
    // before the moment it was written.
    FileScan scan;
    scan.readings = Number<std::uint8_t>(data, size, 22) % 2;
    scan.lastTime = timeOfDay;
    scan.newDays = Number<std::uint8_t>(data, size, 23) % 5;
    const std::int64_t firstDay = FirstDayFromReference(moment, scan);
    if (scan.readings == 0) {
        OSTREL_REQUIRE(firstDay == FloorDiv(moment, kSecondsPerDay));
    } else {
        const Moment last = MomentOf(firstDay + scan.newDays, scan.lastTime);
        OSTREL_REQUIRE(last <= moment + 60 && last > moment + 60 - kSecondsPerDay);
    }

    // The first and last readings at a file's ends: a run cut by the end
    // of the bytes read may be longer, and tells nothing.
    const auto runs = Runs(bytes);
    for (const bool whole : { false, true }) {
        std::optional<std::int32_t> first;
        for (const auto& run : runs) {
            if (run.atEnd && !whole)
                break;
            if ((first = ReferenceTime(run.text)))
                break;
        }
        OSTREL_REQUIRE(FirstReadingTime(bytes, whole) == first);
        std::optional<std::int32_t> last;
        for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
            if (run->atStart && !whole)
                break;
            if ((last = ReferenceTime(run->text)))
                break;
        }
        OSTREL_REQUIRE(LastReadingTime(bytes, whole) == last);
    }
    if (const auto first = FirstReadingTime(bytes, true); first) {
        const auto last = LastReadingTime(bytes, true);
        OSTREL_REQUIRE(last.has_value());
        const FileScan ends = ScanFromEnds(*first, *last);
        OSTREL_REQUIRE(ends.readings == 1 && ends.newDays == (*first - *last > kLargestClockStepBack ? 1 : 0));
    }
    return 0;
}
