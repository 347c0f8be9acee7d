#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace ostrel::base {

// The line break of the program's lists and of the files it writes: CR LF.
// A lone CR or a lone LF is part of its line.
inline constexpr std::string_view kLineBreak = "\r\n";

// What the piece after the last break of a text is.
enum class LastPiece {
    // A line unless it is empty: how a list reads its text.
    Line,
    // Not a line: a text that may have been cut while it was written holds
    // only the lines a break ends.
    Cut,
};

// Hands out the lines of a text in order, each without its break.
class LineSplitter {
public:
    explicit LineSplitter(std::string_view text, LastPiece lastPiece = LastPiece::Line)
        : m_rest(text)
        , m_lastPiece(lastPiece)
    {
    }

    // The next line, or nothing once every line has been given.
    std::optional<std::string_view> Next()
    {
        const std::size_t end = m_rest.find(kLineBreak);
        if (end != std::string_view::npos) {
            const std::string_view line = m_rest.substr(0, end);
            m_rest.remove_prefix(end + kLineBreak.size());
            return line;
        }
        if (m_lastPiece == LastPiece::Cut || m_rest.empty())
            return std::nullopt;
        const std::string_view line = m_rest;
        m_rest = m_rest.substr(m_rest.size());
        return line;
    }

    // What Next has not given yet: under LastPiece::Cut, once Next gives
    // nothing, the piece after the last break.
    std::string_view Rest() const { return m_rest; }

private:
    std::string_view m_rest;
    LastPiece m_lastPiece { LastPiece::Line };
};

// Calls visit with every line of text in order, each without its break.
template<typename Visit>
void ForEachTextLine(std::string_view text, LastPiece lastPiece, Visit&& visit)
{
    LineSplitter lines(text, lastPiece);
    while (const auto line = lines.Next())
        visit(*line);
}

// The lines of text, each without its break.
std::vector<std::string_view> SplitTextLines(std::string_view text, LastPiece lastPiece = LastPiece::Line);

// How many lines text holds.
std::size_t CountTextLines(std::string_view text, LastPiece lastPiece = LastPiece::Line);

}
