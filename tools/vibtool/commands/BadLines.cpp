/*
 * Collects messages about lines that are not readings and keeps them short. Add tells a file's
 * first lines through BadLineMessage and Printable and then only counts; a change of file, or
 * Take, adds how many were left out. Append merges reports that were filled apart.
 */
#include "vibtool/commands/BadLines.h"

#include <charconv>
#include <cstdio>
#include <utility>

namespace ostrel::vibtool {

std::string Printable(std::string_view text)
{
    constexpr std::size_t kShown = 60;
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        // Without the cast a byte from 0x80 up could be negative and print as more than two hex
        // digits.
        unsigned char const c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (text.size() > kShown)
        out += "...";
    return out;
}

namespace {

void AppendNumber(std::string& out, std::int64_t value)
{
    char digits[24];
    auto const result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}


}

std::string BadLineMessage(std::string_view path, Line const& line)
{
    std::string message(path);
    message += ':';
    AppendNumber(message, static_cast<std::int64_t>(line.number));
    message += ": not a reading: '";
    message += Printable(line.text);
    message += line.cut ? "...' (a line of more than 4096 bytes)" : "'";
    return message;
}

void BadLineReport::Add(InputFile const& file, Line const& line)
{
    // Only the latest file is remembered, so a file's lines must be added together: coming back to
    // it would start its count afresh.
    if (file.path != m_file) {
        if (m_inFile > kToldPerFile)
            m_text += m_file + ": " + std::to_string(m_inFile - kToldPerFile) + " more lines that are not readings\n";
        m_file = file.path;
        m_inFile = 0;
    }
    ++m_count;
    if (++m_inFile <= kToldPerFile)
        m_text += BadLineMessage(file.path, line) + '\n';
}

std::string BadLineReport::Take()
{
    if (m_inFile > kToldPerFile) {
        m_text += m_file + ": " + std::to_string(m_inFile - kToldPerFile) + " more lines that are not readings\n";
        // Lines already summed up are not told again: after 13 lines Take says 3 more, and one
        // further line makes the next Take say 1 more.
        m_inFile = kToldPerFile;
    }
    return std::exchange(m_text, {});
}

void BadLineReport::Append(BadLineReport& other)
{
    m_count += other.m_count;
    m_text += other.Take();
}

}
