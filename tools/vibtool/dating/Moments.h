#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// Moments in local civil time, and the calendar: the files hold only the
// time of day of each reading, the days come from dating them.
namespace ostrel::vibtool {

inline constexpr std::int32_t kSecondsPerDay = 86400;

// A time of day that steps back by more than this from one reading to the
// next is the next day; a smaller step back is the clock set back (summer
// time ending, a correction), not a new day.
inline constexpr std::int32_t kLargestClockStepBack = 3600;

// Whether the time of day going from previous to next starts a new day.
inline bool IsNewDay(std::int32_t previous, std::int32_t next)
{
    return previous - next > kLargestClockStepBack;
}
// Whether it goes back without starting a new day.
inline bool GoesBack(std::int32_t previous, std::int32_t next)
{
    return next < previous && !IsNewDay(previous, next);
}

// Days since 1970-01-01 of a civil date, and back.
std::int64_t DaysFromCivil(int year, int month, int day);
struct CivilDate {
    int year { 1970 };
    int month { 1 };
    int day { 1 };
};
CivilDate CivilFromDays(std::int64_t days);
// "2026-12-12"; nothing when the text is not such a date.
std::optional<std::int64_t> ParseDate(std::string_view text);
std::string FormatDate(std::int64_t days);
// "14:05:09".
std::string FormatTime(std::int32_t timeOfDay);

// A moment in local civil time: days since 1970-01-01 times 86400 plus the
// time of day. No time zone: the files hold local times.
using Moment = std::int64_t;
inline Moment MomentOf(std::int64_t day, std::int32_t timeOfDay)
{
    return day * kSecondsPerDay + timeOfDay;
}
// The first moment of the period of length seconds (a minute, an hour, a
// day...) that holds moment.
Moment PeriodStart(Moment moment, std::int64_t length);

// The local civil moment of a system time.
Moment LocalMoment(std::time_t time);

}
