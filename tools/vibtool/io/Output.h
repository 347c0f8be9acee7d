#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Output in large blocks, and taking back what was written.
namespace ostrel::vibtool {

// Collects output and writes it to a file descriptor in large blocks.
class Output {
public:
    explicit Output(int fd)
        : m_fd(fd)
    {
    }
    // Hands each block to sink instead; the sink tells whether it took it.
    using BlockSink = std::function<bool(std::string&& block)>;
    explicit Output(BlockSink sink)
        : m_sink(std::move(sink))
    {
    }
    ~Output() { Flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void Append(std::string_view text)
    {
        m_buffer.append(text);
        if (m_buffer.size() >= kBlock)
            Flush();
    }
    void Append(char c)
    {
        m_buffer.push_back(c);
    }
    // Writes a whole block as it is, after what is collected, without
    // copying it when the output is a file descriptor; false once a write
    // has failed.
    bool Write(std::string_view block);
    // Writes what is collected; false once a write has failed.
    bool Flush();
    bool Failed() const { return m_failed; }
    // The error number of the write that failed, if one did.
    int Error() const { return m_error; }
    std::string& Buffer() { return m_buffer; }

private:
    bool WriteOut(std::string_view bytes);

    static constexpr std::size_t kBlock = 1u << 20;
    int m_fd { -1 };
    BlockSink m_sink;
    std::string m_buffer;
    bool m_failed { false };
    int m_error { 0 };
};

// Where output to fd may be taken back from: the offset its output starts
// at in a file, or 0 for output that is thrown away (/dev/null); nothing
// for a pipe or a terminal.
std::optional<off_t> RewritableFrom(int fd);

// Takes back what was written to fd from offset on.
bool Rewind(int fd, off_t offset);

}
