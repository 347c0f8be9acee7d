#pragma once

#include "vibtool/commands/Options.h"
#include "vibtool/dating/Moments.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// watch: following the recorder's journal and raising an event when the
// Y reading stays above a level.
namespace ostrel::vibtool {

// One level a Y reading is watched against ("alarm", "warning").
struct AlarmLevel {
    std::string name;
    double level { 0.0 };
};

// A time the Y reading stayed above a level.
struct AlarmEvent {
    std::string name;
    double level { 0.0 };
    Moment start { 0 };
    // The last reading above the level so far.
    Moment end { 0 };
    std::int32_t peak { 0 };
    // Told (notification and hook); false within the hold-off after an
    // earlier event of the same level.
    bool told { true };
};

// "2026-12-12 14:03:07;2026-12-12 14:03:20;13;alarm;600;687;told", the
// line of an event log: start, end, seconds, level name, level, peak, and
// whether it was told or held off.
std::string EventLine(AlarmEvent const& event);

class AlarmWatcher {
public:
    struct Handler {
        virtual ~Handler() = default;
        // The reading has stayed above the level for the time asked.
        virtual void Started(AlarmEvent const& event) = 0;
        // It has come down again (or the readings stopped).
        virtual void Ended(AlarmEvent const& event) = 0;
    };

    // Readings further apart than this end a time above a level.
    static constexpr std::int64_t kLongestPause = 10;

    AlarmWatcher(std::vector<AlarmLevel> levels, std::int64_t forSeconds, std::int64_t holdOffSeconds, Handler& handler);

    void Add(Moment moment, std::int32_t y);
    // Ends every time above a level that is still open (no more readings).
    void EndAll();

private:
    struct State {
        AlarmLevel level;
        bool above { false };
        bool started { false };
        AlarmEvent event;
        std::optional<Moment> lastToldEnd;
    };
    void End(State& state);

    std::vector<State> m_states;
    std::int64_t m_for { 0 };
    std::int64_t m_holdOff { 0 };
    Handler& m_handler;
};

// Gives the log lines of a followed file their moments: the first line's
// date is the day it arrives (or the day before when its time of day lies
// ahead of the clock), and each new day in the lines moves on one day.
class LiveDates {
public:
    explicit LiveDates(std::function<Moment()> now);
    Moment MomentOf(std::int32_t timeOfDay);

private:
    std::function<Moment()> m_now;
    bool m_started { false };
    std::int64_t m_day { 0 };
    std::int32_t m_previous { 0 };
};

// Runs a command through /bin/sh with extra environment entries
// ("NAME=value"), without waiting for it. False when it cannot start.
bool RunHook(const std::string& command, std::vector<std::string> const& environment);
// Collects hooks that have ended.
void ReapHooks();
// Waits up to the time given for the hooks still running.
void WaitForHooks(int milliseconds);

// Tells an event on the desktop.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void Notify(std::string const& title, std::string const& body, bool urgent) = 0;
};

// Runs watch as the options ask, until a signal stops it; the exit status.
int RunWatch(Options const& options, Notifier& notifier);

}
