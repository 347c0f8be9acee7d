/*
 * Turns the text given for a broker or a settings file into checked values, and tests whether a
 * name can stand as one topic level. The parsers narrow a string_view as they take parts off it
 * and copy what they return, so the results outlive the input. Failures come back as values: an
 * empty optional for an address, the line number and reason for a settings file. ParseConfig
 * checks names against ConfigKeys but not what a value means; that is left to its caller.
 */
#include "vibtool/commands/PublishConfig.h"

#include <algorithm>
#include <charconv>

namespace ostrel::vibtool {

std::string BrokerAddress::Text() const
{
    bool const v6 = host.find(':') != std::string::npos;
    return std::string(tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<BrokerAddress> ParseBrokerAddress(std::string_view text)
{
    BrokerAddress address;
    if (text.starts_with("mqtts://")) {
        address.tls = true;
        address.port = 8883;
        text.remove_prefix(8);
    } else if (text.starts_with("mqtt://")) {
        text.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    // One closing slash is accepted; a longer path fails below, in the host's characters or in the
    // port's digits.
    if (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    std::string_view port;
    if (text.starts_with('[')) {
        std::size_t const close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        address.host = std::string(text.substr(1, close - 1));
        std::string_view const rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return std::nullopt;
            port = rest.substr(1);
            if (port.empty())
                return std::nullopt;
        }
    } else {
        // Without brackets the first colon ends the host, so "::1" is refused for an empty host
        // and "fe80::1" because ":1" is no port.
        std::size_t const colon = text.find(':');
        address.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = text.substr(colon + 1);
            if (port.empty())
                return std::nullopt;
        }
    }
    if (address.host.empty())
        return std::nullopt;
    for (char const c : address.host)
        if (c == '/' || c == '@' || c == ' ' || c == '?' || static_cast<unsigned char>(c) < 0x20)
            return std::nullopt;
    // Empty here means no port was given, since a bare colon was refused above; the scheme's
    // default then stays.
    if (!port.empty()) {
        int value = 0;
        auto const read = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars stops at the first character that is no digit, so the end pointer is compared
        // too: "1883x" would otherwise pass as 1883.
        if (read.ec != std::errc() || read.ptr != port.data() + port.size() || value < 1 || value > 65535)
            return std::nullopt;
        address.port = value;
    }
    return address;
}

std::vector<std::string_view> const& ConfigKeys()
{
    static std::vector<std::string_view> const keys { "broker", "site", "instrument", "topic-prefix", "format", "username",
        "password-file", "cafile", "cert", "key", "folder" };
    return keys;
}

namespace {

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // The carriage return goes as well, so files with CRLF line ends read the same.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}

std::variant<std::vector<ConfigSetting>, ConfigFault> ParseConfig(std::string_view text)
{
    std::vector<ConfigSetting> settings;
    int number = 0;
    while (!text.empty()) {
        // Blank and comment lines count too, so the number in a fault matches what an editor
        // shows.
        ++number;
        std::size_t const end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        // The first equals sign splits the line; further ones belong to the value.
        std::size_t const equals = line.find('=');
        if (equals == std::string_view::npos)
            return ConfigFault { number, "not a \"key = value\" line" };
        std::string_view const key = Trim(line.substr(0, equals));
        std::string_view const value = Trim(line.substr(equals + 1));
        auto const& keys = ConfigKeys();
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            return ConfigFault { number, "unknown key '" + std::string(key) + "'" };
        if (value.empty())
            return ConfigFault { number, std::string(key) + " has no value" };
        // A repeated key is not refused: both settings are returned, in the file's order.
        settings.push_back({ std::string(key), std::string(value), number });
    }
    return settings;
}

std::optional<std::string> CheckTopicLevel(std::string_view text)
{
    if (text.empty())
        return std::string("may not be empty");
    for (char const c : text) {
        if (c == '/' || c == '+' || c == '#')
            return std::string("may not hold '/', '+' or '#'");
        // The cast matters where char is signed: bytes of UTF-8 letters would be negative there
        // and count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::string("may not hold control characters");
    }
    return std::nullopt;
}

}
