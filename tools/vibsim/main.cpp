// vibsim: plays the vibration measuring instrument on a serial line, so the
// program can be run and tested without the instrument. See --help.

#include "Options.h"
#include "Output.h"
#include "Pacer.h"
#include "PacketGenerator.h"
#include "PortLink.h"
#include "Transmitter.h"

#include "core/acquisition/RuntimeFolder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <poll.h>
#include <random>
#include <unistd.h>

namespace ostrel::vibsim {

namespace {

using Clock = Pacer::Clock;

volatile std::sig_atomic_t g_stopRequested = 0;

void RequestStop(int)
{
    g_stopRequested = 1;
}

// SIGINT, SIGTERM and SIGHUP end the run cleanly. They stay blocked except
// while waiting, so none is lost between a check and the wait.
sigset_t InstallSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    for (int signal : { SIGINT, SIGTERM, SIGHUP })
        sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signal : { SIGINT, SIGTERM, SIGHUP })
        sigaddset(&stopSignals, signal);
    sigset_t unblocked;
    sigprocmask(SIG_BLOCK, &stopSignals, &unblocked);
    return unblocked;
}

timespec Until(Clock::time_point when)
{
    const auto left = std::max(Clock::duration::zero(), when - Clock::now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    return { static_cast<std::time_t>(seconds.count()),
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count()) };
}

enum class WaitFor {
    Time,
    Room, // room in the output for a piece cut short
};

// Sleeps until `when`, a stop signal, or (when asked) room to write. Whatever
// the program sent to the port meanwhile is thrown away.
void Wait(Output& output, Clock::time_point when, WaitFor waitFor, const sigset_t& unblocked)
{
    pollfd descriptor { output.WriteDescriptor(), POLLIN, 0 };
    if (waitFor == WaitFor::Room)
        descriptor.events |= POLLOUT;
    const auto timeout = Until(when);
    if (ppoll(&descriptor, 1, &timeout, &unblocked) > 0) {
        if (descriptor.revents & POLLIN)
            output.DiscardInput();
        // A persistent error or hang-up would wake us at once: wait the time out.
        if (descriptor.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            const auto rest = Until(when);
            ppoll(nullptr, 0, &rest, &unblocked);
        }
    }
}

// Writes `bytes` whole, waiting for room up to a second of no progress.
std::size_t WriteWaiting(Output& output, std::string_view bytes)
{
    std::size_t written = 0;
    auto lastProgress = Clock::now();
    while (written < bytes.size() && Clock::now() - lastProgress < std::chrono::seconds(1)) {
        const auto result = output.Write(bytes.substr(written));
        if (result.written > 0)
            lastProgress = Clock::now();
        written += result.written;
        if (result.status == WriteStatus::Gone || result.status == WriteStatus::Failed)
            break;
        if (result.status == WriteStatus::Full) {
            pollfd descriptor { output.WriteDescriptor(), POLLOUT, 0 };
            poll(&descriptor, 1, 20);
        }
    }
    return written;
}

// Where the port is linked, if anywhere; empty when it should be linked but
// has no place (error then says why).
std::optional<std::string> ChooseLinkPath(const Options& options, std::string& error)
{
    if (!options.linkPath.empty())
        return options.linkPath;
    if (options.portName.empty())
        return {};
    const auto devWritable = access("/dev", W_OK) == 0 ? DevWritable::Yes : DevWritable::No;
    const auto runtimeFolder = devWritable == DevWritable::Yes
        ? std::string()
        : acquisition::RuntimeFolder(acquisition::CreateFolder::Yes);
    const auto path = PortLinkPath(options.portName, devWritable, runtimeFolder);
    if (path.empty())
        error = "no private runtime folder to link " + options.portName
            + " in: XDG_RUNTIME_DIR and ${TMPDIR:-/tmp}/runtime-$USER are missing or not yours alone (mode 0700)";
    return path;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

int Run(const Options& options)
{
    const sigset_t unblocked = InstallSignalHandlers();

    std::uint64_t seed = 0;
    if (options.seed) {
        seed = *options.seed;
    } else {
        std::random_device device;
        seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
        std::fprintf(stderr, "vibsim: seed %llu\n", static_cast<unsigned long long>(seed));
    }

    std::string error;
    auto output = [&] {
        if (options.devicePath.empty())
            return Output::CreatePseudoTerminal(error);
        // A FIFO waits here for its reader: let a stop signal cut that short.
        sigset_t blocked;
        sigprocmask(SIG_SETMASK, &unblocked, &blocked);
        auto device = Output::OpenDevice(options.devicePath, error);
        sigprocmask(SIG_SETMASK, &blocked, nullptr);
        return device;
    }();
    if (!output) {
        std::fprintf(stderr, "vibsim: %s\n", error.c_str());
        return 1;
    }

    std::optional<PortLink> link;
    const auto linkPath = ChooseLinkPath(options, error);
    if (linkPath && linkPath->empty()) {
        std::fprintf(stderr, "vibsim: %s\n", error.c_str());
        return 1;
    }
    if (linkPath) {
        auto created = PortLink::Create(*linkPath, output->Path(), error);
        if (!created) {
            std::fprintf(stderr, "vibsim: %s\n", error.c_str());
            return 1;
        }
        link.emplace(std::move(*created));
        std::fprintf(stderr, "vibsim: %s -> %s\n", link->Path().c_str(), output->Path().c_str());
    }

    std::unique_ptr<std::FILE, FileCloser> log;
    if (!options.logPath.empty()) {
        log.reset(std::fopen(options.logPath.c_str(), "w"));
        if (!log) {
            std::fprintf(stderr, "vibsim: cannot write %s: %s\n", options.logPath.c_str(), std::strerror(errno));
            return 1;
        }
        // A line at a time, so the log tells what was sent up to now even
        // while the simulator runs or is stopped.
        std::setvbuf(log.get(), nullptr, _IOLBF, 0);
    }

    std::printf("ready %s\n", output->Path().c_str());
    std::fflush(stdout);

    PacketGenerator generator(seed, { options.malformedFraction, options.noiseProbability });
    Transmitter transmitter(*output, log.get(), options.split, seed);
    const auto start = Clock::now();
    Pacer pacer(options.rate, start);
    std::optional<Clock::time_point> end;
    if (options.durationSeconds)
        end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*options.durationSeconds));

    std::optional<std::uint64_t> target = options.count;
    if (options.hangUpAfter)
        target = std::min(*options.hangUpAfter, target.value_or(*options.hangUpAfter));

    bool hangUp = false;
    while (!g_stopRequested && !transmitter.Failed()) {
        const auto now = Clock::now();
        if (end && now >= *end)
            break;
        transmitter.FinishPending();
        const auto sent = transmitter.GetTotals().packets;
        if (target && sent >= *target) {
            hangUp = options.hangUpAfter && sent == *options.hangUpAfter;
            break;
        }

        // Packets still to generate, not counting one on its way.
        std::optional<std::uint64_t> remaining;
        if (target)
            remaining = *target - sent - (transmitter.PendingIsPacket() ? 1 : 0);

        const auto due = pacer.Due(now);
        std::uint64_t batch = due;
        if (options.burst > 1) {
            batch = due / options.burst * options.burst;
            if (remaining && *remaining < options.burst && due >= *remaining)
                batch = *remaining; // the last, smaller burst
        }
        if (remaining)
            batch = std::min(batch, *remaining);
        pacer.Take(batch);

        if (batch > 0) {
            std::vector<Piece> pieces;
            for (std::uint64_t i = 0; i < batch; ++i) {
                if (auto noise = generator.NextNoise(); !noise.empty())
                    pieces.push_back({ Piece::Kind::Noise, std::move(noise), {} });
                auto packet = generator.NextPacket();
                auto text = packet.text;
                pieces.push_back({ Piece::Kind::Packet, std::move(text), std::move(packet) });
            }
            transmitter.Send(std::move(pieces));
            continue;
        }

        auto wake = pacer.WhenDue(remaining ? std::clamp<std::uint64_t>(*remaining, 1, options.burst) : options.burst);
        if (remaining && *remaining == 0)
            wake = now + std::chrono::milliseconds(100); // only the piece on its way is left
        if (end)
            wake = std::min(wake, *end);
        Wait(*output, wake, transmitter.HasPending() ? WaitFor::Room : WaitFor::Time, unblocked);
    }

    // Finish a packet cut short rather than leave it broken on the line.
    const auto finishBy = Clock::now() + std::chrono::milliseconds(500);
    while (transmitter.HasPending() && !transmitter.Failed() && Clock::now() < finishBy) {
        if (!transmitter.FinishPending())
            Wait(*output, finishBy, WaitFor::Room, unblocked);
    }

    std::uint64_t extraBytes = 0;
    if (hangUp) {
        // The cable is pulled half way through the next packet.
        const auto text = generator.NextPacket().text;
        extraBytes = WriteWaiting(*output, std::string_view(text).substr(0, text.size() / 2));
        std::fprintf(stderr, "vibsim: hanging up after %llu packets\n",
            static_cast<unsigned long long>(transmitter.GetTotals().packets));
    }
    // What the reader has not taken when the master side closes is lost.
    output->WaitUntilRead(std::chrono::milliseconds(500));
    output->Close();
    link.reset();
    log.reset();

    const auto& totals = transmitter.GetTotals();
    if (totals.dropped > 0 || pacer.Skipped() > 0)
        std::fprintf(stderr, "vibsim: %llu packets dropped on a full buffer, %llu skipped after a stall\n",
            static_cast<unsigned long long>(totals.dropped), static_cast<unsigned long long>(pacer.Skipped()));
    std::printf("sent %llu packets (%llu well-formed, %llu malformed), %llu bytes\n",
        static_cast<unsigned long long>(totals.packets), static_cast<unsigned long long>(totals.wellFormed),
        static_cast<unsigned long long>(totals.malformed), static_cast<unsigned long long>(totals.bytes + extraBytes));
    std::fflush(stdout);
    return 0;
}

}

}

int main(int argc, char** argv)
{
    using namespace ostrel::vibsim;
    const auto parsed = ParseOptions(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    if (!parsed.options) {
        std::fprintf(stderr, "vibsim: %s (see --help)\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.options->showHelp) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    return Run(*parsed.options);
}
