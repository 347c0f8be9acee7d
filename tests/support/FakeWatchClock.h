#pragma once

#include "core/measurement/WatchClock.h"

#include <chrono>

namespace ostrel::testing {

// A clock the test moves by hand; the wall clock starts at the given time
// of day and moves with it.
class FakeWatchClock final : public measurement::WatchClock {
public:
    FakeWatchClock(int hour, int minute, int second)
        : m_startSeconds(hour * 3600 + minute * 60 + second)
    {
    }
    measurement::WatchInstant Now() override
    {
        const auto seconds = m_startSeconds + std::chrono::duration_cast<std::chrono::seconds>(m_elapsed).count();
        return { std::chrono::steady_clock::time_point(m_elapsed),
            { static_cast<int>(seconds / 3600 % 24), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60), 0 } };
    }
    void Advance(std::chrono::milliseconds by) { m_elapsed += by; }

private:
    long long m_startSeconds;
    std::chrono::milliseconds m_elapsed { 0 };
};

}
