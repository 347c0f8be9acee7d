#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string_view>
#include <sys/types.h>

// A watcher of the system calls the core makes on files (base::posix and
// FileDescriptor::Close): each is shown to it before it is made and after,
// and it may have the call fail or a write come up short. None is installed
// in the program; a call then costs one relaxed atomic load more.
namespace ostrel::base {

enum class SystemCall : unsigned char {
    // open without O_CREAT; with it, Create.
    Open,
    Create,
    Read,
    Write,
    // fsync of a file.
    SyncFile,
    // fdatasync.
    SyncData,
    // fsync of a folder, after names in it changed.
    SyncFolder,
    Rename,
    // A new name for a file (the rename of a filesystem without
    // renameat2).
    Link,
    Unlink,
    Truncate,
    Lock,
    // fchown and fchmod.
    Attributes,
    Close,
};

// One call: what it is made on and with.
struct SystemCallSite {
    SystemCall call { SystemCall::Open };
    // The path: the file opened, made, removed, renamed (from), the folder
    // synced; empty for calls on a descriptor.
    std::string_view path;
    // The new name of a rename or link.
    std::string_view target;
    // The descriptor of calls on an open file.
    int fd { -1 };
    // open's flags.
    int flags { 0 };
    // The bytes a write is asked to write.
    std::string_view bytes;
    // A truncate's length, a pread's offset.
    off_t length { 0 };
};

// A call on an open file.
inline SystemCallSite OnDescriptor(SystemCall call, int fd)
{
    SystemCallSite site;
    site.call = call;
    site.fd = fd;
    return site;
}

// A call on a path (and the new name of a rename or link).
inline SystemCallSite OnPath(SystemCall call, std::string_view path, std::string_view target = {})
{
    SystemCallSite site;
    site.call = call;
    site.path = path;
    site.target = target;
    return site;
}

// What the hook wants of a call about to be made.
struct SystemCallVerdict {
    // Not 0: the call is not made and fails with this error number.
    int error { 0 };
    // Not 0 and less than the bytes of a write: only this many are written.
    std::size_t shortWrite { 0 };
};

class SystemCallHook {
public:
    virtual ~SystemCallHook() = default;
    // Before each call, on the thread that makes it (the journal syncs on a
    // thread of its own): the hook guards its own state.
    virtual SystemCallVerdict Before(const SystemCallSite& site) = 0;
    // After each call, with what it gave back: the descriptor opened, the
    // bytes read or written, 0, or the error number negated.
    virtual void After(const SystemCallSite& site, long result) { (void)site, (void)result; }
};

// Installs hook for every thread (nullptr removes it). A hook is replaced
// or removed only while no other thread makes calls through it.
void InstallSystemCallHook(SystemCallHook* hook);

namespace detail {
inline std::atomic<SystemCallHook*> g_systemCallHook { nullptr };
}

// The hook installed, if any.
inline SystemCallHook* InstalledSystemCallHook()
{
    SystemCallHook* const hook = detail::g_systemCallHook.load(std::memory_order_relaxed);
    // Only when one is installed: what it set up before it was installed
    // is seen here.
    if (hook)
        std::atomic_thread_fence(std::memory_order_acquire);
    return hook;
}

// Makes a call through the hook, if one is installed: real(site) makes
// the call itself and gives -1 with errno set when it fails.
template<typename Real>
long CallThroughHook(const SystemCallSite& site, Real&& real)
{
    SystemCallHook* const hook = InstalledSystemCallHook();
    if (!hook)
        return real(site);
    const SystemCallVerdict verdict = hook->Before(site);
    long result = -1;
    if (verdict.error != 0) {
        errno = verdict.error;
    } else if (verdict.shortWrite != 0 && verdict.shortWrite < site.bytes.size()) {
        SystemCallSite cut = site;
        cut.bytes = site.bytes.substr(0, verdict.shortWrite);
        result = real(cut);
    } else {
        result = real(site);
    }
    const int number = errno;
    hook->After(site, result < 0 ? -number : result);
    errno = number;
    return result;
}

}
