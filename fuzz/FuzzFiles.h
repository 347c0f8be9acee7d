#pragma once

#include "FuzzSupport.h"

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

// Files for the targets whose code reads or writes files: kept in memory,
// so that an input costs no disk.
namespace ostrel::fuzz {

// A file in memory, reached by its name in /proc/self/fd as code that opens
// files by name reaches any file; each input sets its bytes.
class MemoryFile {
public:
    void Open(const char* name)
    {
        m_fd = ::memfd_create(name, MFD_CLOEXEC);
        OSTREL_REQUIRE(m_fd >= 0);
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    void Set(std::string_view bytes)
    {
        OSTREL_REQUIRE(::ftruncate(m_fd, 0) == 0);
        OSTREL_REQUIRE(::pwrite(m_fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    }
    const std::string& Path() const { return m_path; }

private:
    int m_fd { -1 };
    std::string m_path;
};

// Makes the target's own folder, in /dev/shm where there is one (a sync
// there costs nothing), else in TMPDIR; it and its files go when the
// fuzzer ends. Called once, from LLVMFuzzerInitialize.
inline std::string MakeScratchFolder(const char* name)
{
    static std::string s_folder;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    if (::access("/dev/shm", W_OK | X_OK) == 0)
        base = "/dev/shm";
    std::string pattern = base + "/" + name + "-XXXXXX";
    OSTREL_REQUIRE(::mkdtemp(pattern.data()) != nullptr);
    s_folder = pattern;
    std::atexit([] {
        if (DIR* directory = ::opendir(s_folder.c_str())) {
            while (dirent* entry = ::readdir(directory))
                if (entry->d_name[0] != '.')
                    ::unlink((s_folder + "/" + entry->d_name).c_str());
            ::closedir(directory);
        }
        ::rmdir(s_folder.c_str());
    });
    return s_folder;
}

}
