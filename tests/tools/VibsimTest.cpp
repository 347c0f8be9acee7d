// vibsim, the simulated instrument: its parts on their own, then the program
// itself writing to a real pseudo-terminal that these tests read.

#include "support/RealComponent.h"
#include "vibsim/Options.h"
#include "vibsim/Pacer.h"
#include "vibsim/PacketGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <poll.h>
#include <regex>
#include <set>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Tests a simulated instrument at two levels: first its packet generator, pacer and option parser
// called directly, then the built program run as a child process. In the process tests
// VibsimProcess starts the program and yields the terminal path from its "ready" line,
// ReadTerminal pulls bytes from that path into a Framer, and Finish collects the exit code. What
// the Framer decoded is then held against two accounts by the program itself: the log of readings
// and the summary line. The usual order is wait until ready, open the reader, read to the hang-up,
// close, and only then Finish and the comparisons.
extern char** environ;

namespace ostrel::vibsim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Reading the line the way a receiver does.

// "X", three digits, "Y", three digits, ",", nothing else.
std::optional<Reading> ParseWellFormed(std::string_view text)
{
    // Static, so the pattern is compiled once, although the generator tests parse many thousands
    // of packets.
    static const std::regex pattern("X([0-9]{3})Y([0-9]{3}),");
    std::cmatch match;
    if (!std::regex_match(text.begin(), text.end(), match, pattern))
        return {};
    // Three digits cannot overflow an int, and stoi reads base 10 by default, so "007" is 7 and
    // not octal.
    return Reading { std::stoi(match[1]), std::stoi(match[2]) };
}

// Cuts a byte stream into frames from a start marker "X" to the next ",". A
// new "X" abandons an unfinished frame. Kept across reads and reopens.
struct Framer {
    // Readings in order of arrival, so a comparison with the program's log checks order as well as
    // values.
    std::vector<Reading> wellFormed;
    // Counts only frames that reached a "," and failed to parse. A frame abandoned for a new "X"
    // is not counted here.
    std::size_t malformed { 0 };
    std::size_t bytes { 0 };
    std::size_t startMarkers { 0 };
    // The unfinished frame. Either empty or starting with "X"; a non-empty value after a read
    // means the data stopped inside a packet.
    std::string current;

    void Feed(std::string_view chunk)
    {
        // Counts everything received, noise included, so it can be compared with the byte total in
        // the program's summary.
        bytes += chunk.size();
        for (char byte : chunk) {
            // For "X12X007Y042," the first "X12" is dropped silently: two start markers, one
            // well-formed reading {7, 42}, nothing malformed.
            if (byte == 'X') {
                ++startMarkers;
                current = "X";
                continue;
            }
            // Outside a frame everything up to the next "X" is skipped, so a stray "," in the
            // noise does not count as a malformed packet.
            if (current.empty())
                continue;
            current.push_back(byte);
            if (byte == ',') {
                if (auto reading = ParseWellFormed(current))
                    wellFormed.push_back(*reading);
                else
                    ++malformed;
                current.clear();
            }
        }
    }
};

// Reads pairs of numbers separated by white space and stops at the first pair that is incomplete
// or not numeric. A file that cannot be opened gives an empty list, so the tests also check how
// many readings they expect.
std::vector<Reading> ReadLog(const std::string& path)
{
    std::vector<Reading> readings;
    std::ifstream file(path);
    Reading reading;
    while (file >> reading.x >> reading.y)
        readings.push_back(reading);
    return readings;
}

struct Summary {
    std::uint64_t packets { 0 };
    std::uint64_t wellFormed { 0 };
    std::uint64_t malformed { 0 };
    std::uint64_t bytes { 0 };
};

// Searches instead of matching the whole text, because other output may surround the summary. The
// pattern includes the final newline, so a line cut short gives no summary.
std::optional<Summary> ParseSummary(const std::string& output)
{
    static const std::regex pattern(R"(sent (\d+) packets \((\d+) well-formed, (\d+) malformed\), (\d+) bytes\n)");
    std::smatch match;
    if (!std::regex_search(output, match, pattern))
        return {};
    return Summary { std::stoull(match[1]), std::stoull(match[2]), std::stoull(match[3]), std::stoull(match[4]) };
}

// ---------------------------------------------------------------------------
// Packets and readings

TEST(VibsimPackets, FormatIsFixedWidthAndZeroPadded)
{
    // Covers both ends of the three-digit range and values that need one or two leading zeros.
    const std::pair<Reading, const char*> cases[] = {
        { { 0, 0 }, "X000Y000," },
        { { 7, 42 }, "X007Y042," },
        { { 123, 456 }, "X123Y456," },
        { { 999, 999 }, "X999Y999," },
    };
    for (const auto& [reading, text] : cases)
        EXPECT_EQ(FormatPacket(reading), text);
}

TEST(VibsimPackets, CleanPacketsAreWellFormedAndReproducibleBySeed)
{
    // Two generators share a seed and the third differs. Empty fault settings mean no malformed
    // packets and no noise.
    PacketGenerator first(42, {});
    PacketGenerator again(42, {});
    PacketGenerator other(43, {});
    std::size_t differences = 0;
    for (int i = 0; i < 5000; ++i) {
        const auto packet = first.NextPacket();
        const auto reading = ParseWellFormed(packet.text);
        ASSERT_TRUE(reading) << packet.text;
        EXPECT_TRUE(packet.IsWellFormed());
        EXPECT_EQ(*reading, packet.reading);
        EXPECT_EQ(again.NextPacket().text, packet.text);
        // Only `first` is asked for noise, yet `again` must keep giving the same packets. With
        // noise off, asking for it must therefore not disturb the packet sequence.
        EXPECT_EQ(first.NextNoise(), "");
        differences += other.NextPacket().text != packet.text;
    }
    // Not all 5,000 have to differ, since two seeds can give the same pair of three-digit values
    // by chance.
    EXPECT_GT(differences, 4000u);
}

TEST(VibsimPackets, ReadingsLookLikeAVibratingMachine)
{
    // Several seeds, so that the limits below hold for the model in general and not for one lucky
    // sequence.
    for (std::uint64_t seed : { 1, 2, 3, 99 }) {
        SCOPED_TRACE(seed);
        VibrationModel model(seed);
        constexpr int kCount = 20000;
        std::vector<double> xs, ys;
        int atLimits = 0;
        int jumps = 0;
        for (int i = 0; i < kCount; ++i) {
            const auto reading = model.Next();
            // Inside the recorder's start scaling, so its graph shows them.
            ASSERT_GE(std::min(reading.x, reading.y), 100);
            ASSERT_LE(std::max(reading.x, reading.y), 300);
            // Counts a reading once, even when both channels sit at a limit.
            atLimits += reading.x == 100 || reading.x == 300 || reading.y == 100 || reading.y == 300;
            // A spike is a change in X of more than 45 from the reading before. The empty check
            // comes first because back() needs an element.
            if (!xs.empty() && std::abs(reading.x - xs.back()) > 45)
                ++jumps;
            xs.push_back(reading.x);
            ys.push_back(reading.y);
        }
        auto mean = [](const std::vector<double>& values) {
            double sum = 0;
            for (double value : values)
                sum += value;
            return sum / static_cast<double>(values.size());
        };
        // The sums of squared deviations give each channel's standard deviation as sqrt(xx /
        // kCount), and with the cross products the correlation xy / sqrt(xx * yy), which lies
        // between -1 and 1.
        const double meanX = mean(xs), meanY = mean(ys);
        double xx = 0, yy = 0, xy = 0;
        for (std::size_t i = 0; i < xs.size(); ++i) {
            xx += (xs[i] - meanX) * (xs[i] - meanX);
            yy += (ys[i] - meanY) * (ys[i] - meanY);
            xy += (xs[i] - meanX) * (ys[i] - meanY);
        }
        EXPECT_GT(std::sqrt(xx / kCount), 6.0) << "X hardly moves";
        EXPECT_GT(std::sqrt(yy / kCount), 6.0) << "Y hardly moves";
        // A channel that never moved would make this 0 / 0. The result, NaN, is not greater than
        // 0.5, so the check would still fail.
        EXPECT_GT(xy / std::sqrt(xx * yy), 0.5) << "X and Y are not correlated";
        EXPECT_LT(atLimits, kCount / 100) << "readings stick to the ends of the range";
        // Together with the next check this allows 11 to 399 jumps in 20,000 readings.
        EXPECT_GT(jumps, 10) << "no spikes";
        EXPECT_LT(jumps, kCount / 50) << "too jumpy for a machine";
    }
}

TEST(VibsimPackets, MalformedFractionIsHonouredAndLeavesTheReadingsAlone)
{
    for (double fraction : { 0.05, 0.3, 1.0 }) {
        SCOPED_TRACE(fraction);
        // Both generators have the same seed and advance in step, one packet each per round. A
        // well-formed packet from the faulty one must equal its clean partner even after earlier
        // packets were spoiled, so injecting faults must not shift the readings.
        PacketGenerator clean(7, {});
        PacketGenerator faulty(7, { fraction, 0.0 });
        constexpr int kCount = 20000;
        int malformed = 0;
        std::set<PacketShape> shapes;
        for (int i = 0; i < kCount; ++i) {
            const auto expected = clean.NextPacket();
            const auto packet = faulty.NextPacket();
            shapes.insert(packet.shape);
            if (packet.IsWellFormed()) {
                EXPECT_EQ(packet.text, expected.text);
                continue;
            }
            ++malformed;
            EXPECT_FALSE(ParseWellFormed(packet.text)) << packet.text;
            // Exactly one start marker at most, so it frames as one packet.
            EXPECT_LE(std::count(packet.text.begin(), packet.text.end(), 'X'), 1) << packet.text;
        }
        // For 0.05 this accepts about 600 to 1,400 malformed packets out of 20,000. For 1.0 it
        // requires at least 98 percent.
        EXPECT_NEAR(static_cast<double>(malformed) / kCount, fraction, 0.02);
        // The check that each of these shapes turns up is left to the higher fractions, where at
        // least about 6,000 packets are malformed.
        if (fraction >= 0.3) {
            for (auto shape : { PacketShape::LetterInField, PacketShape::EmptyField,
                     PacketShape::MissingStopMarker, PacketShape::LowerCaseMarker })
                EXPECT_TRUE(shapes.contains(shape)) << static_cast<int>(shape);
        }
    }
}

TEST(VibsimPackets, NoiseNeverStartsOrCompletesAPacket)
{
    PacketGenerator generator(11, { 0.3, 0.5 });
    Framer framer;
    std::string allNoise;
    std::size_t wellFormedSent = 0;
    int noisyGaps = 0;
    constexpr int kCount = 20000;
    for (int i = 0; i < kCount; ++i) {
        const auto noise = generator.NextNoise();
        noisyGaps += !noise.empty();
        allNoise += noise;
        // Noise is fed before the next packet, so it lands directly behind the previous one, which
        // may lack its stop marker. If "X123Y456" were followed by noise starting with ",", the
        // framer would count one well-formed packet more than was sent.
        framer.Feed(noise);
        const auto packet = generator.NextPacket();
        wellFormedSent += packet.IsWellFormed();
        framer.Feed(packet.text);
    }
    EXPECT_EQ(allNoise.find('X'), std::string::npos);
    // The noise has to contain the awkward bytes, NUL and ",", or the final count would prove
    // little.
    EXPECT_NE(allNoise.find('\0'), std::string::npos);
    EXPECT_NE(allNoise.find(','), std::string::npos);
    EXPECT_NEAR(static_cast<double>(noisyGaps) / kCount, 0.5, 0.02);
    // Garbage after a packet without its stop marker must not turn it into a
    // well-formed one.
    EXPECT_EQ(framer.wellFormed.size(), wellFormedSent);
}

// ---------------------------------------------------------------------------
// Pacing

TEST(VibsimPacer, KeepsTheRateWithoutDriftHoweverLateItWakes)
{
    for (double rate : { 0.5, 50.0, 333.3, kLineRate }) {
        SCOPED_TRACE(rate);
        // Read once as an origin. All later moments are computed from it, so twenty seconds of
        // pacing are checked without sleeping.
        const auto start = Clock::now();
        Pacer pacer(rate, start);
        // The first packet is due at the start itself, not one interval later.
        EXPECT_EQ(pacer.Due(start), 1u);
        pacer.Take(1);
        EXPECT_EQ(pacer.Due(start), 0u);

        // Wake up late by varying amounts, always taking what is due.
        std::uint64_t taken = 1;
        auto now = start;
        const auto end = start + 20s;
        for (int i = 0; now < end; ++i) {
            const auto next = pacer.WhenDue(1);
            // Guards against rounding: at the very moment WhenDue names, a packet must really be
            // due, or a caller would wake up for nothing.
            EXPECT_GE(pacer.Due(next), 1u);
            // The delay runs through 0, 7,919, 15,838, 23,757 and then 1,676 microseconds, always
            // below 30 ms. Clamping to `end` makes the last round count exactly twenty seconds.
            now = std::min(end, next + std::chrono::microseconds((i * 7919) % 30000));
            const auto due = pacer.Due(now);
            pacer.Take(due);
            taken += due;
        }
        // The extra one is the packet due at the start. A rate of 0.5 gives 10 + 1 = 11 and a rate
        // of 50 gives 1,001. Any drift from the late wake-ups would change the total.
        EXPECT_EQ(taken, static_cast<std::uint64_t>(std::floor(20.0 * rate)) + 1);
        EXPECT_EQ(pacer.Skipped(), 0u);
    }
}

TEST(VibsimPacer, CatchesUpAtMostOneSecondAfterAStall)
{
    const auto start = Clock::now();
    Pacer pacer(50.0, start);
    pacer.Take(pacer.Due(start));
    // Ten seconds at 50 per second make 500 packets due after the first. One second's worth, 50,
    // is offered and the other 450 are recorded as skipped.
    EXPECT_EQ(pacer.Due(start + 10s), 50u);
    EXPECT_EQ(pacer.Skipped(), 450u);
    pacer.Take(50);
    // One interval at 50 per second is 20 ms. A single packet due here shows that the skipped ones
    // do not come back and that the schedule goes on from the present.
    EXPECT_EQ(pacer.Due(start + 10s + 20ms), 1u);
}

// ---------------------------------------------------------------------------
// Command line

ParsedOptions Parse(std::vector<const char*> arguments)
{
    // The list holds the options alone, without the program name that leads a real argument
    // vector.
    return ParseOptions(arguments);
}

TEST(VibsimOptions, AcceptsTheDocumentedForms)
{
    // Mixes "--name value" with "--name=value", since both forms have to work within one command
    // line.
    auto parsed = Parse({ "--rate", "max", "--count", "500", "--burst=7", "--split", "--malformed", "0.25",
        "--noise", "0", "--hangup-after", "10", "--seed", "3", "--link", "/tmp/COM7", "--log", "x.log" });
    ASSERT_TRUE(parsed.options) << parsed.error;
    const auto& options = *parsed.options;
    // "max" becomes 1,280 packets a second: 115,200 baud at ten bits a byte is 11,520 bytes, and a
    // packet takes nine.
    EXPECT_EQ(options.rate, 1280.0);
    EXPECT_EQ(options.count, 500u);
    EXPECT_EQ(options.burst, 7u);
    EXPECT_EQ(options.split, SplitWrites::Yes);
    EXPECT_EQ(options.malformedFraction, 0.25);
    EXPECT_EQ(options.hangUpAfter, 10u);
    EXPECT_EQ(options.seed, 3u);
    EXPECT_EQ(options.linkPath, "/tmp/COM7");
    EXPECT_EQ(options.logPath, "x.log");

    parsed = Parse({ "--rate=12.5", "--duration", "1.5" });
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->rate, 12.5);
    EXPECT_EQ(parsed.options->durationSeconds, 1.5);
    // A run limited by time must leave the count unset and not give it a default number.
    EXPECT_FALSE(parsed.options->count);

    parsed = Parse({});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->rate, 50.0);
    EXPECT_EQ(parsed.options->burst, 1u);
    EXPECT_EQ(parsed.options->baud, 115200);

    // A faster line carries more packets, whichever option comes first.
    parsed = Parse({ "--rate", "max", "--baud", "256000" });
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_NEAR(parsed.options->rate, 2844.44, 0.01);
    // 2,844 is above the 1,280 that the default baud allows. The limit can therefore be applied
    // only after every option has been read.
    parsed = Parse({ "--rate", "2844", "--baud=256000" });
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->rate, 2844.0);
    EXPECT_EQ(parsed.options->baud, 256000);
}

TEST(VibsimOptions, RejectsWhatCannotWork)
{
    // Each case must fail by itself. Several sit just past a limit: 1,281 against 1,280, and 2,845
    // against 2,844.44 at 256,000 baud. "12x" checks that trailing characters are not ignored.
    const std::vector<std::vector<const char*>> cases = {
        { "--rate", "1281" }, // above the line rate
        { "--rate", "2844" }, // above the line rate at 115200 baud
        { "--baud", "256000", "--rate", "2845" },
        { "--baud", "50" },
        { "--baud", "fast" },
        { "--rate", "0" },
        { "--rate", "fast" },
        { "--rate" },
        { "--count", "0" },
        { "--count", "-3" },
        { "--count", "12x" },
        { "--duration", "-1" },
        { "--malformed", "1.5" },
        { "--noise", "-0.1" },
        { "--burst", "0" },
        { "--port-name", "a/b" },
        { "--link", "/tmp/a", "--device", "/dev/ttyS0" },
        { "--link", "/tmp/a", "--port-name", "COM7" },
        { "--verbose" },
    };
    for (const auto& arguments : cases) {
        const auto parsed = Parse(arguments);
        EXPECT_FALSE(parsed.options) << arguments.front() << " " << (arguments.size() > 1 ? arguments[1] : "");
        // A refusal has to come with a message, as the caller has nothing else to show.
        EXPECT_FALSE(parsed.error.empty());
    }
}

TEST(VibsimOptions, PortNameLinksUnderDevOrTheRuntimeFolder)
{
    // A writable /dev wins whether or not there is a runtime folder, which matters only when /dev
    // cannot be written.
    EXPECT_EQ(PortLinkPath("COM7", DevWritable::Yes, "/run/user/1000"), "/dev/COM7");
    EXPECT_EQ(PortLinkPath("COM7", DevWritable::Yes, ""), "/dev/COM7");
    EXPECT_EQ(PortLinkPath("COM7", DevWritable::No, "/run/user/1000"), "/run/user/1000/ostrel/COM7");
    EXPECT_EQ(PortLinkPath("COM3", DevWritable::No, "/tmp/runtime-ann"), "/tmp/runtime-ann/ostrel/COM3");
    // No runtime folder: nowhere to link.
    EXPECT_EQ(PortLinkPath("COM7", DevWritable::No, ""), "");
}

// ---------------------------------------------------------------------------
// The program on a pseudo-terminal

// vibsim run as a child process, its stdout and stderr piped back.
class VibsimProcess {
public:
    explicit VibsimProcess(std::vector<std::string> arguments)
    {
        int out[2], err[2];
        // Close-on-exec keeps the pipe's own descriptors out of the child. The copies made by dup2
        // do not carry the flag, so the child keeps just its stdout and stderr.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        // Inserted before any pointer is taken, because growing the vector may move the strings
        // and leave earlier pointers dangling. The strings belong to this constructor, so argv may
        // point into them until the spawn returns.
        arguments.insert(arguments.begin(), VIBSIM_PATH);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // posix_spawn returns the error number itself, zero for success. The child gets this
        // process's environment.
        const int failed = posix_spawn(&m_pid, VIBSIM_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its copies of the write ends, or reading would never reach end
        // of file after the child exits.
        close(out[1]);
        close(err[1]);
        m_stdout = out[0];
        m_stderr = err[0];
        if (failed)
            throw std::runtime_error("cannot start " VIBSIM_PATH);
    }

    ~VibsimProcess()
    {
        // Positive only while the child has not been reaped, so a process already collected is not
        // signalled again. A test that stops early at a failed ASSERT gets its child ended here.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_stdout);
        close(m_stderr);
    }

    // The path from the "ready <path>" line, or empty when none comes.
    std::string WaitUntilReady()
    {
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            // The line may arrive in pieces, so output is gathered until a newline shows up. For
            // "ready /dev/pts/3" the result is "/dev/pts/3"; any other first line gives an empty
            // path.
            if (const auto newline = m_out.find('\n'); newline != std::string::npos) {
                const auto line = m_out.substr(0, newline);
                // Removes only the line just taken. Whatever arrived behind it stays for Output(),
                // where the summary is looked for later.
                m_out.erase(0, newline + 1);
                return line.starts_with("ready ") ? line.substr(6) : std::string();
            }
            // Gives up early only when no output came and the child has gone, so a program that
            // refuses its options does not cost the full ten seconds.
            if (!ReadSome(m_stdout, m_out, 100ms) && HasExited())
                break;
        }
        return {};
    }

    // Waits until stderr holds `text`.
    bool WaitForError(std::string_view text)
    {
        const auto deadline = Clock::now() + 20s;
        // What is read stays in m_err, so a later Errors() still shows the whole text, including
        // the part that matched.
        while (m_err.find(text) == std::string::npos && Clock::now() < deadline)
            ReadSome(m_stderr, m_err, 100ms);
        return m_err.find(text) != std::string::npos;
    }

    // Waits for the process to end (killing it after 30 s) and returns its
    // exit code, or -1 when it did not exit by itself.
    int Finish()
    {
        const auto deadline = Clock::now() + 30s;
        while (!HasExited() && Clock::now() < deadline) {
            // Both pipes are drained while waiting. A child that filled one would block in its
            // write and never exit.
            ReadSome(m_stdout, m_out, 10ms);
            ReadSome(m_stderr, m_err, 10ms);
        }
        if (!HasExited()) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &m_status, 0);
            m_pid = -1;
            return -1;
        }
        // The child may have written its last lines just before exiting. They are still in the
        // pipes and are collected here, until a read finds nothing more.
        while (ReadSome(m_stdout, m_out, 0ms)) { }
        while (ReadSome(m_stderr, m_err, 0ms)) { }
        // m_status may have been filled by an earlier HasExited, for instance during
        // WaitUntilReady. A child ended by a signal has no exit code and gives -1.
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

    void Signal(int signal) { kill(m_pid, signal); }
    const std::string& Output() const { return m_out; }
    const std::string& Errors() const { return m_err; }

private:
    // Also reaps the child. The status can be collected only once, so m_pid becomes -1 to remember
    // that, and later calls answer true without waiting again.
    bool HasExited()
    {
        if (m_pid <= 0)
            return true;
        if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
            m_pid = -1;
            return true;
        }
        return false;
    }

    static bool ReadSome(int fd, std::string& into, std::chrono::milliseconds timeout)
    {
        pollfd descriptor { fd, POLLIN, 0 };
        // poll also reports a closed pipe as ready, and the read then gives 0. False therefore
        // means either that nothing came in time or that the stream has ended.
        if (poll(&descriptor, 1, static_cast<int>(timeout.count())) <= 0)
            return false;
        char buffer[4096];
        const auto n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t m_pid { -1 };
    int m_status { 0 };
    int m_stdout { -1 };
    int m_stderr { -1 };
    std::string m_out;
    std::string m_err;
};

enum class ReadEnd {
    HangUp,  // read gave 0 or EIO: the other side is gone
    Enough,  // the stop condition was met
    TimedOut,
};

struct ReadStats {
    ReadEnd end { ReadEnd::TimedOut };
    // The errno of the read that ended the loop, or 0 when it reported a plain end of file.
    int endError { 0 };
    std::size_t readsEndingInsidePacket { 0 };
};

// Reads the slave side into the framer until hang-up or until `enough`.
ReadStats ReadTerminal(int fd, Framer& framer, const std::function<bool()>& enough = [] { return false; })
{
    ReadStats stats;
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
        // Checked before each read, so bytes not yet taken stay in the kernel for the next reader.
        // One read can bring many packets, so a caller may end up with more than it asked for.
        if (enough()) {
            stats.end = ReadEnd::Enough;
            return stats;
        }
        pollfd descriptor { fd, POLLIN, 0 };
        // The short timeout brings the loop back to the stop condition and the deadline even when
        // the line is silent.
        if (poll(&descriptor, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const auto n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // On Linux a terminal whose master side has closed gives EIO, while a FIFO without writers
        // gives 0. Both count as the hang-up.
        if (n <= 0) {
            stats.end = ReadEnd::HangUp;
            stats.endError = n < 0 ? errno : 0;
            return stats;
        }
        framer.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        // Adds one when the chunk stopped inside a frame. The split test relies on this to see
        // that packets arrive in pieces.
        stats.readsEndingInsidePacket += !framer.current.empty();
    }
    return stats;
}

class VibsimRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program needs the kernel's pseudo-terminals.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0)
            OSTREL_NEEDS_REAL_COMPONENT("no pseudo-terminals here (/dev/ptmx: " << std::strerror(errno) << ")");
        close(master);
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char pattern[] = "/tmp/vibsim-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }

    void TearDown() override
    {
        // TearDown runs even when SetUp stopped early, and then there is no folder to remove.
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder);
    }

    std::string InFolder(const std::string& name) const { return m_folder + "/" + name; }

    static int OpenReader(const std::string& path)
    {
        // Without O_NOCTTY the terminal could become the test's controlling terminal, and its
        // hang-up would then signal the test. O_NONBLOCK keeps a read from waiting, and O_CLOEXEC
        // keeps programs started later from holding the port open.
        return open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }

    std::string m_folder;
};

TEST_F(VibsimRun, CountAtLineRateDeliversExactlyThePacketsLogged)
{
    const auto log = InFolder("sent.log");
    VibsimProcess vibsim({ "--count", "500", "--rate", "max", "--seed", "5", "--log", log });
    const auto path = vibsim.WaitUntilReady();
    ASSERT_TRUE(path.starts_with("/dev/pts/")) << path << vibsim.Errors();
    const int reader = OpenReader(path);
    ASSERT_GE(reader, 0) << std::strerror(errno);

    Framer framer;
    // No stop condition, so this reads until the program closes its side. Everything sent has then
    // been framed before the counts are compared.
    const auto stats = ReadTerminal(reader, framer);
    close(reader);
    ASSERT_EQ(vibsim.Finish(), 0) << vibsim.Errors();

    EXPECT_EQ(stats.end, ReadEnd::HangUp);
    EXPECT_EQ(framer.wellFormed.size(), 500u);
    EXPECT_EQ(framer.malformed, 0u);
    EXPECT_EQ(framer.bytes, 500u * 9);
    EXPECT_EQ(framer.wellFormed, ReadLog(log));
    const auto summary = ParseSummary(vibsim.Output());
    ASSERT_TRUE(summary) << vibsim.Output();
    EXPECT_EQ(summary->packets, 500u);
    EXPECT_EQ(summary->wellFormed, 500u);
    EXPECT_EQ(summary->malformed, 0u);
    EXPECT_EQ(summary->bytes, 4500u);

    // The same seed gives the same readings.
    const auto againLog = InFolder("again.log");
    // Nobody opens this run's terminal. Only the log is compared, so all 500 packets must also be
    // written without a reader.
    VibsimProcess again({ "--count", "500", "--rate", "max", "--seed", "5", "--log", againLog });
    ASSERT_FALSE(again.WaitUntilReady().empty());
    ASSERT_EQ(again.Finish(), 0);
    EXPECT_EQ(ReadLog(againLog), framer.wellFormed);
}

struct FaultCase {
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo(const FaultCase& faultCase, std::ostream* out)
{
    *out << faultCase.name;
}

class VibsimFaults : public VibsimRun, public ::testing::WithParamInterface<FaultCase> { };

TEST_P(VibsimFaults, EveryWellFormedPacketArrivesIntactAndAsCounted)
{
    const auto& arguments = GetParam().arguments;
    // Compares whole arguments, so it finds options written as "--noise", "0.3" but not as
    // "--noise=0.3".
    auto has = [&](const char* option) { return std::find(arguments.begin(), arguments.end(), option) != arguments.end(); };
    const auto log = InFolder("sent.log");
    std::vector<std::string> command { "--count", "300", "--rate", "max", "--seed", "9", "--log", log };
    command.insert(command.end(), arguments.begin(), arguments.end());
    VibsimProcess vibsim(command);
    const auto path = vibsim.WaitUntilReady();
    ASSERT_FALSE(path.empty()) << vibsim.Errors();
    const int reader = OpenReader(path);
    ASSERT_GE(reader, 0) << std::strerror(errno);

    Framer framer;
    const auto stats = ReadTerminal(reader, framer);
    close(reader);
    ASSERT_EQ(vibsim.Finish(), 0) << vibsim.Errors();
    EXPECT_EQ(stats.end, ReadEnd::HangUp);

    const auto summary = ParseSummary(vibsim.Output());
    ASSERT_TRUE(summary) << vibsim.Output();
    EXPECT_EQ(summary->packets, 300u);
    EXPECT_EQ(summary->wellFormed + summary->malformed, 300u);
    EXPECT_EQ(summary->bytes, framer.bytes);
    // Only the well-formed counts must agree exactly. The malformed ones can differ, because a
    // packet without its stop marker may be abandoned at the next "X" and never be counted by the
    // framer.
    EXPECT_EQ(framer.wellFormed.size(), summary->wellFormed);
    EXPECT_EQ(framer.wellFormed, ReadLog(log));

    if (has("--malformed")) {
        EXPECT_GT(summary->malformed, 0u);
        EXPECT_GT(framer.malformed, 0u);
    } else {
        EXPECT_EQ(summary->malformed, 0u);
        EXPECT_EQ(framer.malformed, 0u);
        // Noise or not, every start marker on the line begins a packet.
        EXPECT_EQ(framer.startMarkers, 300u);
    }
    if (has("--noise")) {
        // 300 clean packets take exactly 2,700 bytes, so anything above that came from the noise.
        EXPECT_GT(framer.bytes, 300u * 9) << "no garbage was sent";
    }
    if (has("--split")) {
        EXPECT_GT(stats.readsEndingInsidePacket, 0u) << "no packet arrived in pieces";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, VibsimFaults,
    ::testing::Values(
        FaultCase { "Split", { "--split" } },
        FaultCase { "Burst", { "--burst", "7" } },
        FaultCase { "Noise", { "--noise", "0.3" } },
        FaultCase { "Malformed", { "--malformed", "0.2" } },
        FaultCase { "Everything", { "--split", "--burst", "5", "--noise", "0.3", "--malformed", "0.2" } }),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(VibsimRun, HangUpCutsTheLineMidPacket)
{
    VibsimProcess vibsim({ "--hangup-after", "10", "--rate", "200", "--seed", "4" });
    const auto path = vibsim.WaitUntilReady();
    ASSERT_FALSE(path.empty()) << vibsim.Errors();
    const int reader = OpenReader(path);
    ASSERT_GE(reader, 0) << std::strerror(errno);

    Framer framer;
    const auto stats = ReadTerminal(reader, framer);
    close(reader);
    ASSERT_EQ(vibsim.Finish(), 0) << vibsim.Errors();

    ASSERT_EQ(stats.end, ReadEnd::HangUp);
    EXPECT_TRUE(stats.endError == 0 || stats.endError == EIO) << std::strerror(stats.endError);
    EXPECT_EQ(framer.wellFormed.size(), 10u);
    // The cut packet never reached its ",", so it stays in `current` and is not counted as
    // malformed.
    EXPECT_EQ(framer.malformed, 0u);
    // Half a packet, the start marker and three more bytes, never finished.
    EXPECT_EQ(framer.current.size(), 4u);
    EXPECT_EQ(framer.current[0], 'X');
    EXPECT_EQ(framer.bytes, 10u * 9 + 4);
    const auto summary = ParseSummary(vibsim.Output());
    ASSERT_TRUE(summary) << vibsim.Output();
    // The fragment shows up in the bytes, 10 * 9 + 4 = 94, but not as an eleventh packet.
    EXPECT_EQ(summary->packets, 10u);
    EXPECT_EQ(summary->bytes, 94u);
}

TEST_F(VibsimRun, LinkNamesTheTerminalUntilTheRunEnds)
{
    const auto link = InFolder("ports/COM7");
    // A link left behind by an earlier run is taken over.
    std::filesystem::create_directories(InFolder("ports"));
    std::filesystem::create_symlink("/nonexistent/pts", link);

    VibsimProcess vibsim({ "--link", link, "--rate", "20" });
    const auto path = vibsim.WaitUntilReady();
    ASSERT_FALSE(path.empty()) << vibsim.Errors();
    EXPECT_EQ(std::filesystem::read_symlink(link), path);

    // The program opens the port by its name.
    const int reader = OpenReader(link);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    Framer framer;
    ReadTerminal(reader, framer, [&] { return framer.wellFormed.size() >= 3; });
    EXPECT_GE(framer.wellFormed.size(), 3u);

    vibsim.Signal(SIGTERM);
    // Packets sent between the third reading and the signal are still on their way. Reading on to
    // the hang-up collects them, or the count would fall short of the summary.
    ReadTerminal(reader, framer);
    close(reader);
    EXPECT_EQ(vibsim.Finish(), 0) << vibsim.Errors();
    // is_symlink looks at the link itself, so a link left pointing at a vanished terminal would be
    // noticed too.
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    const auto summary = ParseSummary(vibsim.Output());
    ASSERT_TRUE(summary) << vibsim.Output();
    EXPECT_EQ(summary->packets, framer.wellFormed.size());
}

TEST_F(VibsimRun, LinkFolderIsPrivateAndAFileIsNeverReplaced)
{
    const auto link = InFolder("runtime/ostrel/COM7");
    VibsimProcess vibsim({ "--link", link, "--rate", "1" });
    ASSERT_FALSE(vibsim.WaitUntilReady().empty()) << vibsim.Errors();
    struct stat folder {};
    ASSERT_EQ(stat(InFolder("runtime/ostrel").c_str(), &folder), 0);
    // The mask drops the file type bits and leaves the permissions: access for the owner and
    // nobody else.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    vibsim.Signal(SIGINT);
    EXPECT_EQ(vibsim.Finish(), 0) << vibsim.Errors();
    // symlink_status does not follow the link. A plain exists(link) would be false for a dangling
    // link and hide that it was left behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));

    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the program starts.
    std::ofstream(InFolder("COM8")) << "keep me";
    VibsimProcess refused({ "--link", InFolder("COM8"), "--count", "1" });
    EXPECT_EQ(refused.WaitUntilReady(), "");
    EXPECT_EQ(refused.Finish(), 1);
    EXPECT_FALSE(std::filesystem::is_symlink(InFolder("COM8")));
}

TEST_F(VibsimRun, PortCanBeClosedAndOpenedAgain)
{
    const auto log = InFolder("sent.log");
    VibsimProcess vibsim({ "--count", "300", "--rate", "600", "--seed", "6", "--log", log });
    const auto path = vibsim.WaitUntilReady();
    ASSERT_FALSE(path.empty()) << vibsim.Errors();

    Framer framer;
    for (int opening = 0; opening < 3; ++opening) {
        const int reader = OpenReader(path);
        ASSERT_GE(reader, 0) << "opening " << opening << ": " << std::strerror(errno);
        // Worked out anew for each opening, so every one of them must deliver 50 further packets.
        // Three openings need 150 of the 300, and each pause lets about 30 more queue up at 600
        // per second, which leaves some for the last opening.
        const auto wanted = framer.wellFormed.size() + 50;
        const auto stats = ReadTerminal(reader, framer, [&] { return framer.wellFormed.size() >= wanted; });
        ASSERT_EQ(stats.end, ReadEnd::Enough);
        close(reader);
        std::this_thread::sleep_for(50ms);
    }
    const int reader = OpenReader(path);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    ReadTerminal(reader, framer);
    close(reader);
    ASSERT_EQ(vibsim.Finish(), 0) << vibsim.Errors();

    // What was sent while the port was closed waited in the buffer.
    EXPECT_EQ(framer.wellFormed.size(), 300u);
    EXPECT_EQ(framer.wellFormed, ReadLog(log));
}

TEST_F(VibsimRun, FullBufferDropsWholePacketsOnly)
{
    const auto log = InFolder("sent.log");
    // The duration is only an upper bound; the run is meant to end by the signal below.
    VibsimProcess vibsim({ "--rate", "max", "--duration", "60", "--seed", "8", "--log", log });
    const auto path = vibsim.WaitUntilReady();
    ASSERT_FALSE(path.empty()) << vibsim.Errors();
    // Nobody reads until the buffer is full and packets are being dropped.
    ASSERT_TRUE(vibsim.WaitForError("dropping packets")) << vibsim.Errors();

    const int reader = OpenReader(path);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    Framer framer;
    ReadTerminal(reader, framer, [&] { return framer.wellFormed.size() >= 3000; });
    vibsim.Signal(SIGTERM);
    // Collects what was still queued when the signal arrived, so that the totals below can match
    // exactly.
    const auto stats = ReadTerminal(reader, framer);
    close(reader);
    ASSERT_EQ(vibsim.Finish(), 0) << vibsim.Errors();
    EXPECT_EQ(stats.end, ReadEnd::HangUp);

    EXPECT_EQ(framer.malformed, 0u);
    EXPECT_TRUE(framer.current.empty()) << "a packet was cut: " << framer.current;
    // Every byte must belong to a complete nine-byte packet. A partly written one would break this
    // even if the framer had abandoned it silently.
    EXPECT_EQ(framer.bytes, framer.wellFormed.size() * 9);
    // The log and the summary must cover the packets that were delivered, leaving out the dropped
    // ones.
    EXPECT_EQ(framer.wellFormed, ReadLog(log));
    const auto summary = ParseSummary(vibsim.Output());
    ASSERT_TRUE(summary) << vibsim.Output();
    EXPECT_EQ(summary->packets, framer.wellFormed.size());
    EXPECT_EQ(summary->bytes, framer.bytes);
    EXPECT_NE(vibsim.Errors().find("packets dropped"), std::string::npos) << vibsim.Errors();
}

TEST_F(VibsimRun, DeviceWritesToAFifoOrAFile)
{
    const auto fifo = InFolder("line.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto fifoLog = InFolder("fifo.log");
    VibsimProcess toFifo({ "--device", fifo, "--count", "100", "--rate", "max", "--log", fifoLog });
    // Opening for reading waits for vibsim to open the other end.
    const int reader = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    // Asked for only after the reader is open, because a plain open of a FIFO for writing waits
    // until someone reads.
    EXPECT_EQ(toFifo.WaitUntilReady(), fifo);
    Framer framer;
    EXPECT_EQ(ReadTerminal(reader, framer).end, ReadEnd::HangUp);
    close(reader);
    ASSERT_EQ(toFifo.Finish(), 0) << toFifo.Errors();
    EXPECT_EQ(framer.wellFormed.size(), 100u);
    EXPECT_EQ(framer.wellFormed, ReadLog(fifoLog));

    const auto file = InFolder("line.bin");
    std::ofstream(file) << "old contents";
    const auto fileLog = InFolder("file.log");
    VibsimProcess toFile({ "--device", file, "--count", "50", "--rate", "max", "--log", fileLog });
    ASSERT_EQ(toFile.Finish(), 0) << toFile.Errors();
    std::ifstream written(file, std::ios::binary);
    const std::string contents((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    Framer fromFile;
    fromFile.Feed(contents);
    // Exactly 450 bytes, so the old contents must have been cleared and not added to or partly
    // overwritten.
    EXPECT_EQ(contents.size(), 50u * 9);
    EXPECT_EQ(fromFile.wellFormed, ReadLog(fileLog));
    EXPECT_EQ(fromFile.wellFormed.size(), 50u);

    // A run for a time ends by itself; everything counted is in the file.
    VibsimProcess timed({ "--device", file, "--duration", "0.3", "--rate", "100", "--log", fileLog });
    // Uses the same file and log as the run before, so both must start afresh for the comparisons
    // below to hold.
    ASSERT_EQ(timed.Finish(), 0) << timed.Errors();
    std::ifstream timedFile(file, std::ios::binary);
    Framer fromTimed;
    fromTimed.Feed(std::string((std::istreambuf_iterator<char>(timedFile)), std::istreambuf_iterator<char>()));
    const auto summary = ParseSummary(timed.Output());
    ASSERT_TRUE(summary) << timed.Output();
    // About 30 packets fit into 0.3 s at 100 per second, but the exact number depends on timing.
    // The test asks for some, and then for file, log and summary to agree.
    EXPECT_GT(summary->packets, 0u);
    EXPECT_EQ(summary->packets, fromTimed.wellFormed.size());
    EXPECT_EQ(summary->bytes, fromTimed.bytes);
    EXPECT_EQ(fromTimed.wellFormed, ReadLog(fileLog));
}

}
}
