#pragma once

#include <utility>

namespace ostrel::base {

// An open file descriptor, closed when its owner goes. Move-only: exactly one
// owner closes it.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor() { Reset(); }

    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(other.Release())
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    explicit operator bool() const { return Valid(); }

    // Gives the descriptor up without closing it: the caller owns it now.
    int Release() { return std::exchange(m_fd, -1); }
    // Closes the descriptor held (a failing close is not told) and holds fd.
    void Reset(int fd = -1);
    // Closes now and tells whether the system finished the file: a close can
    // report a write that failed late (NFS, quotas). 0 or the error number.
    int Close();

private:
    int m_fd { -1 };
};

}
