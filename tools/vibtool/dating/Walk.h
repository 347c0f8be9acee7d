#pragma once

#include "vibtool/dating/FileDating.h"
#include "vibtool/io/LineReader.h"
#include "vibtool/io/Parallel.h"

#include <optional>
#include <string>
#include <vector>

// Going through the readings of files, each with its moment.
namespace ostrel::vibtool {

// One pass over a file; nothing when it cannot be read.
std::optional<FileScan> ScanFile(const std::string& path, std::string& error, Progress const& progress = {});

// Walks the readings of the files in order, each with its moment. Lines
// that are not readings go to onBadLine. Returns false with error set when
// a file cannot be read.
struct ReadingAt {
    Reading reading;
    Moment moment { 0 };
};
class ReadingWalker {
public:
    virtual ~ReadingWalker() = default;
    virtual void OnFileStart(InputFile const&) { }
    virtual void OnReading(ReadingAt const& reading) = 0;
    virtual void OnBadLine(InputFile const&, Line const&) { }
};
bool WalkReadings(std::vector<InputFile> const& files, ReadingWalker& walker, std::vector<InputError>& errors, Progress const& progress = {});

// Walks one file's readings with firstDay as the day of its first reading,
// and scans it on the way. Nothing, with error set, when it cannot be read.
std::optional<FileScan> WalkFile(InputFile const& file, std::int64_t firstDay, ReadingWalker& walker, std::string& error,
    Progress const& progress = {});

}
