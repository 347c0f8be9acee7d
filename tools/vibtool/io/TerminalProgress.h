#pragma once

#include "vibtool/io/Parallel.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace ostrel::vibtool {

// Progress on the terminal, at most a few times a second; nothing when
// the error stream is not a terminal.
class TerminalProgress {
public:
    TerminalProgress(std::string what, bool quiet);
    ~TerminalProgress() { Done(); }

    Progress Callback();

    void Done();

private:
    void Show(std::uint64_t done, std::uint64_t total);

    std::string m_what;
    bool m_shown { false };
    bool m_drawn { false };
    std::chrono::steady_clock::time_point m_last;
};

}
