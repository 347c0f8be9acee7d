#pragma once

#include "core/base/FileDescriptor.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel::vibtool {

// Follows a file as it grows, like the recorder's journal: whole lines as
// they are completed. The file may not exist yet, may be emptied (the
// journal starts again after an hourly save) or replaced by a new file of
// the same name (a new run of the recorder); following goes on from the
// start of the file then.
class FileFollower {
public:
    explicit FileFollower(std::string path);
    FileFollower(const FileFollower&) = delete;
    FileFollower& operator=(const FileFollower&) = delete;

    // Reads what was added since the last call and hands each whole line,
    // without its break, to onLine. False while the file does not exist.
    bool Poll(std::function<void(std::string_view)> const& onLine);

private:
    void ReadAll(std::function<void(std::string_view)> const& onLine);
    void Close();

    std::string m_path;
    base::FileDescriptor m_file;
    std::uint64_t m_inode { 0 };
    std::uint64_t m_device { 0 };
    std::uint64_t m_offset { 0 };
    std::string m_partial;
};

}
