#pragma once

#include "core/base/Conversions.h"

namespace ostrel::base {

// Where the packet handler reads the time of day from.
class Clock {
public:
    virtual ~Clock() = default;
    virtual TimeOfDayValue Now() = 0;
};

// The local wall clock of the machine.
class SystemClock final : public Clock {
public:
    TimeOfDayValue Now() override { return TimeOfDay(); }
};

}
