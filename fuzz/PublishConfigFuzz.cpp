// publish's settings file of arbitrary bytes, with a few fixed command
// lines: reading it never crashes; each setting taken is a known key with
// a value that holds no comment, break or surrounding blank, in line order
// within the file; a file refused is told with its name and line; what the
// command line gives wins over the file; and what is taken passes the rules
// the command line's options follow (a broker address, topic levels). The
// file is a memory file, rewritten for each input.

#include "FuzzSupport.h"

#include "vibtool/cli/Options.h"
#include "vibtool/commands/PublishConfig.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <variant>

using namespace ostrel;
using namespace ostrel::vibtool;

namespace {

int s_fd = -1;
std::string s_path;

bool Blank(char c)
{
    return c == ' ' || c == '\t';
}

// The settings read back as the file gives them.
void CheckSettings(std::string_view text, std::vector<ConfigSetting> const& settings)
{
    int const lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    auto const& keys = ConfigKeys();
    int previous = 0;
    for (auto const& setting : settings) {
        OSTREL_REQUIRE(std::find(keys.begin(), keys.end(), setting.key) != keys.end());
        OSTREL_REQUIRE(!setting.value.empty());
        OSTREL_REQUIRE(setting.value.find_first_of("#\n") == std::string::npos);
        OSTREL_REQUIRE(!Blank(setting.value.front()) && !Blank(setting.value.back()) && setting.value.back() != '\r');
        OSTREL_REQUIRE(setting.line > previous && setting.line <= lines);
        previous = setting.line;
    }
}

// What an accepted command line holds obeys the options' own rules.
void CheckOptions(Options const& options)
{
    OSTREL_REQUIRE(options.broker && ParseBrokerAddress(*options.broker));
    for (auto const* level : { &options.site, &options.instrument })
        if (*level)
            OSTREL_REQUIRE(!CheckTopicLevel(**level));
    if (options.topicPrefix) {
        std::string const& prefix = *options.topicPrefix;
        OSTREL_REQUIRE(!prefix.empty() && prefix.front() != '/' && prefix.back() != '/');
        OSTREL_REQUIRE(prefix.find_first_of("+#") == std::string::npos && prefix.find("//") == std::string::npos);
    }
    OSTREL_REQUIRE(options.cert.has_value() == options.key.has_value());
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    s_fd = ::memfd_create("publish.conf", MFD_CLOEXEC);
    OSTREL_REQUIRE(s_fd >= 0);
    s_path = "/proc/self/fd/" + std::to_string(s_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const parsed = ParseConfig(text);
    auto const* settings = std::get_if<std::vector<ConfigSetting>>(&parsed);
    if (settings)
        CheckSettings(text, *settings);
    else
        OSTREL_REQUIRE(std::get<ConfigFault>(parsed).line >= 1 && !std::get<ConfigFault>(parsed).message.empty());

    OSTREL_REQUIRE(::ftruncate(s_fd, 0) == 0);
    OSTREL_REQUIRE(::pwrite(s_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));

    // The file alone.
    auto const alone = ParseOptions({ "publish", "--config", s_path });
    if (auto const* wrong = std::get_if<WrongOptions>(&alone)) {
        OSTREL_REQUIRE(!wrong->message.empty());
        if (!settings)
            OSTREL_REQUIRE(wrong->message.starts_with(s_path + ":" + std::to_string(std::get<ConfigFault>(parsed).line) + ": "));
    } else {
        OSTREL_REQUIRE(settings);
        CheckOptions(std::get<Options>(alone));
    }

    if (!settings)
        return 0;
    // The command line's broker, site and format win over the file's.
    auto const overridden = ParseOptions({ "publish", "--broker", "mqtt://cli.example:1884", "--config=" + s_path, "--site", "cli", "--format",
        "json", "V_14_0.vib" });
    if (auto const* options = std::get_if<Options>(&overridden)) {
        CheckOptions(*options);
        OSTREL_REQUIRE(options->broker == "mqtt://cli.example:1884");
        OSTREL_REQUIRE(options->site == "cli");
        OSTREL_REQUIRE(options->payload == PayloadFormat::Json);
        OSTREL_REQUIRE(options->inputs == std::vector<std::string> { "V_14_0.vib" });
    } else {
        OSTREL_REQUIRE(!std::get<WrongOptions>(overridden).message.empty());
    }
    // Accepted alone, it is accepted beside a command line that is good.
    if (std::holds_alternative<Options>(alone))
        OSTREL_REQUIRE(std::holds_alternative<Options>(overridden));
    return 0;
}
