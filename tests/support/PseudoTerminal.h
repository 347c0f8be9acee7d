#pragma once

#include "support/RealComponent.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

// A kernel pseudo-terminal for serial port tests: the port opens the slave
// side as its device, the test plays the instrument on the master side.
namespace ostrel::testing {

class PseudoTerminal {
public:
    PseudoTerminal()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] {};
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0
            || ::ptsname_r(m_master, name, sizeof name) != 0) {
            m_error = std::strerror(errno);
            CloseMaster();
            return;
        }
        m_slavePath = name;
    }
    ~PseudoTerminal() { CloseMaster(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // False where the system has no pseudo-terminals; Error() says why.
    bool Usable() const { return m_master >= 0; }
    const std::string& Error() const { return m_error; }
    const std::string& SlavePath() const { return m_slavePath; }
    int Master() const { return m_master; }

    // Writes everything, waiting while the terminal's buffer is full.
    bool Write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t written = ::write(m_master, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    // Closing the master side hangs the slave side up, like pulling a cable.
    void CloseMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    int m_master { -1 };
    std::string m_slavePath;
    std::string m_error;
};

// Polls until the condition holds or the time is up; says whether it held.
// The limit only keeps a broken port from hanging the test run.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Bytes 0..250 over and over: every position tells where it belongs.
inline std::string PatternBytes(std::size_t count, std::size_t start = 0)
{
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((start + i) % 251);
    return bytes;
}

}

#define OSTREL_REQUIRE_PTY(pty)                                                                 \
    if (!(pty).Usable())                                                                        \
    OSTREL_NEEDS_REAL_COMPONENT("this system cannot create a pseudo-terminal: " << (pty).Error())

