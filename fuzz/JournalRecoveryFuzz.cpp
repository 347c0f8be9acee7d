// Recovering a journal of arbitrary bytes, as a crash or a power cut may
// leave one: the measurement file made of it holds exactly its whole lines
// (those ended by CR LF) that hold no NUL byte, in order; a journal without
// such a line is removed and no file is made; the journal is gone either way.

#include "FuzzFiles.h"
#include "FuzzSupport.h"

#include "core/measurement/JournalRecovery.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

using namespace ostrel;

namespace {

std::string s_folder;

std::string ReadFile(const std::string& path)
{
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    OSTREL_REQUIRE(fd >= 0);
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return bytes;
}

// Written plainly: every piece followed by CR LF, unless it holds a NUL.
std::string WholeCleanLines(std::string_view bytes, std::size_t& lines)
{
    std::string kept;
    lines = 0;
    for (;;) {
        const auto brk = bytes.find("\r\n");
        if (brk == std::string_view::npos)
            return kept;
        const auto piece = bytes.substr(0, brk);
        if (piece.find('\0') == std::string_view::npos) {
            kept.append(piece);
            kept += "\r\n";
            ++lines;
        }
        bytes.remove_prefix(brk + 2);
    }
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Recovery renames and syncs files in a folder of the target's own.
    s_folder = fuzz::MakeScratchFolder("ostrel-journalfuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string journal = s_folder + "/ostrel-vibrations.journal";
    const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    OSTREL_REQUIRE(fd >= 0);
    OSTREL_REQUIRE(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    ::close(fd);

    const auto recoveries = measurement::RecoverJournals(s_folder);
    OSTREL_REQUIRE(recoveries.size() == 1);
    const auto& recovery = recoveries.front();
    OSTREL_REQUIRE(recovery.error.empty());
    OSTREL_REQUIRE(::access(journal.c_str(), F_OK) != 0);

    std::size_t lines = 0;
    const std::string expected = WholeCleanLines(bytes, lines);
    if (expected.empty()) {
        OSTREL_REQUIRE(recovery.outcome == measurement::Recovery::Outcome::Removed);
        OSTREL_REQUIRE(recovery.file.empty());
        return 0;
    }
    OSTREL_REQUIRE(recovery.outcome == measurement::Recovery::Outcome::Recovered);
    OSTREL_REQUIRE(recovery.lines == lines);
    OSTREL_REQUIRE(ReadFile(recovery.file) == expected);
    // Nothing else is left in the folder.
    OSTREL_REQUIRE(::unlink(recovery.file.c_str()) == 0);
    OSTREL_REQUIRE(::rmdir(s_folder.c_str()) == 0 && ::mkdir(s_folder.c_str(), 0700) == 0);
    return 0;
}
