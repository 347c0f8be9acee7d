#pragma once

#include "vibtool/commands/PublishFormat.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the command line asks of a subcommand.
namespace ostrel::vibtool {

// summary: the period of a row.
enum class Period {
    Minute,
    Hour,
    Day,
};

enum class TableFormat {
    Csv,
    // Columns aligned with blanks, for reading on a terminal.
    Aligned,
};

enum class Command {
    Export,
    Summary,
    Trend,
    Check,
    Watch,
    Publish,
    Help,
};

struct Options {
    Command command { Command::Help };
    // Help: the subcommand whose help is asked for; nothing for the whole
    // program's.
    std::optional<Command> helpOn;
    std::vector<std::string> inputs;
    std::optional<std::string> output;
    std::optional<std::int64_t> date;
    std::optional<char> separator;
    Period per { Period::Hour };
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
    int pollMilliseconds { 100 };
    bool quiet { false };
    // publish
    std::optional<std::string> broker;
    std::optional<std::string> site;
    std::optional<std::string> instrument;
    std::optional<std::string> topicPrefix;
    PayloadFormat payload { PayloadFormat::Line };
    std::optional<std::string> username;
    std::optional<std::string> passwordFile;
    std::optional<std::string> cafile;
    std::optional<std::string> cert;
    std::optional<std::string> key;
    std::optional<std::string> folder;
    std::optional<std::string> config;
};

}
