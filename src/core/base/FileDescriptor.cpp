#include "core/base/FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

namespace ostrel::base {

void FileDescriptor::Reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

int FileDescriptor::Close()
{
    const int fd = Release();
    // Linux releases the descriptor even when close fails: never again.
    if (fd >= 0 && ::close(fd) != 0)
        return errno;
    return 0;
}

}
