#pragma once

#include <ctime>
#include <string>
#include <string_view>

// The names of the journal's files, shared by writing and recovery.
namespace ostrel::measurement {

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

}
