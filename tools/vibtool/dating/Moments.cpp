/*
 * Turns civil dates into day counts and back, reads and prints them as text, and makes moments of
 * system times. ParseDate and FormatDate both go through the std::chrono calendar by way of
 * DaysFromCivil and CivilFromDays, so text and numbers agree. Only LocalMoment depends on more
 * than its arguments: it takes the system's time zone.
 */
#include "vibtool/dating/Moments.h"

#include <algorithm>
#include <chrono>

namespace ostrel::vibtool {

namespace {

// Reads a number of 1 to maxDigits digits at pos.
bool ReadDigits(std::string_view text, std::size_t& pos, int maxDigits, std::int64_t& value)
{
    // On failure pos and value may have changed, so callers must give up. With maxDigits 4,
    // "20265" stops after 2026, finds the 5 and fails.
    std::size_t const start = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && static_cast<int>(pos - start) < maxDigits) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos == start)
        return false;
    // More digits than allowed: not a number of this field.
    return pos >= text.size() || text[pos] < '0' || text[pos] > '9';
}


}

// The date is not checked: a day past its month's end runs on, so 2026-02-30 gives the day of
// 2026-03-02. ParseDate relies on this.
std::int64_t DaysFromCivil(int year, int month, int day)
{
    std::chrono::year_month_day const date { std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
        std::chrono::day(static_cast<unsigned>(day)) };
    return std::chrono::sys_days(date).time_since_epoch().count();
}

CivilDate CivilFromDays(std::int64_t days)
{
    std::chrono::year_month_day const date { std::chrono::sys_days(std::chrono::days(days)) };
    return { static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
        static_cast<int>(static_cast<unsigned>(date.day())) };
}

std::optional<std::int64_t> ParseDate(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    std::size_t pos = 0;
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    if (!ReadDigits(text, pos, 4, year) || pos != 4)
        return std::nullopt;
    pos = 5;
    if (!ReadDigits(text, pos, 2, month) || pos != 7)
        return std::nullopt;
    pos = 8;
    if (!ReadDigits(text, pos, 2, day) || pos != 10)
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    std::int64_t const days = DaysFromCivil(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
    // 2026-02-30 is no date.
    CivilDate const back = CivilFromDays(days);
    // The year needs no look: December has 31 days, so no day let through above runs into another
    // year.
    if (back.month != month || back.day != day)
        return std::nullopt;
    return days;
}

namespace {

// Needs a value of zero or more; FormatDate takes the sign off first. The digits are found last
// first, hence the backward loop at the end: 5 at width 2 gives "05". Longer numbers are not cut.
void AppendPadded(std::string& out, int value, int width)
{
    char digits[16];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = length; i < width; ++i)
        out.push_back('0');
    while (length > 0)
        out.push_back(digits[--length]);
}

}

std::string FormatDate(std::int64_t days)
{
    CivilDate const date = CivilFromDays(days);
    std::string out;
    if (date.year < 0) {
        out.push_back('-');
        AppendPadded(out, -date.year, 4);
    } else {
        AppendPadded(out, date.year, 4);
    }
    out.push_back('-');
    AppendPadded(out, date.month, 2);
    out.push_back('-');
    AppendPadded(out, date.day, 2);
    return out;
}

std::string FormatTime(std::int32_t timeOfDay)
{
    std::string out;
    AppendPadded(out, timeOfDay / 3600, 2);
    out.push_back(':');
    AppendPadded(out, timeOfDay / 60 % 60, 2);
    out.push_back(':');
    AppendPadded(out, timeOfDay % 60, 2);
    return out;
}

Moment LocalMoment(std::time_t time)
{
    std::tm local {};
    ::localtime_r(&time, &local);
    // A leap second, 60, counts as 59, so that it stays in its minute.
    return MomentOf(DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
        local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59));
}

Moment PeriodStart(Moment moment, std::int64_t length)
{
    Moment start = moment / length * length;
    // Division rounds towards zero, which is too late before 1970: moment -1 with length 86400
    // gives 0, then -86400. length must be above zero.
    if (start > moment)
        start -= length;
    return start;
}

}
