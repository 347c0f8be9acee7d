/*
 * Passes collected bytes on to a file descriptor or a sink, and cuts a file back to an earlier
 * offset. Write sends what is in m_buffer before its own block, which keeps the bytes in order.
 * The first failure sets m_failed, and after that nothing more goes out. RewritableFrom has to be
 * asked before the first write, since its offset is where Rewind goes back to.
 */
#include "vibtool/io/Output.h"

#include "core/base/Posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace ostrel::vibtool {

bool Output::WriteOut(std::string_view bytes)
{
    if (m_failed)
        return false;
    if (base::Status const written = base::posix::WriteAll(m_fd, bytes); !written) {
        m_failed = true;
        m_error = written.GetError().number;
    }
    return !m_failed;
}

bool Output::Flush()
{
    if (m_sink) {
        if (!m_failed && !m_buffer.empty())
            m_failed = !m_sink(std::move(m_buffer));
        // The sink may or may not have moved the bytes out, so the buffer is emptied here either
        // way.
        m_buffer = {};
        return !m_failed;
    }
    WriteOut(m_buffer);
    m_buffer.clear();
    return !m_failed;
}

bool Output::Write(std::string_view block)
{
    if (!Flush())
        return false;
    if (block.empty())
        return true;
    if (m_sink) {
        m_failed = !m_sink(std::string(block));
        return !m_failed;
    }
    return WriteOut(block);
}

std::optional<off_t> RewritableFrom(int fd)
{
    auto const status = base::posix::StatusOf(fd);
    if (!status)
        return std::nullopt;
    if (S_ISCHR(status->st_mode) && major(status->st_rdev) == 1 && minor(status->st_rdev) == 3)
        return 0;
    if (!S_ISREG(status->st_mode))
        return std::nullopt;
    int const flags = ::fcntl(fd, F_GETFL);
    // Appended writes land at the file's end whatever the offset says, so the output starts at the
    // size.
    if (flags >= 0 && (flags & O_APPEND))
        return status->st_size;
    off_t const offset = ::lseek(fd, 0, SEEK_CUR);
    if (offset < 0)
        return std::nullopt;
    return offset;
}

// Takes back what was written from offset on.
bool Rewind(int fd, off_t offset)
{
    auto const status = base::posix::StatusOf(fd);
    if (!status)
        return false;
    if (!S_ISREG(status->st_mode))
        return true;
    return base::posix::Truncate(fd, offset) && ::lseek(fd, offset, SEEK_SET) == offset;
}

}
