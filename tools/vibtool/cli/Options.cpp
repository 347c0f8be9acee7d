/*
 * Turns the command line into an Options value, or into a message with the usage text that fits
 * it. The first argument picks the subcommand; the rest are matched against one table of rules,
 * whose setters check a value and store it. For publish, a configuration file goes through the
 * same setters first, so that the command line can override it. A last step fills in a default and
 * checks what the subcommand needs as a whole. The table also decides which options the usage of a
 * single subcommand shows.
 */
#include "vibtool/cli/Options.h"

#include "vibtool/commands/PublishConfig.h"
#include "vibtool/dating/Moments.h"
#include "vibtool/io/ReadFile.h"

#include "core/base/Posix.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>

namespace ostrel::vibtool {

// UsageLinesOf cuts the help of single options out of this text, so its layout matters: an option
// starts after exactly two spaces, and its further lines are indented by three or more. An option
// spelled differently here than in OptionRules drops out of its subcommand's usage.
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
  publish  sends every reading to an MQTT broker, following the
           recorder's journal or the files named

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
  --format csv|table|line|json
                        summary: CSV (default) or an aligned table;
                        publish: InfluxDB line protocol (default) or JSON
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
  --broker URL          publish: mqtt://HOST[:PORT] (1883) or
                        mqtts://HOST[:PORT] (TLS, 8883)
  --site S              publish: the site in topics and tags (default:
                        the host name)
  --instrument I        publish: the instrument in topics and tags
                        (default: ostrel-vibrations, the journal's name)
  --topic-prefix P      publish: the topics' first level (default ostrel)
  --username U          publish: the user name at the broker
  --password-file F     publish: the password, the file's first line
                        (else $OSTREL_PUBLISH_PASSWORD)
  --cafile F            publish: the CA that signed the broker's certificate
  --cert F              publish: a client certificate (with --key)
  --key F               publish: the client certificate's key
  --folder D            publish: the recorder's folder (default: the
                        working folder)
  --config F            publish: "key = value" lines of these options
  -q, --quiet           no progress on the terminal
  -h, --help            this text

watch follows ./ostrel-vibrations.journal unless a file is named.
publish follows the journal until stopped unless files are named; with
files it ends once the broker has acknowledged every reading.
Exit status: 0 all well; 1 check found problems, or lines were not
readings; 2 a file could not be read or written, or a wrong option.
)";

// The whole text must be one finite number, with a point or a comma as the decimal sign: "0,5"
// gives 0.5, while "", "12x" and "inf" give nothing. A comma is not a thousands separator, so
// "1,234" is 1.234.
std::optional<double> ParseNumber(std::string_view text)
{
    std::string copy(text);
    for (char& c : copy)
        if (c == ',')
            c = '.';
    double value = 0.0;
    auto const result = std::from_chars(copy.data(), copy.data() + copy.size(), value);
    if (result.ec != std::errc() || result.ptr != copy.data() + copy.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

namespace {

// Rounds to the nearest whole number, so "2.5" gives 3. The upper bound keeps llround within its
// range. SetSize and --poll-ms use it too, for pixels and milliseconds.
std::optional<std::int64_t> ParseSeconds(std::string_view text)
{
    auto const value = ParseNumber(text);
    if (!value || *value < 0 || *value > 1e9)
        return std::nullopt;
    return static_cast<std::int64_t>(std::llround(*value));
}

// The subcommands an option goes with.
enum Takers : unsigned {
    // One bit for each subcommand, so that a rule can name several with | and a lookup tests for
    // one with &.
    kExport = 1u << 0,
    kSummary = 1u << 1,
    kTrend = 1u << 2,
    kCheck = 1u << 3,
    kWatch = 1u << 4,
    kPublish = 1u << 5,
    // A new subcommand needs its bit here as well, or options meant for all, such as --quiet,
    // would be refused for it.
    kAll = kExport | kSummary | kTrend | kCheck | kWatch | kPublish,
};

// Help has no bit of its own and falls through to kAll. The switch has no default, which lets a
// compiler warn when a new Command is left out.
unsigned TakerOf(Command command)
{
    switch (command) {
    case Command::Export:
        return kExport;
    case Command::Summary:
        return kSummary;
    case Command::Trend:
        return kTrend;
    case Command::Check:
        return kCheck;
    case Command::Watch:
        return kWatch;
    case Command::Publish:
        return kPublish;
    case Command::Help:
        break;
    }
    return kAll;
}

// Feeds the head of a subcommand's usage; the name also appears in the message about an option the
// subcommand does not take.
struct Subcommand {
    Command command;
    char const* name;
    // What follows the name on its usage line.
    char const* arguments;
    char const* what;
};

// In the order of the program's usage.
constexpr Subcommand kSubcommands[] = {
    { Command::Export, "export", "[OPTIONS] FILE|FOLDER...", "CSV with date, time, number, X and Y of every reading" },
    { Command::Summary, "summary", "[OPTIONS] FILE|FOLDER...", "Count, highest Y, lowest X and means per hour, minute or day" },
    { Command::Trend, "trend", "-o PICTURE [OPTIONS] FILE|FOLDER...", "A picture (PNG, SVG or PDF) of the readings across days" },
    { Command::Check, "check", "[OPTIONS] FILE|FOLDER...",
        "Lines that are not readings, gaps and repeats in the running number, times going back, lines without CR LF" },
    { Command::Watch, "watch", "[OPTIONS] [JOURNAL]", "Follows the recorder's journal in the working folder, or the file named, and raises alarms" },
    { Command::Publish, "publish", "--broker URL [OPTIONS] [FILE...]",
        "Sends every reading to an MQTT broker: the recorder's journal in the working folder (or --folder) until stopped, or the files "
        "named until the broker has acknowledged them all" },
};

// The result of the search is dereferenced unchecked, so the command must be in the table. Help is
// not, and the callers deal with it before they come here.
Subcommand const& SubcommandOf(Command command)
{
    return *std::find_if(std::begin(kSubcommands), std::end(kSubcommands), [&](auto const& s) { return s.command == command; });
}

// Takes an option's value into the options; what is wrong with it, if anything.
using Setter = std::function<std::optional<std::string>(Options& options, std::string const& value)>;

// Two rules may share a name if their takers differ, as --format does. The first name is the one
// looked up in the usage text, so it must be the one that starts the option's line there.
struct OptionRule {
    std::vector<std::string> names;
    unsigned takers { kAll };
    bool takesValue { false };
    // Returns nothing when the value was taken, else the words that follow the option's name in
    // the error message. A switch is called with an empty text from the command line.
    Setter set;
};

std::optional<std::string> SetSeparator(Options& options, std::string const& text)
{
    // Accepts the word or the two characters backslash and t, since a real tab is awkward to type
    // in a shell.
    if (text == "tab" || text == "\\t")
        options.separator = '\t';
    else if (text.size() == 1 && text != "\"" && text != "\r" && text != "\n")
        options.separator = text[0];
    else
        return "one character, or \"tab\"";
    return std::nullopt;
}

std::optional<std::string> SetSize(Options& options, std::string const& text)
{
    auto const x = text.find('x');
    // "1600x600" splits into 1600 and 600. Without an x both stay empty and the check below
    // refuses the text, as it does when either side is not a number.
    auto const width = x == std::string::npos ? std::nullopt : ParseSeconds(text.substr(0, x));
    auto const height = x == std::string::npos ? std::nullopt : ParseSeconds(text.substr(x + 1));
    if (!width || !height || *width < 200 || *height < 150 || *width > 20000 || *height > 20000)
        return "WIDTHxHEIGHT, from 200x150 to 20000x20000";
    options.width = static_cast<int>(*width);
    options.height = static_cast<int>(*height);
    return std::nullopt;
}

// A setter of a value that parse reads, with what is wrong when it cannot.
template<typename T>
Setter Parsed(std::optional<T> (*parse)(std::string_view), std::string wrong, std::function<void(Options&, T)> set)
{
    // The setter outlives this call inside the static rule table, so it owns its message and
    // function instead of referring to the parameters.
    return [parse, wrong = std::move(wrong), set = std::move(set)](Options& options, std::string const& text) -> std::optional<std::string> {
        auto const value = parse(text);
        if (!value)
            return wrong + ": '" + text + "'";
        set(options, *value);
        return std::nullopt;
    };
}

// A setter of a number of seconds.
Setter Seconds(std::function<void(Options&, std::int64_t)> set)
{
    return Parsed<std::int64_t>(ParseSeconds, "a number of seconds", std::move(set));
}

// A setter of a number.
Setter Number(std::function<void(Options&, double)> set)
{
    return Parsed<double>(ParseNumber, "not a number", std::move(set));
}

// A setter of one of a few words.
template<typename T>
Setter OneOf(std::map<std::string, T> words, std::string wrong, T Options::*field)
{
    // Captures copies, as the setter is kept in the rule table long after the arguments are gone.
    // Words must match exactly, capitals included.
    return [=](Options& options, std::string const& text) -> std::optional<std::string> {
        auto const word = words.find(text);
        if (word == words.end())
            return wrong;
        options.*field = word->second;
        return std::nullopt;
    };
}

// A setter of a switch.
Setter Switch(std::function<void(Options&)> set)
{
    // The text is ignored: being called is what sets the switch.
    return [set = std::move(set)](Options& options, std::string const&) -> std::optional<std::string> {
        set(options);
        return std::nullopt;
    };
}

// A setter of a text kept as given.
Setter Text(std::optional<std::string> Options::*field)
{
    // Nothing is checked here; an empty text is stored too and counts as given, which differs from
    // an option left out.
    return [field](Options& options, std::string const& value) -> std::optional<std::string> {
        options.*field = value;
        return std::nullopt;
    };
}

// A setter of a topic level (site, instrument).
Setter Level(std::optional<std::string> Options::*field)
{
    return [field](Options& options, std::string const& value) -> std::optional<std::string> {
        // The check returns the fault, not success: a value in the condition means the level was
        // refused.
        if (auto const wrong = CheckTopicLevel(value))
            return *wrong;
        options.*field = value;
        return std::nullopt;
    };
}

// Every option, with the subcommands that take it.
std::vector<OptionRule> const& OptionRules()
{
    // Built on first use and kept for the program's life, because FindOption hands out pointers
    // into it. The order matters twice: subcommand usages list options in it, and FindOption falls
    // back on the first rule of a name.
    static std::vector<OptionRule> const rules {
        { { "-q", "--quiet" }, kAll, false, Switch([](Options& o) { o.quiet = true; }) },
        { { "-o", "--output" }, kExport | kSummary | kTrend, true,
            [](Options& o, std::string const& v) -> std::optional<std::string> {
                o.output = v;
                return std::nullopt;
            } },
        { { "--date" }, kExport | kSummary | kTrend | kCheck, true,
            [](Options& o, std::string const& v) -> std::optional<std::string> {
                // A failed parse also clears an earlier date, which does no harm because the error
                // ends the parsing.
                o.date = ParseDate(v);
                if (!o.date)
                    return "not a date of the form 2026-12-31: '" + v + "'";
                return std::nullopt;
            } },
        { { "--separator" }, kExport | kSummary, true, SetSeparator },
        { { "--per" }, kSummary, true,
            OneOf<Period>({ { "minute", Period::Minute }, { "hour", Period::Hour }, { "day", Period::Day } }, "minute, hour or day", &Options::per) },
        { { "--limit" }, kSummary | kTrend, true, Number([](Options& o, double n) {
             // "--limit 800 --limit 900" leaves limit at 900, the last one, and limits at 800 and
             // 900 in the order given.
             o.limit = n;
             o.limits.push_back(n);
         }) },
        { { "--format" }, kSummary, true,
            OneOf<TableFormat>({ { "csv", TableFormat::Csv }, { "table", TableFormat::Aligned } }, "csv or table", &Options::format) },
        { { "--size" }, kTrend, true, SetSize },
        { { "--no-x" }, kTrend, false, Switch([](Options& o) { o.drawX = false; }) },
        { { "--alarm" }, kWatch, true, Number([](Options& o, double n) { o.alarm = n; }) },
        { { "--warning" }, kWatch, true, Number([](Options& o, double n) { o.warning = n; }) },
        { { "--for" }, kWatch, true, Seconds([](Options& o, std::int64_t s) { o.forSeconds = s; }) },
        { { "--hold-off" }, kWatch, true, Seconds([](Options& o, std::int64_t s) { o.holdOffSeconds = s; }) },
        { { "--exec" }, kWatch, true,
            [](Options& o, std::string const& v) -> std::optional<std::string> {
                o.exec = v;
                return std::nullopt;
            } },
        { { "--events" }, kWatch, true,
            [](Options& o, std::string const& v) -> std::optional<std::string> {
                o.events = v;
                return std::nullopt;
            } },
        { { "--no-notify" }, kWatch, false, Switch([](Options& o) { o.notify = false; }) },
        { { "--broker" }, kPublish, true,
            [](Options& o, std::string const& v) -> std::optional<std::string> {
                // Parsed only to refuse a malformed address early; the text itself is what gets
                // stored.
                if (!ParseBrokerAddress(v))
                    return "mqtt://HOST[:PORT] or mqtts://HOST[:PORT]: '" + v + "'";
                o.broker = v;
                return std::nullopt;
            } },
        { { "--site" }, kPublish, true, Level(&Options::site) },
        { { "--instrument" }, kPublish, true, Level(&Options::instrument) },
        { { "--topic-prefix" }, kPublish, true,
            [](Options& o, std::string const& v) -> std::optional<std::string> {
                // '+' and '#' are wildcards in MQTT and may not stand in a topic that is published
                // to. Several levels are fine: "plant/hall" passes, "/plant" and "plant//hall" do
                // not.
                if (v.empty() || v.front() == '/' || v.back() == '/' || v.find_first_of("+#") != std::string::npos
                    || v.find("//") != std::string::npos)
                    return "topic levels without '+', '#' or empty levels: '" + v + "'";
                o.topicPrefix = v;
                return std::nullopt;
            } },
        { { "--format" }, kPublish, true,
            OneOf<PayloadFormat>({ { "line", PayloadFormat::Line }, { "json", PayloadFormat::Json } }, "line or json", &Options::payload) },
        { { "--username" }, kPublish, true, Text(&Options::username) },
        { { "--password-file" }, kPublish, true, Text(&Options::passwordFile) },
        { { "--cafile" }, kPublish, true, Text(&Options::cafile) },
        { { "--cert" }, kPublish, true, Text(&Options::cert) },
        { { "--key" }, kPublish, true, Text(&Options::key) },
        { { "--folder" }, kPublish, true, Text(&Options::folder) },
        { { "--config" }, kPublish, true, Text(&Options::config) },
        // Not in the usage: how often watch looks at the file, for tests.
        { { "--poll-ms" }, kWatch, true,
            Seconds([](Options& o, std::int64_t s) { o.pollMilliseconds = static_cast<int>(std::clamp<std::int64_t>(s, 1, 10000)); }) },
    };
    return rules;
}

// The rule of an option for a subcommand: the one that subcommand takes,
// else the first of that name.
OptionRule const* FindOption(std::string const& name, Command command)
{
    OptionRule const* first = nullptr;
    for (auto const& rule : OptionRules()) {
        if (std::find(rule.names.begin(), rule.names.end(), name) == rule.names.end())
            continue;
        // For --format, summary gets the csv and table rule and publish the line and json rule,
        // though both have the same name.
        if (rule.takers & TakerOf(command))
            return &rule;
        // Kept so that the caller can tell an option of another subcommand from an unknown one:
        // "export --format csv" finds summary's rule and is told that export does not take it.
        if (!first)
            first = &rule;
    }
    return first;
}

// publish --config F: the file's settings, before the command line's.
std::optional<std::string> ApplyConfig(std::vector<std::string> const& arguments, Options& options)
{
    // Looks for the path ahead of the real parsing, as the file's values must be set before those
    // of the command line overwrite them. With several --config options the last one counts, and
    // only that file is read.
    std::optional<std::string> path;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--config" && i + 1 < arguments.size())
            path = arguments[i + 1];
        else if (arguments[i].starts_with("--config="))
            path = arguments[i].substr(9);
    }
    if (!path)
        return std::nullopt;
    // The limit passed is 1 MiB, 1,048,576 bytes.
    auto const text = ReadStart(*path, 1u << 20, ReadUntil::Limit);
    if (!text)
        return "--config: cannot read " + *path + ": " + base::posix::SystemMessage(text.GetError().number);
    auto const parsed = ParseConfig(*text);
    // Faults are reported as path, line and message, in the form "F:12: ...", the same as for the
    // settings below.
    if (auto const* fault = std::get_if<ConfigFault>(&parsed))
        return *path + ":" + std::to_string(fault->line) + ": " + fault->message;
    for (auto const& setting : std::get<std::vector<ConfigSetting>>(parsed)) {
        // A key is the long option's name without its dashes, so "broker = ..." runs the setter of
        // --broker with the same checks. Settings are applied in file order, and a repeated key
        // overwrites the earlier value.
        OptionRule const* rule = FindOption("--" + setting.key, Command::Publish);
        if (!rule)
            return *path + ":" + std::to_string(setting.line) + ": unknown key '" + setting.key + "'";
        if (auto const wrong = rule->set(options, setting.value))
            return *path + ":" + std::to_string(setting.line) + ": " + setting.key + ": " + *wrong;
    }
    return std::nullopt;
}

// The lines of the program's usage that tell of an option, by its name as
// it starts them ("  -o, --output FILE ..." and the lines after it).
std::string UsageLinesOf(std::string const& name)
{
    std::string_view const usage(kUsage);
    // The line break and two spaces tie the match to the start of an option's line, so a mention
    // within another option's description is not found.
    std::string const begins = "\n  " + name;
    std::size_t start = usage.find(begins);
    // "--for" is not "--format".
    while (start != std::string_view::npos && usage[start + begins.size()] != ' ' && usage[start + begins.size()] != ',')
        start = usage.find(begins, start + 1);
    // An option missing from the text, such as --poll-ms, adds nothing to the usage and so stays
    // unlisted.
    if (start == std::string_view::npos)
        return {};
    std::size_t end = start + 1;
    while (true) {
        // Goes on from one line end to the next while the following line starts with three spaces.
        // The next option has only two before its dash and stops the loop, as does the empty line
        // after the list.
        end = usage.find('\n', end);
        if (end == std::string_view::npos || !usage.substr(end + 1).starts_with("   "))
            break;
        ++end;
    }
    // Leaves out the line break before the option but keeps the one after it: with start 10 and
    // end 50, the 40 characters from 11 to 50 are returned. The pieces can so be joined as they
    // are.
    return std::string(usage.substr(start + 1, end - start));
}

// What is after the subcommand's name: its options and inputs, in order.
std::optional<std::string> ParseArguments(std::vector<std::string> const& arguments, Options& options)
{
    Subcommand const& sub = SubcommandOf(options.command);
    // Must run before the loop below, or the file would override the command line.
    if (options.command == Command::Publish)
        if (auto wrong = ApplyConfig(arguments, options))
            return wrong;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> inlineValue;
        // Splits at the first '=', so "--exec=A=1 run" gives the value "A=1 run". Short options
        // are not split, and "-o=x" is looked up whole.
        if (name.starts_with("--") && name.find('=') != std::string::npos) {
            inlineValue = name.substr(name.find('=') + 1);
            name = name.substr(0, name.find('='));
        }
        // Ends the parsing at once, so nothing after it is checked, but a fault before it is still
        // reported. The subcommand is saved in helpOn before Help replaces it.
        if (name == "-h" || name == "--help") {
            options.helpOn = options.command;
            options.command = Command::Help;
            return std::nullopt;
        }
        // A lone "-" and an empty text count as inputs, as does whatever does not start with a
        // dash. Options and inputs may be mixed.
        if (name.size() <= 1 || name[0] != '-') {
            options.inputs.push_back(arguments[i]);
            continue;
        }
        OptionRule const* rule = FindOption(name, options.command);
        if (!rule)
            return "unknown option '" + name + "'";
        if (!(rule->takers & TakerOf(options.command)))
            return std::string(sub.name) + " does not take the option '" + name + "'";
        std::string value;
        if (rule->takesValue) {
            // The next argument is taken as the value even if it starts with a dash, so "--alarm
            // -5" sets -5. Only the end of the arguments makes a value missing, and "--site=" does
            // give one, an empty text.
            if (!inlineValue && i + 1 >= arguments.size())
                return name + ": needs a value";
            // The step of i keeps the value from being read again as an input or option.
            value = inlineValue ? *inlineValue : arguments[++i];
        }
        if (auto const wrong = rule->set(options, value))
            return name + ": " + *wrong;
    }
    return std::nullopt;
}

// What a subcommand needs beyond its options.
std::optional<std::string> Complete(Options& options)
{
    // Runs after all arguments are read, because what is needed may stand anywhere among them or,
    // for publish, in the configuration file.
    switch (options.command) {
    case Command::Help:
        break;
    case Command::Watch:
        if (options.inputs.size() > 1)
            return std::string("watch follows one file");
        // The default applies only when neither level was given; with --warning alone there is no
        // alarm level.
        if (!options.alarm && !options.warning)
            options.alarm = 900;
        break;
    case Command::Publish:
        if (!options.broker)
            return std::string("publish needs --broker mqtt://HOST[:PORT] (or broker = ... in --config)");
        // Unequal when just one of the two was given; both or none pass.
        if (options.cert.has_value() != options.key.has_value())
            return std::string("--cert and --key go together");
        break;
    case Command::Trend:
        if (!options.output)
            return std::string("trend needs -o PICTURE (.png, .svg or .pdf)");
        // A trend also needs inputs, so it shares the check with export, summary and check.
        [[fallthrough]];
    default:
        if (options.inputs.empty())
            return std::string("no file or folder given");
    }
    return std::nullopt;
}

}

std::string UsageOf(std::optional<Command> command)
{
    // Also covers Help, which SubcommandOf could not find in its table.
    if (!command || *command == Command::Help)
        return kUsage;
    Subcommand const& sub = SubcommandOf(*command);
    std::string usage = std::string("Usage: ostrel-vibtool ") + sub.name + " " + sub.arguments + "\n\n" + sub.what + ".\n\nOptions:\n";
    // Puts together the usage lines of the options whose takers include this subcommand, in the
    // order of the rule table.
    for (auto const& rule : OptionRules())
        if (rule.takers & TakerOf(*command))
            usage += UsageLinesOf(rule.names.front());
    // Added by hand because help is handled in ParseArguments and has no rule.
    usage += UsageLinesOf("-h");
    return usage;
}

// Expects the arguments without the program's name. Parsing stops at the first fault, and no
// partly filled Options is returned with it.
std::variant<Options, WrongOptions> ParseOptions(std::vector<std::string> const& arguments)
{
    Options options;
    if (arguments.empty())
        return WrongOptions { "no command given", kUsage };
    static const std::map<std::string, Command> commands {
        { "export", Command::Export },
        { "summary", Command::Summary },
        { "trend", Command::Trend },
        { "check", Command::Check },
        { "watch", Command::Watch },
        { "publish", Command::Publish },
        { "help", Command::Help },
        { "-h", Command::Help },
        { "--help", Command::Help },
    };
    auto const command = commands.find(arguments[0]);
    if (command == commands.end())
        return WrongOptions { "unknown command '" + arguments[0] + "'", kUsage };
    options.command = command->second;
    // Whatever follows a general help is ignored, and helpOn stays unset, unlike "watch --help".
    if (options.command == Command::Help)
        return options;
    // From here on the subcommand is known, so its own shorter usage goes with the message instead
    // of the full text.
    if (auto wrong = ParseArguments(arguments, options))
        return WrongOptions { std::move(*wrong), UsageOf(options.command) };
    if (auto wrong = Complete(options))
        return WrongOptions { std::move(*wrong), UsageOf(options.command) };
    return options;
}

}
