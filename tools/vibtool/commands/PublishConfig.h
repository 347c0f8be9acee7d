#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// publish: the broker's address and the settings file.
namespace ostrel::vibtool {

// mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (TLS, 8883); an IPv6
// address in brackets.
struct BrokerAddress {
    std::string host;
    int port { 1883 };
    bool tls { false };

    // "mqtts://broker.example:8883", for messages.
    std::string Text() const;
};
std::optional<BrokerAddress> ParseBrokerAddress(std::string_view text);

// One "key = value" line of a settings file.
struct ConfigSetting {
    std::string key;
    std::string value;
    int line { 0 };
};
// What is wrong with a settings file: its line and why.
struct ConfigFault {
    int line { 0 };
    std::string message;
};
// The keys a settings file may hold: the long options without "--".
std::vector<std::string_view> const& ConfigKeys();
// A settings file's text: "key = value" lines, blank lines, and comments
// from "#" on (a value may not hold "#"); blanks around keys and values go.
std::variant<std::vector<ConfigSetting>, ConfigFault> ParseConfig(std::string_view text);

// A site's or instrument's name as a topic level and tag: not empty, no
// "/", "+", "#" and no control characters. What is wrong, if anything.
std::optional<std::string> CheckTopicLevel(std::string_view text);

}
