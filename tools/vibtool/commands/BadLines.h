#pragma once

#include "vibtool/dating/FileDating.h"
#include "vibtool/io/LineReader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Lines that are not readings, told with their file and line.
namespace ostrel::vibtool {

// Bad lines are told on the error stream with file and line, the first
// few of each file; the rest only counted.
class BadLineReport {
public:
    void Add(InputFile const& file, Line const& line);
    // Lines left unread in all.
    std::uint64_t Count() const { return m_count; }
    // The messages so far, emptied by the call.
    std::string Take();
    // Takes over the messages and count of another report.
    void Append(BadLineReport& other);

private:
    static constexpr std::uint64_t kToldPerFile = 10;
    std::string m_text;
    std::string m_file;
    std::uint64_t m_inFile { 0 };
    std::uint64_t m_count { 0 };
};

// "path:12: not a reading: '...'" for a line that is not a reading.
std::string BadLineMessage(std::string_view path, Line const& line);

// A line's text fit for a message: bytes outside printable ASCII as \xNN,
// long lines shortened.
std::string Printable(std::string_view text);

// One file's share of work on files read side by side: its own bad lines,
// its walker, and what reading it gave.
template<typename Walker>
struct FilePart {
    BadLineReport bad;
    std::optional<Walker> walker;
    std::optional<FileScan> scan;
    std::string error;
};

}
