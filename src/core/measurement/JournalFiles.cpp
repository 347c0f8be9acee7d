/*
 * Builds the names of journals, of journals still being made and of recovered files, and
 * recognises the first two among directory entries, so that writing and recovery follow one
 * pattern.
 */
#include "core/measurement/JournalFiles.h"

#include <cstdio>

namespace ostrel::measurement {

namespace {

// True for empty text as well, so both callers make sure of at least one character first.
bool AllDigits(std::string_view text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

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
    // The stem holds no dot, so it cannot overlap the extension and the length cannot wrap below
    // zero; "ostrel-vibrations-2.journal" leaves "-2".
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
    // One dot can be both the prefix's last and the ending's first: ".ostrel-vibrations.new" has
    // 22 characters against 19 + 4, and without the size check the length below would wrap.
    if (!name.starts_with(prefix) || !name.ends_with(".new") || name.size() <= prefix.size() + 4)
        return false;
    return AllDigits(name.substr(prefix.size(), name.size() - prefix.size() - 4));
}

std::string RecoveredFileName(std::time_t lastWritten, int attempt)
{
    std::tm local { };
    ::localtime_r(&lastWritten, &local);
    char stamp[64];
    // tm_year counts from 1900 and tm_mon from 0.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string name = "V_gendannet_";
    name += stamp;
    if (attempt > 1)
        name += "_" + std::to_string(attempt);
    name += ".vib";
    return name;
}

}
