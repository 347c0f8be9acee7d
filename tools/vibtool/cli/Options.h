#pragma once

#include "vibtool/commands/Options.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The command line of ostrel-vibtool. Each subcommand takes its own
// options: one it does not take is refused, with its usage.
namespace ostrel::vibtool {

// What is wrong with a command line, and the usage to show with it.
struct WrongOptions {
    std::string message;
    std::string usage;
};

std::variant<Options, WrongOptions> ParseOptions(std::vector<std::string> const& arguments);

// The usage of the whole program (nothing), or of a subcommand: its usage
// line, what it does and the options it takes.
std::string UsageOf(std::optional<Command> command);

// A number as typed: "2.5" or "2,5".
std::optional<double> ParseNumber(std::string_view text);

extern const char* const kUsage;

}
