// publish's cursor of arbitrary bytes, as a crash, a full disk or a hand
// may leave one: read from a buffer, it never crashes; one taken as good
// reads back as itself, and names no place past the data it names: an
// hourly file (and a folder whose journal holds the same lines), opened
// once, at the cursor's place only when the file's first bytes are the
// ones the cursor recorded, as far as its offset reaches, and right after
// the last reading it took from that file, wherever it lies. The input is
// also tried with its check made good, so that the lines behind the check
// are reached.

#include "FuzzFiles.h"
#include "FuzzSupport.h"

#include "vibtool/commands/PublishCursor.h"
#include "vibtool/commands/PublishSource.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using namespace ostrel;
using namespace ostrel::vibtool;

namespace {

std::string s_folder;
std::string s_file;
std::string s_bytes;

// 2026-12-14.
constexpr std::int64_t kDay = 20'801;

void Write(std::string const& path, std::string const& bytes)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    OSTREL_REQUIRE(fd >= 0);
    OSTREL_REQUIRE(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Whether an accepted position is one the data allows: within it, and
// when past its start, with a prefix that is the data's first bytes as
// far as the offset reaches.
void RequireWithinData(StreamPosition const& here)
{
    if (here.file != 0 || here.offset == 0)
        return;
    OSTREL_REQUIRE(here.offset <= s_bytes.size());
    OSTREL_REQUIRE(here.prefix.length >= std::min<std::uint64_t>(here.offset, kPrefixBytes));
    OSTREL_REQUIRE(here.prefix == PrefixOf(std::string_view(s_bytes).substr(0, here.prefix.length)));
}

void Try(std::string_view text)
{
    auto const position = ParseCursor(text);
    if (!position)
        return;
    // What is taken as good reads back as itself.
    auto const again = ParseCursor(FormatCursor(*position));
    OSTREL_REQUIRE(again && *again == *position);
    OSTREL_REQUIRE(position->prefix.length <= kPrefixBytes);
    // A cursor names its content's first bytes as far as its offset.
    OSTREL_REQUIRE(position->prefix.length >= std::min<std::uint64_t>(position->offset, kPrefixBytes));

    FilesSource files({ { s_file, 0, {}, kDay } });
    if (!files.Seek(*position)) {
        // Taken as good: it names the file's own bytes.
        RequireWithinData(*position);
        RequireWithinData(files.Here());
    }
    // Whatever it says, what is read after it lies within the file.
    StreamReading reading;
    for (int i = 0; i < 4 && files.Take(reading) == ReadingSource::Took::Reading; ++i)
        RequireWithinData(files.Here());

    JournalSource journal(s_folder, "ostrel-vibrations.journal", [] { return MomentOf(kDay, 15 * 3600); });
    if (!journal.Seek(*position) && position->prefix.length > 0) {
        RequireWithinData(*position);
        RequireWithinData(journal.Here());
        // Gone on after the last reading the cursor took, wherever it lies.
        auto const& taken = position->taken;
        if (taken && taken->count > 0 && position->offset > 0) {
            auto const here = journal.Here().taken;
            OSTREL_REQUIRE(here && here->number == taken->number && here->timeOfDay == taken->timeOfDay && here->x == taken->x
                && here->y == taken->y && here->count >= taken->count);
        }
    }
    for (int i = 0; i < 4 && journal.Take(reading) == ReadingSource::Took::Reading; ++i)
        RequireWithinData(journal.Here());
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    s_folder = fuzz::MakeScratchFolder("ostrel-cursorfuzz");
    // Sixty readings, three a second from 14:00:00, past the prefix's 1 KiB.
    for (int i = 1; i <= 60; ++i) {
        int const second = 14 * 3600 + (i - 1) / 3;
        s_bytes += std::to_string(100 + i) + "  " + std::to_string(300 + i) + "    14: " + std::to_string(second / 60 % 60) + ": "
            + std::to_string(second % 60) + "   " + std::to_string(i) + "\r\n";
    }
    s_file = s_folder + "/V_14_0.vib";
    Write(s_file, s_bytes);
    Write(s_folder + "/ostrel-vibrations.journal", s_bytes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    Try(bytes);
    // The same lines with a good check: the body up to the last "check ".
    std::size_t const check = bytes.rfind("check ");
    std::string_view const body = bytes.substr(0, check == std::string_view::npos ? bytes.size() : check);
    if (!body.empty() && body.back() == '\n') {
        std::string const fixed = std::string(body) + "check " + std::to_string(HashBytes(body)) + "\n";
        Try(fixed);
    }
    return 0;
}
