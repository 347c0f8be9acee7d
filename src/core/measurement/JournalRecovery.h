#pragma once

#include "core/files/FileNames.h"

#include <cstddef>
#include <string>
#include <vector>

// Turning journals into measurement files: those a crashed or killed program
// left behind, at the next start, and a running program's own when the
// readings it holds must be kept.
namespace ostrel::measurement {

// What became of one journal.
struct Recovery {
    enum class Outcome {
        // It is now the measurement file named in file.
        Recovered,
        // It held no whole line and was removed.
        Removed,
        // A running program holds it; it stays.
        InUse,
        // It could not be recovered (error tells why); it stays.
        Failed,
    };
    Outcome outcome { Outcome::Failed };
    std::string journal;
    std::string file;
    std::size_t lines { 0 };
    std::string error;
};

// Turns one journal into a measurement file: bytes after the last CR LF
// (a line cut short by the crash) and from the first NUL byte on (a block
// the system had not written yet) are dropped, then the file is renamed,
// never over an existing file. A journal with no line is removed. A journal
// with NUL bytes has its clean lines copied to "<journal>.clean" first,
// a file made anew, never through a link.
Recovery RecoverJournal(const std::string& journalPath, const std::string& folder);

// The same for a journal the caller has open as fd and holds locked (its
// own): nobody else can recover it meanwhile.
Recovery RecoverLockedJournal(int fd, const std::string& journalPath, const std::string& folder);

// Recovers every journal in folder that no running program holds; the
// journals in use are left out of the answer. Journals a killed program
// had not finished making are removed.
std::vector<Recovery> RecoverJournals(const std::string& folder = ".");

}
