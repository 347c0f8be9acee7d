/*
 * Follows a growing text file line by line, turns moments and Y values into alarm events, and runs
 * shell commands beside the program. Each poll hands new complete lines to a callback; the read
 * offset and an unfinished last line carry over to the next poll. The alarm part keeps one state
 * per level and tells its handler of starts and ends, so readings must come in order. Commands are
 * started without waiting, and their exits are collected by separate calls.
 */
#include "vibtool/Watch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostrel::vibtool {

namespace {

// A line longer than this is not a log line; only its start is kept.
constexpr std::size_t kLongestPartial = 4096;

}

FileFollower::FileFollower(std::string path)
    : m_path(std::move(path))
{
}

FileFollower::~FileFollower()
{
    Close();
}

void FileFollower::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_offset = 0;
    m_partial.clear();
}

// Reads from m_offset to the present end of the file. Text after the last line end stays in
// m_partial until a later call completes it.
void FileFollower::ReadAll(std::function<void(std::string_view)> const& onLine)
{
    char block[1 << 16];
    while (true) {
        ssize_t const got = ::pread(m_fd, block, sizeof block, static_cast<off_t>(m_offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        m_offset += static_cast<std::uint64_t>(got);
        std::size_t start = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
            // Either character ends a line, so CR LF gives an empty second piece, which is dropped
            // like a blank line.
            if (block[i] != '\r' && block[i] != '\n')
                continue;
            std::string_view piece(block + start, i - start);
            if (!m_partial.empty()) {
                // With 4000 bytes kept and a piece of 200, only 96 are added.
                if (m_partial.size() < kLongestPartial)
                    m_partial.append(piece.substr(0, kLongestPartial - m_partial.size()));
                if (!m_partial.empty())
                    onLine(m_partial);
                m_partial.clear();
            } else if (!piece.empty()) {
                onLine(piece);
            }
            start = i + 1;
        }
        std::string_view rest(block + start, static_cast<std::size_t>(got) - start);
        if (m_partial.size() < kLongestPartial)
            m_partial.append(rest.substr(0, kLongestPartial - m_partial.size()));
    }
}

// False means that no file could be opened. While a file is open, a missing path is no failure:
// the open one is read on.
bool FileFollower::Poll(std::function<void(std::string_view)> const& onLine)
{
    struct stat atPath {};
    bool const exists = ::stat(m_path.c_str(), &atPath) == 0;
    if (m_fd >= 0) {
        struct stat open {};
        // Read to 5000 and now 300 long: reading restarts at 0, and the old partial line must not
        // join the new text.
        if (::fstat(m_fd, &open) == 0 && static_cast<std::uint64_t>(open.st_size) < m_offset) {
            // Emptied and started again.
            m_offset = 0;
            m_partial.clear();
        }
        ReadAll(onLine);
        bool const replaced = exists && (atPath.st_ino != m_inode || atPath.st_dev != m_device);
        if (!replaced)
            return true;
        // The old file is read to its end; the new one from its start.
        Close();
    }
    if (!exists)
        return false;
    m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    struct stat open {};
    ::fstat(m_fd, &open);
    // Taken from the opened descriptor, as the path may have changed hands since the stat above.
    m_inode = open.st_ino;
    m_device = open.st_dev;
    m_offset = 0;
    m_partial.clear();
    ReadAll(onLine);
    return true;
}

std::string EventLine(AlarmEvent const& event)
{
    auto const dateTime = [](Moment moment) {
        // Division rounds towards zero, so moments before day 0 need a step back: -1 gives 0, then
        // day -1 and its last second.
        std::int64_t day = moment / kSecondsPerDay;
        if (day * kSecondsPerDay > moment)
            --day;
        return FormatDate(day) + " " + FormatTime(static_cast<std::int32_t>(moment - day * kSecondsPerDay));
    };
    char level[64];
    std::snprintf(level, sizeof level, "%g", event.level);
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

// An event too short to have started ends without a call. Held-off events leave lastToldEnd alone,
// so they do not prolong the hold-off.
void AlarmWatcher::End(State& state)
{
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
        // After a long pause or a step back in time the event closes at its last reading above the
        // level; this reading may then open a new one.
        if (state.above && (moment < state.event.end || moment - state.event.end > kLongestPause))
            End(state);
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
        // With m_for 10 and readings above at 100, 105 and 110, the third starts the event.
        if (!state.started && state.event.end - state.event.start >= m_for) {
            state.started = true;
            // Counted from the last told end: ended at 1000 with hold-off 300, a start at 1299 is
            // held off, at 1300 told.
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
    if (!m_started) {
        Moment const now = m_now();
        std::int64_t day = now / kSecondsPerDay;
        if (day * kSecondsPerDay > now)
            --day;
        // With the clock 5 seconds past midnight, a reading of 23:59:50 belongs to yesterday; up
        // to 60 seconds ahead still counts as today.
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

// True means only that the shell was started. The child must be collected later by ReapHooks or
// WaitForHooks.
bool RunHook(const std::string& command, std::vector<std::string> const& environment)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    for (auto const& added : environment) {
        // The '=' belongs to the compared name, so OSTREL_LEVEL= does not remove
        // OSTREL_LEVEL_NAME=. Entries must have the form NAME=value.
        std::string const name = added.substr(0, added.find('=') + 1);
        std::erase_if(entries, [&](std::string const& e) { return e.starts_with(name); });
        entries.push_back(added);
    }
    // These pointers lead into entries, which must not change before the spawn.
    std::vector<char*> envp;
    for (auto& e : entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    std::string text = command;
    char* argv[] = { shell.data(), flag.data(), text.data(), nullptr };
    pid_t pid = 0;
    return ::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, envp.data()) == 0;
}

void ReapHooks()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}

namespace ostrel::vibtool {

void WaitForHooks(int milliseconds)
{
    // Sleeps 10 ms only while children still run; collecting one uses up a step too.
    for (int waited = 0; waited <= milliseconds; waited += 10) {
        pid_t const pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid < 0)
            return; // none left
        if (pid == 0)
            ::usleep(10000);
    }
}

}
