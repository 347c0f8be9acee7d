#pragma once

#include "core/base/Conversions.h"

#include <chrono>

namespace ostrel::measurement {

// A moment as the watches of an unattended recording need it: a steady
// reading to measure spans with, unmoved by clock changes, and the local
// time of day to tell the user.
struct WatchInstant {
    std::chrono::steady_clock::time_point steady;
    base::TimeOfDayValue wall;
};

// Where the watches read the time from.
class WatchClock {
public:
    virtual ~WatchClock() = default;
    virtual WatchInstant Now() = 0;
};

// The machine's steady clock and local wall clock.
class SystemWatchClock final : public WatchClock {
public:
    WatchInstant Now() override { return { std::chrono::steady_clock::now(), base::TimeOfDay() }; }
};

// "14:03:27".
std::string ClockText(const base::TimeOfDayValue& time);

}
