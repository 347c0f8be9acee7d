#pragma once

#include "vibtool/dating/FileDating.h"
#include "vibtool/io/Parallel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The measurement files a command works on, in the order of their readings.
namespace ostrel::vibtool {

struct Inputs {
    std::vector<InputFile> files;
    std::vector<InputError> errors;
};

// When the dates of a file's readings are found.
enum class Dating {
    // By a pass over each file when it is collected, so that a folder's
    // files are ordered by their readings and every scan is at hand.
    BeforeHand,
    // From the first and last readings of each file, read from its first
    // and last few KiB, when it is collected: a folder's files are ordered
    // by their readings, and a file's midnights are guessed from those two
    // readings (Dated::FromEnds). A file without a reading in those parts
    // is scanned as BeforeHand does.
    FromEnds,
    // Later, by whoever reads the file (see WalkFile); a folder's files
    // stay in the order of their names.
    Later,
};

// The measurement files named: files as given, the ".vib" files of a
// folder ordered by their readings' dates and times. firstDay, when given,
// is the day of every file's first reading.
Inputs CollectInputs(std::vector<std::string> const& paths, std::optional<std::int64_t> firstDay, Progress const& progress = {},
    Dating dating = Dating::BeforeHand);

}
