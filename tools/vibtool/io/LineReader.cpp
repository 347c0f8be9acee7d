#include "vibtool/io/LineReader.h"

#include "core/base/Posix.h"
#include "vibtool/io/ReadFile.h"

#include <algorithm>
#include <cstring>

namespace ostrel::vibtool {

namespace {

constexpr std::size_t kBlockSize = 1u << 20;

}

LineReader::LineReader(const std::string& path)
    : m_path(path)
{
    auto opened = OpenToRead(path, Access::Sequential);
    if (!opened) {
        m_error = Words(opened.GetError());
        return;
    }
    m_file = std::move(opened->fd);
    m_buffer.resize(kBlockSize + kLongestLine);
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
    auto const got = base::posix::ReadSome(m_file.Get(), m_buffer.data() + m_end, m_buffer.size() - m_end);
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
    bool longLine = false;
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
                    // The LF may follow in the next block.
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
            line.text = longLine ? std::string_view(m_longLine) : std::string_view(data + m_begin, p - m_begin);
            line.cut = longLine || line.text.size() > kLongestLine;
            line.text = line.text.substr(0, kLongestLine);
            line.end = end;
            line.number = ++m_lineNumber;
            m_begin = next;
            return true;
        }
        if (m_eof) {
            if (m_begin == m_end && !longLine)
                return false;
            line.text = longLine ? std::string_view(m_longLine) : std::string_view(data + m_begin, m_end - m_begin);
            line.cut = longLine || line.text.size() > kLongestLine;
            line.text = line.text.substr(0, kLongestLine);
            line.end = LineEnd::None;
            line.number = ++m_lineNumber;
            m_begin = m_end;
            return true;
        }
        if (m_end - m_begin >= kLongestLine) {
            // Keep the start of an overlong line and skip the rest of it.
            if (!longLine) {
                m_longLine.assign(data + m_begin, kLongestLine);
                longLine = true;
            }
            m_begin = m_end;
        }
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
