#include "core/base/FileDescriptor.h"

#include "core/base/SystemCallHook.h"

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
    if (fd < 0)
        return 0;
    // Linux releases the descriptor even when close fails: never again. A
    // failure a hook makes up releases it too.
    const SystemCallSite site = OnDescriptor(SystemCall::Close, fd);
    SystemCallHook* const hook = InstalledSystemCallHook();
    const SystemCallVerdict verdict = hook ? hook->Before(site) : SystemCallVerdict {};
    int error = ::close(fd) != 0 ? errno : 0;
    if (verdict.error != 0)
        error = verdict.error;
    if (hook)
        hook->After(site, -error);
    return error;
}

}
