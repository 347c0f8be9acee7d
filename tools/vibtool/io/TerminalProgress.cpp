/*
 * Redraws one status line on the error stream. The function from Callback holds this, so the
 * object must outlive it. Show leaves at least 200 ms between drawings, and Done erases the line
 * so that the next message starts at an empty one.
 */
#include "vibtool/io/TerminalProgress.h"

#include <cstdio>

#include <unistd.h>

namespace ostrel::vibtool {

TerminalProgress::TerminalProgress(std::string what, bool quiet)
    : m_what(std::move(what))
    , m_shown(!quiet && ::isatty(STDERR_FILENO))
{
}

Progress TerminalProgress::Callback()
{
    if (!m_shown)
        return {};
    return [this](std::uint64_t done, std::uint64_t total) { Show(done, total); };
}

void TerminalProgress::Done()
{
    if (m_drawn)
        std::fputs("\r\033[K", stderr);
    m_drawn = false;
}

void TerminalProgress::Show(std::uint64_t done, std::uint64_t total)
{
    auto const now = std::chrono::steady_clock::now();
    if (m_drawn && now - m_last < std::chrono::milliseconds(200))
        return;
    m_last = now;
    m_drawn = true;
    // A total of 0 leaves out the percentage, which would divide by it.
    if (total > 0)
        std::fprintf(stderr, "\r\033[K%s: %.0f of %.0f MB (%d %%)", m_what.c_str(), done / 1e6, total / 1e6,
            static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total)));
    else
        std::fprintf(stderr, "\r\033[K%s: %.0f MB", m_what.c_str(), done / 1e6);
}

}
