/*
 * Watches a log file as it grows and reports when its Y readings stay above a level. Follow polls
 * the file, gives each reading a moment through LiveDates and feeds it to AlarmWatcher, which
 * keeps one state per level and calls EventTeller when an event starts and ends. EventTeller
 * writes the event log, notifies and starts hook commands, which run on their own until ReapHooks
 * or WaitForHooks collects them. Signals only set g_stop, which Follow looks at between polls.
 * RunWatch sets this up and, after the stop, ends the open events before it waits for hooks, since
 * ending them can start more.
 */
#include "vibtool/commands/Watch.h"

#include "core/base/Posix.h"
#include "core/files/FileNames.h"
#include "vibtool/commands/BadLines.h"
#include "vibtool/commands/Outcome.h"
#include "vibtool/io/FileFollower.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostrel::vibtool {

std::string EventLine(AlarmEvent const& event)
{
    auto const dateTime = [](Moment moment) {
        std::int64_t day = moment / kSecondsPerDay;
        // Division rounds toward zero, so a moment before 1970 needs one day less: -1 becomes day
        // -1 at 23:59:59, not day 0 with a negative time.
        if (day * kSecondsPerDay > moment)
            --day;
        return FormatDate(day) + " " + FormatTime(static_cast<std::int32_t>(moment - day * kSecondsPerDay));
    };
    char level[64];
    std::snprintf(level, sizeof level, "%g", event.level);
    // EventTeller::Hook cuts both times out of this line by position, so they must stay first and
    // 19 characters wide.
    return dateTime(event.start) + ";" + dateTime(event.end) + ";" + std::to_string(event.end - event.start) + ";" + event.name + ";"
        + level + ";" + std::to_string(event.peak) + ";" + (event.told ? "told" : "held off");
}

AlarmWatcher::AlarmWatcher(std::vector<AlarmLevel> levels, std::int64_t forSeconds, std::int64_t holdOffSeconds, Handler& handler)
    : m_for(std::max<std::int64_t>(0, forSeconds))
    , m_holdOff(std::max<std::int64_t>(0, holdOffSeconds))
    , m_handler(handler)
{
    for (auto& level : levels) {
        State state;
        state.level = std::move(level);
        m_states.push_back(std::move(state));
    }
}

void AlarmWatcher::End(State& state)
{
    // A time above the level that was too short to start is dropped without a call to the handler.
    // Only told events set lastToldEnd, so held-off ones do not prolong the hold-off.
    if (state.started) {
        m_handler.Ended(state.event);
        if (state.event.told)
            state.lastToldEnd = state.event.end;
    }
    state.above = false;
    state.started = false;
}

void AlarmWatcher::Add(Moment moment, std::int32_t y)
{
    for (auto& state : m_states) {
        // A gap of 10 seconds still belongs to the same event; 11 seconds end it, and so does a
        // moment before the last one. This comes first so that the new reading can open an event
        // of its own.
        if (state.above && (moment < state.event.end || moment - state.event.end > kLongestPause))
            End(state);
        // A reading equal to the level is not above it. The event's end stays at its last reading
        // above, not at this one.
        if (y <= state.level.level) {
            if (state.above)
                End(state);
            continue;
        }
        if (!state.above) {
            state.above = true;
            state.started = false;
            state.event = { state.level.name, state.level.level, moment, moment, y, true };
        }
        state.event.end = moment;
        state.event.peak = std::max(state.event.peak, y);
        // With m_for at 5, an event that began at 100 starts with the reading at 105. The started
        // flag keeps later readings from announcing it again.
        if (!state.started && state.event.end - state.event.start >= m_for) {
            state.started = true;
            // Decided once, from the event's beginning: after a told end at 1000 and with a
            // hold-off of 300, a beginning at 1299 is held off and one at 1300 is told.
            state.event.told = !state.lastToldEnd || state.event.start >= *state.lastToldEnd + m_holdOff;
            m_handler.Started(state.event);
        }
    }
}

void AlarmWatcher::EndAll()
{
    for (auto& state : m_states)
        if (state.above)
            End(state);
}

LiveDates::LiveDates(std::function<Moment()> now)
    : m_now(std::move(now))
{
}

Moment LiveDates::MomentOf(std::int32_t timeOfDay)
{
    // The clock is asked only for the first reading; later days follow from the times alone, so
    // calls must come in file order. When the clock says 00:00:02, a first time of 23:59:58 is
    // more than 60 seconds ahead and gets the day before, while 00:00:30 keeps the clock's day.
    if (!m_started) {
        Moment const now = m_now();
        std::int64_t day = now / kSecondsPerDay;
        if (day * kSecondsPerDay > now)
            --day;
        std::int64_t const time = now - day * kSecondsPerDay;
        // A time ahead of the clock was read before midnight.
        m_day = timeOfDay > time + 60 ? day - 1 : day;
        m_started = true;
    } else if (IsNewDay(m_previous, timeOfDay)) {
        ++m_day;
    }
    m_previous = timeOfDay;
    return vibtool::MomentOf(m_day, timeOfDay);
}

bool RunHook(const std::string& command, std::vector<std::string> const& environment)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    for (auto const& added : environment) {
        // An inherited entry of the same name gives way to the added one. The "=" is part of the
        // comparison, so adding OSTREL_LEVEL does not remove OSTREL_LEVEL_NAME.
        std::string const name = added.substr(0, added.find('=') + 1);
        std::erase_if(entries, [&](std::string const& e) { return e.starts_with(name); });
        entries.push_back(added);
    }
    // The pointers are taken only once entries is complete, as adding or erasing strings could
    // leave them dangling.
    std::vector<char*> envp;
    for (auto& e : entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    std::string text = command;
    char* argv[] = { shell.data(), flag.data(), text.data(), nullptr };
    pid_t pid = 0;
    // The process id is not kept, because hooks are collected by waiting for any child. True says
    // that the shell was started, not how the command ended.
    return ::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, envp.data()) == 0;
}

void ReapHooks()
{
    // Goes on until no ended child is left. Without it, ended hooks would stay behind as zombies
    // for as long as the watch runs.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

void WaitForHooks(int milliseconds)
{
    for (int waited = 0; waited <= milliseconds; waited += 10) {
        pid_t const pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid < 0)
            return; // none left
        if (pid == 0)
            ::usleep(10000);
    }
}

namespace {

std::atomic<bool> g_stop { false };

void OnStopSignal(int)
{
    // Nothing more happens here, since few functions may be called from a signal handler.
    g_stop = true;
}

// Tells events on the desktop, in the event log and through the hook.
class EventTeller final : public AlarmWatcher::Handler {
public:
    EventTeller(Options const& options, int eventsFd, Notifier& notifier)
        : m_options(options)
        , m_eventsFd(eventsFd)
        , m_notifier(notifier)
    {
    }

    void Started(AlarmEvent const& event) override
    {
        // A held-off event leaves its only trace in the event log, which Ended writes for told and
        // held-off events alike.
        if (!event.told)
            return;
        char level[32];
        std::snprintf(level, sizeof level, "%g", event.level);
        std::string const title = std::string("Ostrel Vibrations: ") + (event.name == "alarm" ? "alarm" : "warning");
        std::string const body = "Y above " + std::string(level) + " since " + FormatTime(static_cast<std::int32_t>(Time(event.start)))
            + ", highest " + std::to_string(event.peak);
        if (m_options.notify)
            m_notifier.Notify(title, body, event.name == "alarm");
        Hook("start", event);
    }

    void Ended(AlarmEvent const& event) override
    {
        std::string const line = EventLine(event) + "\n";
        if (auto const written = base::posix::WriteAll(m_eventsFd, line); !written)
            std::fprintf(stderr, "ostrel-vibtool: cannot write the event log: %s\n", base::posix::SystemMessage(written.GetError().number).c_str());
        if (event.told)
            Hook("end", event);
    }

private:
    static std::int64_t Time(Moment moment)
    {
        return ((moment % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay;
    }

    void Hook(const char* what, AlarmEvent const& event)
    {
        if (!m_options.exec)
            return;
        std::string const line = EventLine(event);
        char level[32];
        std::snprintf(level, sizeof level, "%g", event.level);
        // In the line, characters 0 to 18 are the start, 19 is the semicolon and 20 to 38 are the
        // end. For a "start" hook, end and peak are only those reached so far.
        std::vector<std::string> const environment { std::string("OSTREL_EVENT=") + what, "OSTREL_LEVEL_NAME=" + event.name,
            std::string("OSTREL_LEVEL=") + level, "OSTREL_START=" + line.substr(0, 19), "OSTREL_END=" + line.substr(20, 19),
            "OSTREL_PEAK=" + std::to_string(event.peak) };
        if (!RunHook(*m_options.exec, environment))
            std::fprintf(stderr, "ostrel-vibtool: cannot run the hook: %s\n", std::strerror(errno));
    }

    Options const& m_options;
    // Not owned: RunWatch keeps the event log open until the last events have ended.
    int m_eventsFd { STDOUT_FILENO };
    Notifier& m_notifier;
};

void StopOnSignals()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

// Follows the file at path until a signal stops the watch, its readings
// into the watcher.
void Follow(Options const& options, std::string const& path, AlarmWatcher& watcher)
{
    LiveDates dates([] { return LocalMoment(std::time(nullptr)); });
    FileFollower follower(path);
    BadLineReport bad;
    InputFile source;
    source.path = path;
    std::uint64_t lineNumber = 0;
    auto lastReading = std::chrono::steady_clock::now();
    bool waitingTold = false;
    while (!g_stop) {
        bool gotReading = false;
        bool const exists = follower.Poll([&](std::string_view text) {
            ++lineNumber;
            auto const reading = ParseLogLine(text);
            // A line without a reading never reaches the dates, so it cannot move them on to
            // another day.
            if (!reading) {
                Line line;
                line.text = text;
                line.number = lineNumber;
                bad.Add(source, line);
                return;
            }
            watcher.Add(dates.MomentOf(reading->timeOfDay), reading->y);
            gotReading = true;
        });
        std::fputs(bad.Take().c_str(), stderr);
        if (!exists && !waitingTold && !options.quiet) {
            std::fprintf(stderr, "ostrel-vibtool: waiting for %s to appear\n", path.c_str());
            waitingTold = true;
        }
        // AlarmWatcher::Add notices a pause only when another reading comes, so silence is
        // measured here by arrival. The steady clock keeps changes of the system time out of it,
        // and calling EndAll again in later rounds does nothing.
        auto const now = std::chrono::steady_clock::now();
        if (gotReading)
            lastReading = now;
        else if (now - lastReading > std::chrono::seconds(AlarmWatcher::kLongestPause))
            // The readings stopped: whatever was above a level has ended.
            watcher.EndAll();
        ReapHooks();
        ::usleep(static_cast<useconds_t>(options.pollMilliseconds) * 1000);
    }
    // What arrived last.
    follower.Poll([&](std::string_view text) {
        if (auto const reading = ParseLogLine(text))
            watcher.Add(dates.MomentOf(reading->timeOfDay), reading->y);
    });
}

}

int RunWatch(Options const& options, Notifier& notifier)
{
    std::string const path = options.inputs.empty() ? files::JournalName(1) : options.inputs[0];
    base::FileDescriptor eventLog;
    if (options.events) {
        auto opened = base::posix::OpenFile(*options.events, O_WRONLY | O_CREAT | O_APPEND);
        if (!opened) {
            std::fprintf(stderr, "ostrel-vibtool: cannot open the event log %s: %s\n", options.events->c_str(),
                base::posix::SystemMessage(opened.GetError().number).c_str());
            return kFailed;
        }
        eventLog = std::move(*opened);
    }
    StopOnSignals();

    // Each level is watched on its own, so a reading above both opens a warning and an alarm.
    std::vector<AlarmLevel> levels;
    if (options.warning)
        levels.push_back({ "warning", *options.warning });
    if (options.alarm)
        levels.push_back({ "alarm", *options.alarm });
    EventTeller teller(options, eventLog ? eventLog.Get() : STDOUT_FILENO, notifier);
    AlarmWatcher watcher(levels, options.forSeconds, options.holdOffSeconds, teller);
    if (!options.quiet)
        std::fprintf(stderr, "ostrel-vibtool: watching %s\n", path.c_str());
    Follow(options, path, watcher);
    // The events still open.
    watcher.EndAll();
    WaitForHooks(5000);
    return kAllWell;
}

}
