#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// The names of the measurement files the program makes: the hourly files,
// the journal's files and the files recovered from journals. Each name is
// made here and read back here.
namespace ostrel::files {

// The hourly save's file, relative to the working directory:
// "V_<hour>_<minute>.vib" ("V_14_0.vib").
std::string HourlyFileName(const std::string& hourText, const std::string& minuteText);

// Journals live in the working directory as "ostrel-vibrations.journal",
// or "ostrel-vibrations-2.journal" and so on while another instance holds
// the first. A journal in use is locked (flock) by its program. Its bytes
// are a measurement file: log lines, CR LF after each.
inline constexpr std::string_view kJournalStem = "ostrel-vibrations";
inline constexpr std::string_view kJournalExtension = ".journal";

// folder/name, or name alone for the working folder ("" or ".").
std::string PathIn(const std::string& folder, std::string_view name);

// "ostrel-vibrations.journal" for attempt 1, "ostrel-vibrations-<attempt>.journal"
// after.
std::string JournalName(int attempt);
bool IsJournalName(std::string_view name);

// ".ostrel-vibrations.<process>.new": a journal made and locked under this
// name before it takes its own, so that no other program takes it for one
// left behind.
std::string UnfinishedJournalName(long process);
bool IsUnfinishedJournalName(std::string_view name);

// A recovered journal's file: "V_gendannet_2026-12-12_14-03-07.vib", named
// after the time the journal was last written, with "_2", "_3"... when the
// name is taken.
std::string RecoveredFileName(std::time_t lastWritten, int attempt);

// The local time in a recovered file's name (a path's folders are left
// out), as the name gives it; nothing when the name is not such a name or
// its date or time is not one.
struct RecoveredStamp {
    int year { 0 };
    int month { 0 };
    int day { 0 };
    int hour { 0 };
    int minute { 0 };
    int second { 0 };
};
std::optional<RecoveredStamp> ParseRecoveredFileName(std::string_view path);

}
