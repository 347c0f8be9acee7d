#pragma once

#include "support/TempDir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// Files a user may offer where a measurement file is expected: each kind
// made in a folder of the test's own.
namespace ostrel::testing {

enum class BadFile {
    // Random bytes, starting with control characters.
    Binary,
    // A mebibyte of NUL bytes.
    NulsOnly,
    // "123  456" and then 100 MB without a line break.
    HundredMegabyteLine,
    // A folder with the name a file would have.
    Folder,
    // A FIFO nobody writes to.
    Fifo,
    // /dev/zero: a device that never ends.
    DevZero,
    // 4 GiB: two readings, a hole of NUL bytes, two readings.
    FourGigabytes,
    // Two readings in a file whose name is not valid UTF-8.
    NotUtf8Name,
};

inline const char* Describe(BadFile kind)
{
    switch (kind) {
    case BadFile::Binary: return "binary";
    case BadFile::NulsOnly: return "NUL bytes only";
    case BadFile::HundredMegabyteLine: return "a line of 100 MB";
    case BadFile::Folder: return "a folder";
    case BadFile::Fifo: return "a FIFO without a writer";
    case BadFile::DevZero: return "/dev/zero";
    case BadFile::FourGigabytes: return "4 GiB, sparse";
    case BadFile::NotUtf8Name: return "a name not valid UTF-8";
    }
    return "?";
}

// The two readings at the start (and end) of the files that hold readings.
inline constexpr std::string_view kBadFileReadings = "123  456    14: 7: 9   1\r\n121  460    14: 7: 10   2\r\n";
// Where the second pair of readings starts in the 4 GiB file.
inline constexpr std::uint64_t kFourGigabytesTail = (std::uint64_t { 4 } << 30) - kBadFileReadings.size();
// The first bytes of the binary file.
inline constexpr std::string_view kBinaryStart = "\x01\x02\x03";

// Makes a file of the kind in folder; its path.
inline std::string MakeBadFile(BadFile kind, const TempDir& folder)
{
    const std::string path = folder.File("offered.vib");
    switch (kind) {
    case BadFile::Binary: {
        std::string bytes(kBinaryStart);
        std::mt19937 random(7);
        for (int i = 0; i < (1 << 20); ++i)
            bytes.push_back(static_cast<char>(random()));
        WriteBytes(path, bytes);
        return path;
    }
    case BadFile::NulsOnly:
        WriteBytes(path, std::string(1 << 20, '\0'));
        return path;
    case BadFile::HundredMegabyteLine:
        WriteBytes(path, "123  456" + std::string(100'000'000, 'x'));
        return path;
    case BadFile::Folder:
        ::mkdir(path.c_str(), 0700);
        return path;
    case BadFile::Fifo:
        ::mkfifo(path.c_str(), 0600);
        return path;
    case BadFile::DevZero:
        return "/dev/zero";
    case BadFile::FourGigabytes: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        [[maybe_unused]] ssize_t written = ::pwrite(fd, kBadFileReadings.data(), kBadFileReadings.size(), 0);
        written = ::pwrite(fd, kBadFileReadings.data(), kBadFileReadings.size(), static_cast<off_t>(kFourGigabytesTail));
        ::close(fd);
        return path;
    }
    case BadFile::NotUtf8Name: {
        const std::string name = folder.File("m\xe5ling\xff\xfe.vib");
        WriteBytes(name, std::string(kBadFileReadings));
        return name;
    }
    }
    return path;
}

inline constexpr BadFile kEveryBadFile[] = { BadFile::Binary, BadFile::NulsOnly, BadFile::HundredMegabyteLine, BadFile::Folder,
    BadFile::Fifo, BadFile::DevZero, BadFile::FourGigabytes, BadFile::NotUtf8Name };

// Runs work and gives its result; a run that has not ended within the
// minutes given hangs, and stops the test program with the name of what
// hung.
template<typename Work>
auto WithinMinutes(int minutes, const std::string& what, Work&& work)
{
    auto running = std::async(std::launch::async, std::forward<Work>(work));
    if (running.wait_for(std::chrono::minutes(minutes)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not end within %d minutes\n", what.c_str(), minutes);
        std::_Exit(1);
    }
    return running.get();
}

}
