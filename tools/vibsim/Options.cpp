/*
 * Turns the command line of vibsim into an Options value or an error message, holds the help text,
 * and works out the path at which a named port is linked. ParseOptions looks up each option that
 * takes a value in a table of handlers, which check the text and store the result. Checks that
 * involve several options, such as the rate against the baud rate, wait until all arguments are
 * read, so the order of options doesn't matter to them.
 */
#include "Options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace ostrel::vibsim {

namespace {

// Accepts decimal digits only, and the number must fill the whole text: "12x", "-1", "+5", " 5",
// an empty text and values beyond 64 bits all give nothing.
std::optional<std::uint64_t> ParseWhole(std::string_view text)
{
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc {} || stop != end)
        return {};
    return value;
}

// Like ParseWhole, refuses an empty text and anything left over after the number, but takes signs
// and exponents such as "-2.5" or "1e3"; limits on the range are up to the caller.
std::optional<double> ParseReal(std::string_view text)
{
    double value = 0.0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars reads "inf" and "nan" as numbers, so they have to be turned away separately.
    if (text.empty() || error != std::errc {} || stop != end || !std::isfinite(value))
        return {};
    return value;
}

}

// Expects the arguments without the program's name, since the first one is already read as an
// option. The first error ends the parsing and returns its message with default options; on
// success the message is empty. When an option is repeated, the last value wins.
ParsedOptions ParseOptions(std::span<const char* const> arguments)
{
    Options options;
    auto failed = [](std::string message) { return ParsedOptions { {}, std::move(message) }; };

    // Each option that takes a value: returns an error, or empty when the value is fine.
    using ValueHandler = std::function<std::string(std::string_view)>;
    // The handlers made here and below keep a reference to their target, so the target has to
    // outlive the table. Both ends of the range, 0 and 1, are allowed.
    auto fraction = [](double& target) -> ValueHandler {
        return [&target](std::string_view text) -> std::string {
            const auto value = ParseReal(text);
            if (!value || *value < 0.0 || *value > 1.0)
                return "must be a fraction from 0 to 1";
            target = *value;
            return {};
        };
    };
    // The minimum tells apart options for which zero makes sense from the others: "--seed 0" is
    // accepted, "--count 0" is not.
    auto whole = [](std::optional<std::uint64_t>& target, std::uint64_t minimum) -> ValueHandler {
        return [&target, minimum](std::string_view text) -> std::string {
            const auto value = ParseWhole(text);
            if (!value || *value < minimum)
                return "must be a whole number of at least " + std::to_string(minimum);
            target = *value;
            return {};
        };
    };
    // An empty text is refused because an empty path stands for "not given" when the destinations
    // are counted at the end.
    auto text = [](std::string& target) -> ValueHandler {
        return [&target](std::string_view value) -> std::string {
            if (value.empty())
                return "must not be empty";
            target = value;
            return {};
        };
    };

    // Kept apart so that options.burst holds its default unless the option is given.
    std::optional<std::uint64_t> burst;
    // The rate is checked against the line once the baud rate is known.
    std::optional<double> rate;
    bool maxRate = false;
    const std::map<std::string_view, ValueHandler> valueOptions {
        { "--rate", [&](std::string_view value) -> std::string {
             // Set afresh by each --rate, so in "--rate max --rate 50" the 50 replaces the
             // maximum.
             maxRate = value == "max";
             if (maxRate)
                 return {};
             rate = ParseReal(value);
             if (!rate || *rate <= 0.0)
                 return "must be above 0 and at most the line rate (1280 at 115200 baud), or \"max\"";
             return {};
         } },
        { "--baud", [&](std::string_view value) -> std::string {
             const auto baud = ParseWhole(value);
             // The upper bound also keeps the cast to int below in range. At 90 line bits a packet
             // (9 characters of 10 bits in 8N1) the lower bound is one packet a second.
             if (!baud || *baud < 90 || *baud > 4'000'000)
                 return "must be a whole number from 90 to 4000000";
             options.baud = static_cast<int>(*baud);
             return {};
         } },
        { "--count", whole(options.count, 1) },
        { "--duration", [&](std::string_view value) -> std::string {
             const auto seconds = ParseReal(value);
             if (!seconds || *seconds <= 0.0)
                 return "must be a positive number of seconds";
             options.durationSeconds = *seconds;
             return {};
         } },
        { "--seed", whole(options.seed, 0) },
        { "--malformed", fraction(options.malformedFraction) },
        { "--noise", fraction(options.noiseProbability) },
        { "--burst", whole(burst, 1) },
        { "--hangup-after", whole(options.hangUpAfter, 0) },
        { "--link", text(options.linkPath) },
        { "--port-name", [&](std::string_view value) -> std::string {
             // The name becomes the last part of a path in PortLinkPath; a slash, "." or ".."
             // would lead to some other place than an entry in that folder.
             if (value.empty() || value.find('/') != std::string_view::npos || value == "." || value == "..")
                 return "must be a plain name such as COM7";
             options.portName = value;
             return {};
         } },
        { "--device", text(options.devicePath) },
        { "--log", text(options.logPath) },
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        // Reading goes on after --help, so a mistake in a later argument is still returned as an
        // error.
        if (argument == "--help" || argument == "-h") {
            options.showHelp = true;
            continue;
        }
        if (argument == "--split") {
            options.split = SplitWrites::Yes;
            continue;
        }
        // Both "--rate 50" and "--rate=50".
        std::optional<std::string_view> value;
        // Cut at the first equals sign, so "--link=a=b" gives the value "a=b". "--log=" gives a
        // value that is present but empty, which the handler then refuses instead of the next
        // argument being taken.
        if (const auto equals = argument.find('='); equals != std::string_view::npos && argument.starts_with("--")) {
            value = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        const auto handler = valueOptions.find(argument);
        if (handler == valueOptions.end())
            return failed("unknown option " + std::string(argument));
        if (!value) {
            if (i + 1 >= arguments.size())
                return failed(std::string(argument) + " needs a value");
            // The next argument is taken as it stands, even if it looks like an option: "--log
            // --split" logs to a file named "--split". Advancing i keeps the loop from reading it
            // again.
            value = arguments[++i];
        }
        // The handler's text continues the option's name, as in "--count must be a whole number of
        // at least 1".
        if (auto error = handler->second(*value); !error.empty())
            return failed(std::string(argument) + " " + error);
    }
    if (burst)
        options.burst = *burst;
    // Done after the loop because --baud may follow --rate: "--rate 2000 --baud 256000" is fine,
    // as that line carries 2844 packets a second, while 2000 at 115200 baud exceeds 1280 and is
    // refused.
    if (maxRate)
        options.rate = LineRate(options.baud);
    else if (rate && *rate > LineRate(options.baud))
        return failed("--rate must be at most " + std::to_string(static_cast<int>(LineRate(options.baud)))
            + " (the line rate at " + std::to_string(options.baud) + " baud), or \"max\"");
    else if (rate)
        options.rate = *rate;

    // Each non-empty destination adds 1; with none the sum is 0, which is allowed and means a new
    // pseudo-terminal.
    const int destinations = !options.linkPath.empty() + !options.portName.empty() + !options.devicePath.empty();
    if (destinations > 1)
        return failed("--link, --port-name and --device exclude each other");
    return { options, {} };
}

// The text is a raw string, printed exactly as it stands between its delimiters. Its defaults and
// limits are typed in, not taken from the parser, so a change there has to be repeated here.
std::string HelpText()
{
    return R"(Usage: vibsim [OPTIONS]
Plays the vibration measuring instrument: sends readings as packets
"X123Y234," (three digits each) over a serial line. The readings lie
between 100 and 300, the recorder's start scaling of its value axis.

Where the packets go (default: a new pseudo-terminal, raw 115200 8N1):
  --link PATH         also reach the pseudo-terminal as PATH (a symlink,
                      removed on exit)
  --port-name NAME    link it as /dev/NAME when /dev is writable, else as
                      RUNTIME/ostrel/NAME, where the recorder looks too:
                      RUNTIME is $XDG_RUNTIME_DIR when that is a private
                      folder of yours, else ${TMPDIR:-/tmp}/runtime-$USER
  --device PATH       write to an existing serial port, FIFO or file instead
                      (a FIFO: waits for a reader, stops when it leaves)
When ready, prints "ready <path>" (the pseudo-terminal or device).

Readings and pacing:
  --seed N            make the readings (and faults) reproducible
                      (default: random, printed on stderr)
  --rate N|max        packets per second, at most the line rate (1280 at
                      115200 baud; default 50); paced on the monotonic clock
  --baud N            the line's rate that bounds --rate (default 115200;
                      256000 carries 2844 packets/s); a pseudo-terminal
                      itself runs as fast as it is written
  --count N           stop after N packets have been sent
  --duration SECONDS  stop after this time

Faults:
  --malformed P       make a fraction P of packets malformed: a letter in a
                      field, an empty field, no stop marker, lower-case marker
  --noise P           before a packet, with probability P, 1-8 garbage bytes
                      (may hold NULs and commas, never "X")
  --split             write each packet in pieces, with short pauses between
  --burst N           write N packets at once, then pause (same mean rate)
  --hangup-after N    after N packets write half a packet and hang up, like
                      a cable pulled mid-packet

Output:
  --log FILE          write "X Y" of each well-formed packet sent, a line each,
                      as it is sent
  --help              show this text

While nobody reads the pseudo-terminal, packets wait in the kernel's buffer
(some 20 KB); once it is full, whole packets are dropped and not counted as
sent, until the reader catches up. The next reader gets what is buffered.
The port can be closed and opened again as often as wanted.
On exit (count, duration, hang-up, SIGINT/SIGTERM) prints
"sent N packets (W well-formed, M malformed), B bytes".
)";
}

// Puts "COM7" at /dev/COM7 when /dev is writable, else at /run/user/1000/ostrel/COM7 for the
// runtime folder /run/user/1000. With neither place available the result is empty, which callers
// must check for. The name is not checked here; the --port-name handler does that.
std::string PortLinkPath(std::string_view portName, DevWritable devWritable, const std::string& runtimeFolder)
{
    if (devWritable == DevWritable::Yes)
        return "/dev/" + std::string(portName);
    if (runtimeFolder.empty())
        return {};
    return runtimeFolder + "/ostrel/" + std::string(portName);
}

}
