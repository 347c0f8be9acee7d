#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The log line read piece by piece, a plain reference for the targets that
// check the companion command's readers: "X  Y    h: m: s   number", X and
// Y of an optional "-" and one to ten digits within 32 bits, the hour (to
// 23), minute and second (to 59) of one or two digits, the running number
// of one to 18 digits, nothing else.
namespace ostrel::fuzz {

struct ReferenceLogReading {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    // Seconds since midnight.
    std::int32_t seconds { 0 };
    std::int64_t number { 0 };
};

class ReferenceLogLine {
public:
    static std::optional<ReferenceLogReading> Read(std::string_view line) { return ReferenceLogLine(line).ReadAll(); }

private:
    explicit ReferenceLogLine(std::string_view line)
        : m_rest(line)
    {
    }

    std::optional<ReferenceLogReading> ReadAll()
    {
        std::int64_t x = 0, y = 0, hour = 0, minute = 0, second = 0, number = 0;
        if (!Whole(x, 10, true) || !Text("  ") || !Whole(y, 10, true) || !Text("    ") || !Whole(hour, 2, false) || !Text(": ")
            || !Whole(minute, 2, false) || !Text(": ") || !Whole(second, 2, false) || !Text("   ") || !Whole(number, 18, false)
            || !m_rest.empty())
            return std::nullopt;
        if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX || hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
        return ReferenceLogReading { static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
            static_cast<std::int32_t>(hour * 3600 + minute * 60 + second), number };
    }

    bool Text(std::string_view piece)
    {
        if (!m_rest.starts_with(piece))
            return false;
        m_rest.remove_prefix(piece.size());
        return true;
    }

    bool Whole(std::int64_t& value, std::size_t mostDigits, bool signAllowed)
    {
        const bool negative = signAllowed && Text("-");
        std::size_t digits = 0;
        while (digits < m_rest.size() && m_rest[digits] >= '0' && m_rest[digits] <= '9')
            ++digits;
        if (digits == 0 || digits > mostDigits)
            return false;
        value = 0;
        for (std::size_t i = 0; i < digits; ++i)
            value = value * 10 + (m_rest[i] - '0');
        value = negative ? -value : value;
        m_rest.remove_prefix(digits);
        return true;
    }

    std::string_view m_rest;
};

}
