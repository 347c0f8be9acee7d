#include "Pacer.h"

#include <algorithm>
#include <cmath>

namespace ostrel::vibsim {

Pacer::Pacer(double packetsPerSecond, Clock::time_point start)
    : m_rate(packetsPerSecond)
    , m_start(start)
{
}

std::uint64_t Pacer::Due(Clock::time_point now)
{
    if (now < m_start)
        return 0;
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    // The first packet is due at the start.
    const auto scheduled = static_cast<std::uint64_t>(std::floor(elapsed * m_rate)) + 1;
    if (scheduled <= m_taken)
        return 0;

    const auto backlogLimit = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(m_rate)));
    if (scheduled - m_taken > backlogLimit) {
        m_skipped += scheduled - m_taken - backlogLimit;
        m_taken = scheduled - backlogLimit;
    }
    return scheduled - m_taken;
}

Pacer::Clock::time_point Pacer::WhenDue(std::uint64_t count) const
{
    const auto index = static_cast<double>(m_taken + count - 1);
    // Rounded up, plus a nanosecond against rounding, so Due() at that
    // moment sees the packets due.
    const auto nanoseconds = static_cast<std::int64_t>(std::ceil(index / m_rate * 1e9)) + 1;
    return m_start + std::chrono::nanoseconds(nanoseconds);
}

}
