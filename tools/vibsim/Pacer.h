#pragma once

#include <chrono>
#include <cstdint>

namespace ostrel::vibsim {

// Spreads packets evenly at a fixed rate on the monotonic clock. Packet k is
// due k / rate seconds after the start, whenever the caller wakes up, so a
// late wake-up is caught up with a bigger chunk and the rate never drifts.
// A backlog of more than a second's packets (after the process was stopped,
// say) is not caught up: the older packets are skipped.
class Pacer {
public:
    using Clock = std::chrono::steady_clock;

    Pacer(double packetsPerSecond, Clock::time_point start);

    // Packets due by `now` that have not been taken yet.
    std::uint64_t Due(Clock::time_point now);
    void Take(std::uint64_t count) { m_taken += count; }
    // When `count` (at least one) packets will be due that are not taken.
    Clock::time_point WhenDue(std::uint64_t count) const;

    std::uint64_t Skipped() const { return m_skipped; }

private:
    double m_rate { 1.0 };
    Clock::time_point m_start;
    std::uint64_t m_taken { 0 };
    std::uint64_t m_skipped { 0 };
};

}
