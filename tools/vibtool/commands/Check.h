#pragma once

#include "vibtool/commands/Options.h"
#include "vibtool/dating/FileDating.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::vibtool {

// check: what is wrong in a file, with its line.
enum class ProblemKind {
    // A line that is not a reading.
    NotAReading,
    // Running numbers missing between two readings.
    NumberGap,
    // A running number the same as, or lower than, the one before.
    NumberRepeat,
    // The time of day going back other than at midnight.
    TimeBack,
    // A line ended by LF or CR alone.
    NotCrLf,
    // The file's last line has no line break.
    NoFinalBreak,
    // The file could not be read.
    Unreadable,
};

struct Problem {
    ProblemKind kind { ProblemKind::NotAReading };
    std::uint64_t line { 0 };
    std::string message;
};

// Checks a file line by line: at most kToldPerKind problems of each kind
// are told one by one, then one more telling how many were left out.
class Checker {
public:
    static constexpr std::uint64_t kToldPerKind = 20;

    // The problems of one file, in order of their lines; scan (when given)
    // tells what the file holds.
    std::vector<Problem> CheckFile(const std::string& path, FileScan* scan = nullptr);
    // The problems of each file, the files checked side by side; scans
    // (when given) tells what each holds.
    std::vector<std::vector<Problem>> CheckFiles(std::vector<InputFile> const& files, std::vector<FileScan>* scans = nullptr);
    // The same over bytes in memory (for tests and fuzzing).
    std::vector<Problem> CheckBytes(std::string_view bytes);
};

// "path:12: running number jumps from 4 to 7 (2 missing)".
std::string FormatProblem(std::string_view path, Problem const& problem);

// Runs check as the options ask; the exit status.
int RunCheck(Options const& options);

}
