/*
 * Builds the program's file names and recognises them again, working on text alone without
 * touching the disk. A change to how a name is built has to be matched in its reader: the journal
 * checks take the name apart by the same stem and extension, and the recovered name is read at
 * fixed positions.
 */
#include "core/files/FileNames.h"

#include <chrono>
#include <cstdio>

namespace ostrel::files {

namespace {

bool AllDigits(std::string_view text)
{
    // Empty text passes, so the callers make sure themselves that there is at least one digit.
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A number of exactly count digits at text's start.
std::optional<int> Digits(std::string_view text, std::size_t count)
{
    if (text.size() < count || !AllDigits(text.substr(0, count)))
        return std::nullopt;
    int value = 0;
    for (char c : text.substr(0, count))
        value = value * 10 + (c - '0');
    return value;
}

constexpr std::string_view kRecoveredPrefix = "V_gendannet_";

}

std::string HourlyFileName(const std::string& hourText, const std::string& minuteText)
{
    return "V_" + hourText + "_" + minuteText + ".vib";
}

std::string PathIn(const std::string& folder, std::string_view name)
{
    if (folder.empty() || folder == ".")
        return std::string(name);
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    path += name;
    return path;
}

std::string JournalName(int attempt)
{
    std::string name(kJournalStem);
    if (attempt > 1)
        name += "-" + std::to_string(attempt);
    name += kJournalExtension;
    return name;
}

bool IsJournalName(std::string_view name)
{
    if (!name.starts_with(kJournalStem) || !name.ends_with(kJournalExtension))
        return false;
    // The stem has no dot and the extension starts with one, so the two cannot overlap and the
    // length cannot wrap. "ostrel-vibrations-2.journal" leaves "-2".
    std::string_view middle = name.substr(kJournalStem.size(), name.size() - kJournalStem.size() - kJournalExtension.size());
    if (middle.empty())
        return true;
    return middle.front() == '-' && middle.size() > 1 && AllDigits(middle.substr(1));
}

std::string UnfinishedJournalName(long process)
{
    return "." + std::string(kJournalStem) + "." + std::to_string(process) + ".new";
}

bool IsUnfinishedJournalName(std::string_view name)
{
    const std::string prefix = "." + std::string(kJournalStem) + ".";
    // The 4 is the length of ".new". The prefix ends in the dot that ".new" starts with, so
    // ".ostrel-vibrations.new" passes the first two tests; the size test rejects it before the
    // subtraction below could wrap.
    if (!name.starts_with(prefix) || !name.ends_with(".new") || name.size() <= prefix.size() + 4)
        return false;
    return AllDigits(name.substr(prefix.size(), name.size() - prefix.size() - 4));
}

std::string RecoveredFileName(std::time_t lastWritten, int attempt)
{
    std::tm local { };
    ::localtime_r(&lastWritten, &local);
    char stamp[64];
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 are written as 2026-12.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string name(kRecoveredPrefix);
    name += stamp;
    if (attempt > 1)
        name += "_" + std::to_string(attempt);
    name += ".vib";
    return name;
}

std::optional<RecoveredStamp> ParseRecoveredFileName(std::string_view path)
{
    // V_gendannet_2026-12-12_14-03-07.vib, or with _2, _3... before ".vib".
    if (auto const slash = path.rfind('/'); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    // 19 is the length of a stamp such as "2026-12-12_14-03-07"; with that many characters
    // present, the fixed positions below all exist.
    if (!path.starts_with(kRecoveredPrefix) || path.size() < kRecoveredPrefix.size() + 19)
        return std::nullopt;
    std::string_view const stamp = path.substr(kRecoveredPrefix.size(), 19);
    if (stamp[4] != '-' || stamp[7] != '-' || stamp[10] != '_' || stamp[13] != '-' || stamp[16] != '-')
        return std::nullopt;
    auto const year = Digits(stamp, 4);
    // Digits looks only at the first two characters of what it gets: "12-12_14-03-07" gives 12.
    auto const month = Digits(stamp.substr(5), 2);
    auto const day = Digits(stamp.substr(8), 2);
    auto const hour = Digits(stamp.substr(11), 2);
    auto const minute = Digits(stamp.substr(14), 2);
    auto const second = Digits(stamp.substr(17), 2);
    if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    // 2026-02-30 is no date.
    std::chrono::year_month_day const date { std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
        std::chrono::day(static_cast<unsigned>(*day)) };
    if (!date.ok())
        return std::nullopt;
    return RecoveredStamp { *year, *month, *day, *hour, *minute, *second };
}

}
