#pragma once

#include "core/base/FileDescriptor.h"
#include "core/base/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Opening files to read (measurement files, settings), and reading pieces
// of them. An error's message is the system's words alone ("No such file
// or directory"): the caller names the file.
namespace ostrel::vibtool {

struct OpenedFile {
    base::FileDescriptor fd;
    std::uint64_t size { 0 };
};

// How a file will be read.
enum class Access {
    // From start to end: the system reads ahead further.
    Sequential,
    // A few pieces here and there.
    Pieces,
};

// What is said of a FIFO, a device or a socket given as a file.
inline constexpr std::string_view kNotAPlainFile = "not a plain file";

// Opens a file to read, without waiting: a folder is refused (EISDIR), and
// so is anything else that is not a plain file (kNotAPlainFile).
base::Result<OpenedFile> OpenToRead(const std::string& path, Access access);

// Reads count bytes at offset, fewer at the file's end; how many.
base::Result<std::size_t> ReadAt(int fd, std::uint64_t offset, char* into, std::size_t count);

// Where reading the start of a file stops, besides its end.
enum class ReadUntil {
    // Once limit bytes or more are read.
    Limit,
    // Once a line break is read, or limit bytes.
    LineBreak,
};

// The start of a file, read in blocks as it comes: a pipe's too, waiting
// for its writer.
base::Result<std::string> ReadStart(std::string const& path, std::size_t limit, ReadUntil until);

// The system's words for an error.
std::string Words(base::Error const& error);

}
