/*
 * Reads a growing file from a remembered offset and cuts it into lines, carrying an unfinished
 * line over to the next read. Poll first takes what the open file still has, and only then moves
 * to another file that has taken its path. The offset and the unfinished line belong to the open
 * file and are dropped with it.
 */
#include "vibtool/io/FileFollower.h"

#include "core/base/Posix.h"

namespace ostrel::vibtool {

namespace {

// A line longer than this is not a log line; only its start is kept.
constexpr std::size_t kLongestPartial = 4096;

}

FileFollower::FileFollower(std::string path)
    : m_path(std::move(path))
{
}

void FileFollower::Close()
{
    m_file.Reset();
    m_offset = 0;
    m_partial.clear();
}

void FileFollower::ReadAll(std::function<void(std::string_view)> const& onLine)
{
    char block[1 << 16];
    while (true) {
        // An error ends the pass as the end of the file does; m_offset stays after the last byte
        // taken, where the next Poll goes on.
        auto const read = base::posix::ReadSomeAt(m_file.Get(), block, sizeof block, static_cast<off_t>(m_offset));
        if (!read || *read == 0)
            return;
        std::size_t const got = *read;
        m_offset += got;
        std::size_t start = 0;
        for (std::size_t i = 0; i < got; ++i) {
            // CR LF makes an empty piece between its two bytes, which is dropped, as blank lines
            // are.
            if (block[i] != '\r' && block[i] != '\n')
                continue;
            std::string_view piece(block + start, i - start);
            if (!m_partial.empty()) {
                if (m_partial.size() < kLongestPartial)
                    m_partial.append(piece.substr(0, kLongestPartial - m_partial.size()));
                if (!m_partial.empty())
                    onLine(m_partial);
                m_partial.clear();
            } else if (!piece.empty()) {
                // piece points into block, so onLine must copy what it wants to keep.
                onLine(piece);
            }
            start = i + 1;
        }
        std::string_view rest(block + start, got - start);
        if (m_partial.size() < kLongestPartial)
            m_partial.append(rest.substr(0, kLongestPartial - m_partial.size()));
    }
}

bool FileFollower::Poll(std::function<void(std::string_view)> const& onLine)
{
    struct stat atPath {};
    bool const exists = ::stat(m_path.c_str(), &atPath) == 0;
    if (m_file) {
        auto const open = base::posix::StatusOf(m_file.Get());
        if (open && static_cast<std::uint64_t>(open->st_size) < m_offset) {
            // Emptied and started again.
            m_offset = 0;
            m_partial.clear();
        }
        ReadAll(onLine);
        // Inode and device together tell one file from another. A path that names nothing is no
        // replacement: the open file is still followed.
        bool const replaced = exists && (atPath.st_ino != m_inode || atPath.st_dev != m_device);
        if (!replaced)
            return true;
        // The old file is read to its end; the new one from its start.
        Close();
    }
    if (!exists)
        return false;
    auto opened = base::posix::OpenFile(m_path, O_RDONLY);
    if (!opened)
        return false;
    m_file = std::move(*opened);
    struct stat open {};
    if (auto const status = base::posix::StatusOf(m_file.Get()))
        open = *status;
    // Taken from the descriptor, since the path may have come to name another file after the stat
    // above.
    m_inode = open.st_ino;
    m_device = open.st_dev;
    m_offset = 0;
    m_partial.clear();
    ReadAll(onLine);
    return true;
}

}
