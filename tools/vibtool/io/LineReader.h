#pragma once

#include "core/base/FileDescriptor.h"
#include "core/files/LogLine.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading measurement files (".vib") line by line.
namespace ostrel::vibtool {

using files::ParseLogLine;
using files::Reading;

// How a line ended.
enum class LineEnd : std::uint8_t {
    CrLf,
    Lf,
    Cr,
    // The last line of a file without a break after it.
    None,
};

struct Line {
    std::string_view text;
    // Counted from 1.
    std::uint64_t number { 0 };
    LineEnd end { LineEnd::CrLf };
    // The line was longer than kLongestLine; text holds its start.
    bool cut { false };
};

// Longer lines are read only this far (a log line is about 25 bytes).
inline constexpr std::size_t kLongestLine = 4096;

// How much of a file is read at a time.
inline constexpr std::size_t kReadBlock = std::size_t { 1 } << 20;

// Reads a file line by line in large blocks, with flat memory whatever the
// file holds. Line breaks are CR LF, a lone LF or a lone CR.
class LineReader {
public:
    // Opens the file; Error() tells when it cannot be read. blockSize bytes
    // are read at a time (at least one).
    explicit LineReader(const std::string& path, std::size_t blockSize = kReadBlock);
    // Reads the lines of bytes in memory.
    struct InMemory { };
    LineReader(std::string_view bytes, InMemory);
    // Reads the lines of bytes in memory that outlive the reader, without
    // copying them.
    struct InPlace { };
    LineReader(std::string_view bytes, InPlace);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line; false at the end of the file or on a read error.
    bool Next(Line& line);
    // The next line and, when it is one, the reading it holds.
    enum class Got : std::uint8_t {
        Nothing,
        Line,
        Reading,
    };
    Got NextParsed(Line& line, Reading& reading);

    const std::optional<std::string>& Error() const { return m_error; }
    std::uint64_t BytesRead() const { return m_bytesRead; }

    // The bytes read and not yet handed out as lines, for a reader that
    // takes lines itself, and the taking of the first lines of them.
    std::string_view Unread() const { return { m_data + m_begin, m_end - m_begin }; }
    void Skip(std::size_t bytes, std::uint64_t lines)
    {
        m_begin += bytes;
        m_lineNumber += lines;
    }

private:
    bool Fill();

    std::string m_path;
    base::FileDescriptor m_file;
    std::size_t m_blockSize { kReadBlock };
    // A block and the start of a line that goes on past it.
    std::vector<char> m_buffer;
    // The bytes read: m_buffer's, or those read in place.
    char const* m_data { nullptr };
    std::size_t m_begin { 0 };
    std::size_t m_end { 0 };
    // No LF lies in the buffer from m_begin up to here.
    std::size_t m_noLfBefore { 0 };
    bool m_eof { false };
    std::uint64_t m_lineNumber { 0 };
    std::uint64_t m_bytesRead { 0 };
    std::string m_longLine;
    std::optional<std::string> m_error;
};

}
