#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::vibsim {

// 115200 baud, 8N1: ten bit times a byte, nine bytes a packet.
constexpr int kDefaultBaud = 115200;
constexpr std::size_t kPacketSize = 9;
// The most packets a second a line at this many baud carries.
constexpr double LineRate(int baud)
{
    return baud / 10.0 / static_cast<double>(kPacketSize);
}
constexpr double kLineBytesPerSecond = kDefaultBaud / 10.0;
constexpr double kLineRate = LineRate(kDefaultBaud); // 1280 packets/s

enum class SplitWrites {
    No,
    Yes,
};

struct Options {
    double rate { 50.0 }; // packets per second
    int baud { kDefaultBaud }; // the line's rate, which bounds the packet rate
    std::optional<std::uint64_t> count;
    std::optional<double> durationSeconds;
    std::optional<std::uint64_t> seed;

    double malformedFraction { 0.0 };
    double noiseProbability { 0.0 };
    SplitWrites split { SplitWrites::No };
    std::uint64_t burst { 1 }; // packets in one write
    std::optional<std::uint64_t> hangUpAfter;

    std::string linkPath;   // --link, or chosen by --port-name
    std::string portName;   // --port-name
    std::string devicePath; // --device: instead of a pseudo-terminal
    std::string logPath;

    bool showHelp { false };
};

struct ParsedOptions {
    std::optional<Options> options; // empty on error
    std::string error;
};

// Reads the command line without the program name.
ParsedOptions ParseOptions(std::span<const char* const> arguments);

std::string HelpText();

enum class DevWritable {
    No,
    Yes,
};

// Where --port-name NAME puts its link: /dev/NAME when /dev can be written,
// else "<runtime folder>/ostrel/NAME", the per-user runtime folder in which
// the recorder looks up port names. Empty when there is neither.
std::string PortLinkPath(std::string_view portName, DevWritable, const std::string& runtimeFolder);

}
