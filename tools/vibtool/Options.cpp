/*
 * Turns the words of the command line into an Options value, or into a message saying what is
 * wrong with them. ParseOptions takes the first word as the command, then goes through the rest
 * once, filling one Options as it goes and stopping at the first fault it meets. Typed numbers go
 * through ParseNumber, and sizes and durations through ParseSeconds on top of it. What depends on
 * the command, such as whether a file must be named, is checked after the loop, so options and
 * files may come in any order after the command.
 */
#include "vibtool/Options.h"

#include <charconv>
#include <cmath>
#include <map>

namespace ostrel::vibtool {

// The defaults told here are set elsewhere: the watch level of 900 in ParseOptions, the hour, the
// picture size and the 300 seconds in the initialisers of Options. A change there has to be made
// here too.
const char* const kUsage = R"(Usage: ostrel-vibtool COMMAND [OPTIONS] FILE|FOLDER...

Works on the measurement files (.vib) of Ostrel Vibrations. A folder stands
for its .vib files, ordered by the dates and times of their readings.

Commands:
  export   CSV with date, time, number, X and Y of every reading
  summary  count, highest Y, lowest X and means per hour, minute or day
  trend    a picture (PNG, SVG or PDF) of the readings across days
  check    lines that are not readings, gaps and repeats in the running
           number, times going back, lines without CR LF
  watch    follows the recorder's journal and raises alarms

Options:
  -o, --output FILE     write there instead of standard output (trend: the
                        picture, its type from .png, .svg or .pdf)
  --date YYYY-MM-DD     the date of each file's first reading (otherwise
                        from the file's name or modification time)
  --separator C         the CSV separator (default: ";" where the decimal
                        sign is a comma, else ","); also "tab"
  --per minute|hour|day summary: the period of a row (default hour)
  --limit N             summary: seconds with Y above N; trend: a limit
                        line (may be given more than once)
  --format csv|table    summary: CSV (default) or an aligned table
  --size WxH            trend: picture size in pixels (default 1600x600)
  --no-x                trend: draw the Y readings only
  --alarm N             watch: level for Y (default 900 when no --warning)
  --warning N           watch: a lower level, told as a warning
  --for S               watch: seconds Y must stay above (default 0)
  --hold-off S          watch: no alarm told again for S seconds after an
                        event of the same level (default 300)
  --exec COMMAND        watch: run COMMAND (by /bin/sh) when an event
                        starts and ends; OSTREL_EVENT, OSTREL_LEVEL_NAME,
                        OSTREL_LEVEL, OSTREL_START, OSTREL_END, OSTREL_PEAK
                        tell about it
  --events FILE         watch: append event lines there (default: standard
                        output)
  --no-notify           watch: no desktop notification
  -q, --quiet           no progress on the terminal
  -h, --help            this text

watch follows ./ostrel-vibrations.journal unless a file is named.
Exit status: 0 all well; 1 check found problems, or lines were not
readings; 2 a file could not be read or written, or a wrong option.
)";

// A comma counts as a decimal sign, not as a thousands separator: "1,234" gives 1.234. With
// "1,234.5" the copy becomes "1.234.5", from_chars stops at the second point and the text is
// refused.
std::optional<double> ParseNumber(std::string_view text)
{
    std::string copy(text);
    for (char& c : copy)
        if (c == ',')
            c = '.';
    double value = 0.0;
    auto const result = std::from_chars(copy.data(), copy.data() + copy.size(), value);
    // The whole text has to be used up, so "12mm" fails by its end pointer. from_chars also reads
    // "inf" and "nan", which isfinite keeps out.
    if (result.ec != std::errc() || result.ptr != copy.data() + copy.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

namespace {

// Rounds to the nearest whole number, halves upwards: "2,5" gives 3. The upper bound keeps the
// rounding well within 64 bits. Picture sizes and the milliseconds of --poll-ms are read by it as
// well.
std::optional<std::int64_t> ParseSeconds(std::string_view text)
{
    auto const value = ParseNumber(text);
    if (!value || *value < 0 || *value > 1e9)
        return std::nullopt;
    return static_cast<std::int64_t>(std::llround(*value));
}

}

std::variant<Options, std::string> ParseOptions(std::vector<std::string> const& arguments)
{
    Options options;
    if (arguments.empty())
        return std::string("no command given");
    static const std::map<std::string, Command> commands {
        { "export", Command::Export },
        { "summary", Command::Summary },
        { "trend", Command::Trend },
        { "check", Command::Check },
        { "watch", Command::Watch },
        { "help", Command::Help },
        { "-h", Command::Help },
        { "--help", Command::Help },
    };
    // The command has to be the first word; an option put before it is reported as an unknown
    // command.
    auto const command = commands.find(arguments[0]);
    if (command == commands.end())
        return "unknown command '" + arguments[0] + "'";
    options.command = command->second;

    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> inlineValue;
        // Cut at the first "=", so the value may hold more of them: "--exec=A=1 run" gives the
        // name "--exec" and the value "A=1 run". One-dash options are not cut.
        if (name.starts_with("--") && name.find('=') != std::string::npos) {
            inlineValue = name.substr(name.find('=') + 1);
            name = name.substr(0, name.find('='));
        }
        // May be called once for each option, since taking the following argument moves i past it.
        // That argument is taken whatever it looks like, which lets "--limit -5" work and makes
        // "-o -q" write to a file called "-q".
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };
        auto bad = [&](std::string const& what) { return name + ": " + what; };

        if (name == "-h" || name == "--help") {
            // Reading goes on after this, so a fault in a later option is still told instead of
            // the help.
            options.command = Command::Help;
        } else if (name == "-q" || name == "--quiet") {
            options.quiet = true;
        } else if (name == "--no-x") {
            options.drawX = false;
        } else if (name == "--no-notify") {
            options.notify = false;
        } else if (name == "-o" || name == "--output" || name == "--exec" || name == "--events" || name == "--date" || name == "--separator"
            || name == "--per" || name == "--limit" || name == "--format" || name == "--size" || name == "--alarm" || name == "--warning"
            || name == "--for" || name == "--hold-off" || name == "--poll-ms") {
            auto const text = value();
            // "--output=" passes this test, with an empty text as its value.
            if (!text)
                return bad("needs a value");
            if (name == "-o" || name == "--output") {
                options.output = *text;
            } else if (name == "--exec") {
                options.exec = *text;
            } else if (name == "--events") {
                options.events = *text;
            } else if (name == "--date") {
                options.date = ParseDate(*text);
                if (!options.date)
                    return bad("not a date of the form 2026-12-31: '" + *text + "'");
            } else if (name == "--separator") {
                // Inside the shell's quotes a tab is often typed as a backslash and a t, so those
                // two characters are taken too. The double quote and the line breaks are refused
                // because CSV uses them for quoting and for ending rows. One character means one
                // byte here.
                if (*text == "tab" || *text == "\\t")
                    options.separator = '\t';
                else if (text->size() == 1 && *text != "\"" && *text != "\r" && *text != "\n")
                    options.separator = (*text)[0];
                else
                    return bad("one character, or \"tab\"");
            } else if (name == "--per") {
                if (*text == "minute")
                    options.per = Period::Minute;
                else if (*text == "hour")
                    options.per = Period::Hour;
                else if (*text == "day")
                    options.per = Period::Day;
                else
                    return bad("minute, hour or day");
            } else if (name == "--format") {
                if (*text == "csv")
                    options.format = TableFormat::Csv;
                else if (*text == "table")
                    options.format = TableFormat::Aligned;
                else
                    return bad("csv or table");
            } else if (name == "--size") {
                auto const x = text->find('x');
                // A missing "x" is tested before each cut: npos + 1 is 0, so the height would
                // otherwise be read from the whole text. "800x600x2" fails because "600x2" is not
                // a number.
                auto const width = x == std::string::npos ? std::nullopt : ParseSeconds(text->substr(0, x));
                auto const height = x == std::string::npos ? std::nullopt : ParseSeconds(text->substr(x + 1));
                if (!width || !height || *width < 200 || *height < 150 || *width > 20000 || *height > 20000)
                    return bad("WIDTHxHEIGHT, from 200x150 to 20000x20000");
                options.width = static_cast<int>(*width);
                options.height = static_cast<int>(*height);
            } else if (name == "--for" || name == "--hold-off" || name == "--poll-ms") {
                auto const seconds = ParseSeconds(*text);
                if (!seconds)
                    return bad("a number of seconds: '" + *text + "'");
                if (name == "--for")
                    options.forSeconds = *seconds;
                else if (name == "--hold-off")
                    options.holdOffSeconds = *seconds;
                else
                    options.pollMilliseconds = static_cast<int>(std::clamp<std::int64_t>(*seconds, 1, 10000));
            } else {
                auto const number = ParseNumber(*text);
                if (!number)
                    return bad("not a number: '" + *text + "'");
                if (name == "--limit") {
                    // Both are kept, as summary counts against one limit while trend draws several
                    // lines: after "--limit 5 --limit 8" limit is 8 and limits holds 5 and 8.
                    options.limit = *number;
                    options.limits.push_back(*number);
                } else if (name == "--alarm") {
                    options.alarm = *number;
                } else {
                    options.warning = *number;
                }
            }
        } else if (name.size() > 1 && name[0] == '-') {
            // A lone "-" is too short for this branch and is taken as an input, while "--" is
            // refused as an option.
            return "unknown option '" + name + "'";
        } else {
            options.inputs.push_back(arguments[i]);
        }
    }

    switch (options.command) {
    case Command::Help:
        break;
    case Command::Watch:
        if (options.inputs.size() > 1)
            return std::string("watch follows one file");
        // With --warning alone the alarm level stays empty; 900 is filled in when neither level is
        // given.
        if (!options.alarm && !options.warning)
            options.alarm = 900;
        break;
    case Command::Trend:
        if (!options.output)
            return std::string("trend needs -o PICTURE (.png, .svg or .pdf)");
        // A picture needs readings as well, so trend goes on to the test for inputs.
        [[fallthrough]];
    default:
        if (options.inputs.empty())
            return std::string("no file or folder given");
    }
    return options;
}

}
