// ostrel-vibtool publish against a local Mosquitto broker of its own (the
// tests' broker: persistence on, passwords, ACL), in two runs:
//
// backlog: 768,000 readings (ten minutes at the line rate) in an hourly file
//   drained by `ostrel-vibtool publish FILE`: readings a second until it
//   ends with every reading acknowledged, and its peak resident memory (as
//   wait4's rusage gives it, and as /proc's VmHWM shows while it runs);
//   three times with nobody subscribed, once with a subscriber taking
//   every reading (and counting them).
// following: a recorder's journal written by the core's own journal at
//   1,280 readings a second, a chunk every 48 ms, for a minute, while
//   publish follows the folder: the publisher's processor time as a share
//   of one core, and the delay from a line's write to its arrival at a
//   subscriber, which the broker sends it once it has taken the publish
//   (median, 99th percentile, largest).
//
// It prints the figures beside their targets and asserts nothing.
//
//   publish_bench [--readings N] [--seconds S] [--rate N] [--tool PATH]

#include "support/BrokerClient.h"
#include "support/BrokerProcess.h"
#include "support/MosquittoBroker.h"

#include "core/base/Conversions.h"
#include "core/files/LogLine.h"
#include "core/measurement/Journal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace ostrel;
using namespace ostrel::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Both constants go to the publisher as --site and --instrument. The subscribers spell the
// resulting topic out as ostrel/bench/bench/readings, so changing either one here means changing
// the topic string in Drain and Following too, or the subscriber receives nothing.
constexpr const char* kSite = "bench";
constexpr const char* kInstrument = "bench";

// The rate serves both runs: it spaces the time stamps in the backlog file (768000 readings at
// 1280 a second span 600 s) and paces the journal writes when following. The seconds count only
// for following, the readings only for the backlog.
struct Options {
    std::int64_t readings { 768000 };
    int seconds { 60 };
    int rate { 1280 };
    std::string tool { VIBTOOL_PATH };
};

// Names no input. Drain appends the file to publish, while Following passes the list as it is and
// starts the publisher with the recording folder as its working folder.
std::vector<std::string> PublishArguments(const Options& options, const TestBroker& broker)
{
    return { options.tool, "publish", "--broker", broker.Url(), "--site", kSite, "--instrument", kInstrument, "--username",
        kPublisherUser.name, "--password-file", broker.PasswordFile(kPublisherUser) };
}

// Every home and XDG folder lies under the run's own home, so a publisher finds no state left by
// an earlier run and leaves the user's own folders alone.
std::vector<std::string> Environment(const std::string& home)
{
    return { "HOME=" + home, "XDG_STATE_HOME=" + home + "/state", "XDG_CONFIG_HOME=" + home + "/config",
        "XDG_CACHE_HOME=" + home + "/cache", "OSTREL_PUBLISH_PASSWORD" };
}

// The largest VmHWM seen in /proc/<pid>/status, in kilobytes.
double PeakKilobytes(pid_t pid, double sofar)
{
    // Once the process has ended, the file may be gone or lack the VmHWM line. The loop then
    // changes nothing and the peak found so far is returned, so a last poll that comes too late
    // does no harm.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            sofar = std::max(sofar, std::atof(line.c_str() + 6));
    return sofar;
}

// User and system time together, each kept by rusage as whole seconds plus microseconds: 1 s
// 500000 us of user time and 0 s 250000 us of system time give 1.75.
double CpuSeconds(const rusage& usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts different readings by x, which both runs set to the reading's index. A reading delivered
// twice therefore counts once.
std::int64_t Distinct(const std::vector<PublishedReading>& readings)
{
    std::vector<std::int64_t> xs;
    xs.reserve(readings.size());
    for (const PublishedReading& reading : readings)
        xs.push_back(reading.x);
    // std::unique drops only equal neighbours, hence the sort: 5, 7, 5 becomes 5, 5, 7 and counts
    // as 2.
    std::sort(xs.begin(), xs.end());
    return std::unique(xs.begin(), xs.end()) - xs.begin();
}

// Whether a subscriber takes every reading from the broker meanwhile.
enum class Watched {
    Alone,
    BySubscriber,
};

// One run of publish FILE to its end, from a fresh working folder and home.
void Drain(const Options& options, const TestBroker& broker, const std::string& file, const std::string& home, Watched watched)
{
    const char* what = watched == Watched::Alone ? "backlog, no subscriber" : "backlog, a subscriber taking every reading";
    std::filesystem::create_directories(home);
    std::optional<BrokerClient> subscriber;
    // The subscription has to stand before the publisher starts, or the first readings could pass
    // before the subscriber listens.
    if (watched == Watched::BySubscriber) {
        subscriber.emplace(broker, ClientSettings("bench-backlog"));
        if (const std::string error = subscriber->ConnectAndSubscribe("ostrel/bench/bench/readings"); !error.empty()) {
            std::printf("%s: the subscriber could not subscribe: %s\n", what, error.c_str());
            return;
        }
    }
    std::vector<std::string> arguments = PublishArguments(options, broker);
    arguments.push_back(file);
    ChildProcess publisher;
    // Taken before the process is started, so the readings a second include its start-up and its
    // connecting to the broker, not just the sending.
    const auto start = Clock::now();
    if (const std::string error = publisher.Start({ arguments, home + "/out", home + "/err", home, Environment(home) });
        !error.empty()) {
        std::printf("%s: %s\n", what, error.c_str());
        return;
    }
    double peak = 0.0;
    // Stays empty while the publisher runs. Each wait of up to 20 ms that ends without a status is
    // followed by one look at the memory peak.
    std::optional<int> status;
    while (!(status = publisher.Wait(std::chrono::milliseconds(20))))
        peak = PeakKilobytes(publisher.Pid(), peak);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s: exit %d after %.2f s: %.0f readings a second (target at least 500000)\n", what, ExitCode(*status), seconds,
        static_cast<double>(options.readings) / seconds);
    // Linux gives ru_maxrss in kilobytes, as /proc does for VmHWM, so both are divided by 1024.
    std::printf("%s: peak resident memory %.1f MB by wait4's rusage, %.1f MB by VmHWM (target at most 50 MB); processor %.2f s\n",
        what, static_cast<double>(publisher.Usage().ru_maxrss) / 1024.0, peak / 1024.0, CpuSeconds(publisher.Usage()));
    // The time is already taken by now, so waiting up to 30 s for the subscriber to catch up does
    // not lower the rate printed above.
    if (subscriber) {
        subscriber->WaitForReadings(static_cast<std::size_t>(options.readings), std::chrono::seconds(30));
        const auto readings = subscriber->Readings();
        std::printf("%s: the subscriber has %zu readings, %lld of them distinct\n", what, readings.size(),
            static_cast<long long>(Distinct(readings)));
    }
    if (ExitCode(*status) != 0)
        std::printf("%s: its errors: %s\n", what, ReadWholeFile(home + "/err").c_str());
}

void Backlog(const Options& options, const TestBroker& broker, const std::string& folder)
{
    const std::string recording = folder + "/backlog";
    const std::string home = folder + "/backlog-home";
    std::filesystem::create_directories(recording);
    const std::string file = recording + "/V_11_0.vib";
    {
        std::ofstream out(file, std::ios::binary);
        // The index goes in as x, which Distinct relies on, and index + 1 as the reading's number.
        // With the defaults the last index, 767999, falls in second 599 and is stamped 10:09:59.
        // The enclosing block closes the stream, so the file is complete before its size is taken
        // and a publisher reads it.
        for (std::int64_t i = 0; i < options.readings; ++i) {
            const int second = static_cast<int>(i / options.rate);
            const base::TimeOfDayValue time { 10 + second / 3600, second / 60 % 60, second % 60, 0 };
            out << files::LogLine(static_cast<std::int32_t>(i), static_cast<std::int32_t>(i % 1000), time,
                       static_cast<std::int32_t>(i + 1))
                << "\r\n";
        }
    }
    std::printf("backlog: %lld readings in %s (%.1f MB)\n", static_cast<long long>(options.readings), file.c_str(),
        static_cast<double>(std::filesystem::file_size(file)) / 1e6);

    // Three runs alone: on a shared machine the broker's share of the
    // processors moves the figure.
    for (int run = 1; run <= 3; ++run)
        Drain(options, broker, file, home + "-alone-" + std::to_string(run), Watched::Alone);
    Drain(options, broker, file, home + "-watched", Watched::BySubscriber);
}

// Takes its own copy because it sorts. The index is share times count, rounded down: of 200
// values, the 99th percentile is the one at index 198. The bound keeps a share of 1 inside the
// vector, and no values at all give 0.
double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

void Following(const Options& options, const TestBroker& broker, const std::string& folder)
{
    const std::string recording = folder + "/following";
    const std::string home = folder + "/following-home";
    std::filesystem::create_directories(recording);
    std::filesystem::create_directories(home);
    BrokerClient subscriber(broker, ClientSettings("bench-following"));
    if (const std::string error = subscriber.ConnectAndSubscribe("ostrel/bench/bench/readings"); !error.empty()) {
        std::printf("following: the subscriber could not subscribe: %s\n", error.c_str());
        return;
    }
    // The journal is opened before the publisher starts, so there is one in the folder for it to
    // follow.
    measurement::Journal journal(recording);
    if (!journal.Open()) {
        std::printf("following: cannot make the journal in %s\n", recording.c_str());
        return;
    }
    ChildProcess publisher;
    if (const std::string error = publisher.Start(
            { PublishArguments(options, broker), home + "/out", home + "/err", recording, Environment(home) });
        !error.empty()) {
        std::printf("following: %s\n", error.c_str());
        return;
    }
    // Time to connect and publish its status before the readings start.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::int64_t total = static_cast<std::int64_t>(options.seconds) * options.rate;
    // One moment for each reading, indexed by the x it carries, so that an arrival can be matched
    // to its write.
    std::vector<Clock::time_point> written(static_cast<std::size_t>(total));
    std::int64_t next = 0;
    const auto start = Clock::now();
    // Beats are counted from the start and not from the last wake-up, so lateness does not add up.
    // How much to write comes from the time really elapsed: 61 readings are due at 48 ms and 122
    // at 96 ms, and a late beat writes what was missed. The first beat usually finds nothing due.
    for (auto beat = start; next < total; beat += std::chrono::milliseconds(48)) {
        std::this_thread::sleep_until(beat);
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        const std::int64_t due = std::min(total, elapsed * options.rate / 1000000);
        const base::TimeOfDayValue now = base::TimeOfDay();
        const std::int64_t first = next;
        for (; next < due; ++next)
            journal.Record(files::LogLine(static_cast<std::int32_t>(next), static_cast<std::int32_t>(next % 1000), now,
                static_cast<std::int32_t>(next + 1)));
        (void)journal.Flush();
        // The whole chunk gets the moment its flush returned, so the delays leave out the time
        // spent writing it.
        const auto flushed = Clock::now();
        for (std::int64_t i = first; i < next; ++i)
            written[static_cast<std::size_t>(i)] = flushed;
    }
    subscriber.WaitForReadings(static_cast<std::size_t>(total), std::chrono::seconds(30));
    // The added second is the pause before the start was taken: the processor time covers the
    // publisher's whole life, so the wall time must too.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count() + 1.0;
    // Stopped before its usage is read below, since wait4 gives the figures of a process that has
    // ended.
    publisher.Stop(StopSignal::Term);
    (void)journal.Finish();

    // Keeps the first arrival of each reading, as emplace leaves an existing entry alone. Its size
    // is thus the number of different readings that arrived, and the range check keeps the index
    // within the written moments.
    std::map<std::int64_t, double> delays;
    for (const PublishedReading& reading : subscriber.Readings())
        if (reading.x >= 0 && reading.x < total)
            delays.emplace(reading.x, std::chrono::duration<double, std::milli>(reading.arrived - written[static_cast<std::size_t>(reading.x)]).count());
    std::vector<double> values;
    for (const auto& [index, delay] : delays)
        values.push_back(delay);
    const double cpu = CpuSeconds(publisher.Usage());
    std::printf("following: %lld readings written in %d s at %d a second; %zu arrived\n", static_cast<long long>(total),
        options.seconds, options.rate, delays.size());
    std::printf("following: the publisher used %.2f s of processor time in %.1f s: %.2f %% of a core (target at most 0.5 %%)\n", cpu,
        wall, 100.0 * cpu / wall);
    std::printf("following: delay from the write to the subscriber: median %.1f ms, 99th percentile %.1f ms, largest %.1f ms "
                "(target at most 250 ms at the 99th)\n",
        Percentile(values, 0.5), Percentile(values, 0.99), values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()));
}

}

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--readings" && hasValue)
            options.readings = std::atoll(argv[++i]);
        else if (argument == "--seconds" && hasValue)
            options.seconds = std::atoi(argv[++i]);
        else if (argument == "--rate" && hasValue)
            options.rate = std::atoi(argv[++i]);
        else if (argument == "--tool" && hasValue)
            options.tool = argv[++i];
        else {
            // Reached by an unknown option and also by a known one that lacks its value.
            std::fprintf(stderr, "usage: %s [--readings N] [--seconds S] [--rate N] [--tool PATH]\n", argv[0]);
            return 2;
        }
    }
    // A writable array, because mkdtemp puts the folder's real name in place of the X's.
    char pattern[] = "/tmp/ostrel-publish-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = pattern;
    int result = 0;
    {
        // Lives in a block of its own, so the broker is gone before its folder is removed below.
        // Only a broker that does not start makes the exit status 1; a run that fails prints its
        // reason and leaves the status at 0.
        TestBroker broker(folder + "/broker");
        if (!broker.Started()) {
            std::printf("the broker cannot run: %s\n", broker.Error().c_str());
            result = 1;
        } else {
            std::ifstream loadAverage("/proc/loadavg");
            std::string load;
            std::getline(loadAverage, load);
            std::printf("broker %s, %s; load average %s, %u processors\n\n", broker.Url().c_str(), options.tool.c_str(), load.c_str(),
                std::thread::hardware_concurrency());
            Backlog(options, broker, folder);
            std::printf("\n");
            Following(options, broker, folder);
        }
    }
    std::filesystem::remove_all(folder);
    return result;
}
