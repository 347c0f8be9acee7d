/*
 * Carries the parsed command line from ParseOptions to the code that runs a command. One flat
 * struct serves all commands, and an optional field left empty tells that its option was not
 * given.
 */
#pragma once

#include "vibtool/Commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The command line of ostrel-vibtool.
namespace ostrel::vibtool {

enum class Command {
    Export,
    Summary,
    Trend,
    Check,
    Watch,
    Help,
};

struct Options {
    Command command { Command::Help };
    std::vector<std::string> inputs;
    std::optional<std::string> output;
    // Days since 1970-01-01, as ParseDate returns them.
    std::optional<std::int64_t> date;
    std::optional<char> separator;
    Period per { Period::Hour };
    // The last --limit given; limits below holds all of them in order.
    std::optional<double> limit;
    TableFormat format { TableFormat::Csv };
    // trend
    std::vector<double> limits;
    int width { 1600 };
    int height { 600 };
    bool drawX { true };
    // watch
    std::optional<double> alarm;
    std::optional<double> warning;
    std::int64_t forSeconds { 0 };
    std::int64_t holdOffSeconds { 300 };
    std::optional<std::string> exec;
    std::optional<std::string> events;
    bool notify { true };
    // ParseOptions keeps this between 1 and 10000.
    int pollMilliseconds { 100 };
    bool quiet { false };
};

// The options, or a message telling what is wrong with them.
std::variant<Options, std::string> ParseOptions(std::vector<std::string> const& arguments);

// A number as typed: "2.5" or "2,5".
std::optional<double> ParseNumber(std::string_view text);

extern const char* const kUsage;

}
