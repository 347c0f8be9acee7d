#include "vibtool/io/LineReader.h"

#include "core/base/Posix.h"
#include "vibtool/io/ReadFile.h"

#include <algorithm>
#include <cstring>

namespace ostrel::vibtool {

LineReader::LineReader(const std::string& path, std::size_t blockSize)
    : m_path(path)
{
    auto opened = OpenToRead(path, Access::Sequential);
    if (!opened) {
        m_error = Words(opened.GetError());
        return;
    }
    m_file = std::move(opened->fd);
    m_blockSize = std::max<std::size_t>(blockSize, 1);
    m_buffer.resize(m_blockSize + kLongestLine);
    m_data = m_buffer.data();
}

LineReader::LineReader(std::string_view bytes, InMemory)
    : m_buffer(bytes.begin(), bytes.end())
    , m_data(m_buffer.data())
    , m_end(bytes.size())
    , m_eof(true)
    , m_bytesRead(bytes.size())
{
}

LineReader::LineReader(std::string_view bytes, InPlace)
    : m_data(bytes.data())
    , m_end(bytes.size())
    , m_eof(true)
    , m_bytesRead(bytes.size())
{
}

bool LineReader::Fill()
{
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_noLfBefore = m_noLfBefore > m_begin ? m_noLfBefore - m_begin : 0;
        m_begin = 0;
    }
    auto const got = base::posix::ReadSome(m_file.Get(), m_buffer.data() + m_end, std::min(m_blockSize, m_buffer.size() - m_end));
    if (!got) {
        m_error = Words(got.GetError());
        return false;
    }
    if (*got == 0)
        m_eof = true;
    m_end += *got;
    m_bytesRead += *got;
    return true;
}

bool LineReader::Next(Line& line)
{
    if (m_error)
        return false;
    // A line longer than the buffer holds has its start in m_longLine, and
    // the bytes of it that went by are counted.
    bool longLine = false;
    std::size_t skipped = 0;
    // Keeps the start of a long line and lets the bytes before until go.
    auto const skipTo = [&](std::size_t until) {
        if (!longLine) {
            m_longLine.assign(m_data + m_begin, kLongestLine);
            longLine = true;
        }
        skipped += until - m_begin;
        m_begin = until;
    };
    // Hands out the line up to length bytes from m_begin, then next.
    auto const take = [&](std::size_t length, LineEnd end, std::size_t next) {
        line.text = longLine ? std::string_view(m_longLine) : std::string_view(m_data + m_begin, length);
        line.cut = skipped + length > kLongestLine;
        line.text = line.text.substr(0, kLongestLine);
        line.end = end;
        line.number = ++m_lineNumber;
        m_begin = next;
        return true;
    };
    while (true) {
        char const* const data = m_data;
        // The next LF, then a CR before it: memchr runs through the block
        // many bytes at a time. Bytes already searched for LF are skipped.
        std::size_t const from = std::max(m_begin, m_noLfBefore);
        auto const* lf = from < m_end ? static_cast<char const*>(std::memchr(data + from, '\n', m_end - from)) : nullptr;
        std::size_t const nextLf = lf ? static_cast<std::size_t>(lf - data) : m_end;
        m_noLfBefore = nextLf;
        auto const* cr = m_begin < nextLf ? static_cast<char const*>(std::memchr(data + m_begin, '\r', nextLf - m_begin)) : nullptr;
        std::size_t const p = cr ? static_cast<std::size_t>(cr - data) : nextLf;
        if (p < m_end) {
            std::size_t next = p + 1;
            LineEnd end = LineEnd::Lf;
            if (data[p] == '\r') {
                if (next == m_end && !m_eof) {
                    // The LF may follow in the next block. Of a long line
                    // only its start and the CR stay, so that the buffer
                    // has room for the block.
                    if (p - m_begin >= kLongestLine)
                        skipTo(p);
                    if (!Fill())
                        return false;
                    continue;
                }
                end = LineEnd::Cr;
                if (next < m_end && data[next] == '\n') {
                    end = LineEnd::CrLf;
                    ++next;
                }
            }
            return take(p - m_begin, end, next);
        }
        if (m_eof) {
            if (m_begin == m_end && !longLine)
                return false;
            return take(m_end - m_begin, LineEnd::None, m_end);
        }
        // Keep the start of a long line and skip the rest of it.
        if (m_end - m_begin >= kLongestLine)
            skipTo(m_end);
        if (!Fill())
            return false;
    }
}

LineReader::Got LineReader::NextParsed(Line& line, Reading& reading)
{
    if (!m_error && m_begin < m_end) {
        // Most lines are readings ended by CR LF: such a line is read and
        // split in one walk over its bytes.
        char const* const data = m_data;
        char const* const end = m_end - m_begin >= static_cast<std::size_t>(files::kLongestLogLineLook)
            ? files::ReadLogLine<files::Bounds::Unchecked>(data + m_begin, data + m_end, reading)
            : files::ReadLogLine<files::Bounds::Checked>(data + m_begin, data + m_end, reading);
        if (end && data + m_end - end >= 2 && end[0] == '\r' && end[1] == '\n') {
            line.text = std::string_view(data + m_begin, static_cast<std::size_t>(end - data) - m_begin);
            line.cut = false;
            line.end = LineEnd::CrLf;
            line.number = ++m_lineNumber;
            m_begin = static_cast<std::size_t>(end - data) + 2;
            return Got::Reading;
        }
    }
    if (!Next(line))
        return Got::Nothing;
    auto const parsed = ParseLogLine(line.text);
    if (!parsed)
        return Got::Line;
    reading = *parsed;
    return Got::Reading;
}

}
