#pragma once

#include "vibtool/dating/Moments.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The dates of a file's readings: from a pass over it, or from its first
// and last readings alone, and the moment it was last written.
namespace ostrel::vibtool {

// What one pass over a file tells about it.
struct FileScan {
    std::uint64_t lines { 0 };
    std::uint64_t readings { 0 };
    std::uint64_t bytes { 0 };
    std::int32_t firstTime { 0 };
    std::int32_t lastTime { 0 };
    // New days between the first and the last reading.
    std::int64_t newDays { 0 };
    std::int32_t lowestX { 0 };
    std::int32_t highestX { 0 };
    std::int32_t lowestY { 0 };
    std::int32_t highestY { 0 };
};

// How a file's date was found.
enum class Dated : std::uint8_t {
    // From a pass over the whole file, or given: certain.
    Certainly,
    // From the file's first and last readings alone (see DateFromEnds):
    // right unless the file holds other midnights than those two show.
    // Whoever reads the file through checks it (see DatingHolds).
    FromEnds,
};

// A measurement file to work on, with the date of its first reading.
struct InputFile {
    std::string path;
    std::uint64_t size { 0 };
    // Dated::FromEnds: only firstTime, lastTime and newDays are known, and
    // readings is 1.
    FileScan scan;
    // Day (since 1970-01-01) of the first reading.
    std::int64_t firstDay { 0 };
    Dated dated { Dated::Certainly };

    Moment FirstMoment() const { return MomentOf(firstDay, scan.firstTime); }
    Moment LastMoment() const { return MomentOf(firstDay + scan.newDays, scan.lastTime); }
};

// A file that could not be read, or a folder that could not be listed.
struct InputError {
    std::string path;
    std::string message;
};

// The bytes of the files in all.
std::uint64_t TotalSize(std::vector<InputFile> const& files);

// The moment a file's last reading was written: the time in a recovered
// file's name ("V_gendannet_2026-12-12_14-03-07.vib"), else the file's
// modification time.
Moment ReferenceMoment(const std::string& path, std::time_t modified);

// The day of a file's first reading, from the moment its last reading was
// written: the last reading lies at or shortly before that moment, and
// each new day in the file steps one day back from there.
std::int64_t FirstDayFromReference(Moment reference, FileScan const& scan);

// How many bytes at each end of a file are read to date it from its ends.
inline constexpr std::size_t kEndBytes = 64 * 1024;

// The time of day of the first reading in the bytes at a file's start;
// nothing when none lies there. whole: the bytes are the whole file, so its
// last line is complete even without a line break.
std::optional<std::int32_t> FirstReadingTime(std::string_view head, bool whole);
// The time of day of the last reading in the bytes at a file's end;
// nothing when none lies there. whole: the bytes start at the file's start.
std::optional<std::int32_t> LastReadingTime(std::string_view tail, bool whole);

// What a file's first and last readings tell of it: the two times, one
// reading, and a new day between them when the time of day steps back by
// more than kLargestClockStepBack from the first to the last.
FileScan ScanFromEnds(std::int32_t firstTime, std::int32_t lastTime);

enum class EndsFound : std::uint8_t {
    Readings,
    // No reading lies within kEndBytes of one of the file's ends.
    NoReading,
    Unreadable,
};
// Reads the first and last kEndBytes of a file for ScanFromEnds.
EndsFound ReadFileEnds(const std::string& path, FileScan& scan, std::string& error);

// Whether a file read through, with scan telling what it holds, was dated
// as its reading shows.
bool DatingHolds(InputFile const& file, FileScan const& scan);

// The day of the first reading of a file read through, from its scan.
std::int64_t FirstDayOf(InputFile const& file, FileScan const& scan, std::optional<std::int64_t> firstDay);

}
