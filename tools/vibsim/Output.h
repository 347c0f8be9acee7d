#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::vibsim {

enum class WriteStatus {
    Done,    // everything written
    Full,    // the buffer is full: `written` is how far it got
    Gone,    // the reader has gone for good (a FIFO's last reader left)
    Failed,  // an error; the message is on stderr
};

struct WriteResult {
    std::size_t written { 0 };
    WriteStatus status { WriteStatus::Done };
};

// Where the packets are written, never blocking: the master side of a
// pseudo-terminal (the default), or an existing device or file.
//
// A pseudo-terminal keeps a slave descriptor of its own open, so the
// terminal, its raw 115200 8N1 settings and the buffered bytes survive the
// receiving program closing and reopening the port.
class Output {
public:
    static std::optional<Output> CreatePseudoTerminal(std::string& error);
    // A FIFO's open waits for a reader (a signal cuts it short). A terminal
    // is set to raw 115200 8N1.
    static std::optional<Output> OpenDevice(const std::string& path, std::string& error);

    Output(Output&&) noexcept;
    Output& operator=(Output&&) = delete;
    Output(const Output&) = delete;
    ~Output();

    // The slave device of the pseudo-terminal, or the device path.
    const std::string& Path() const { return m_path; }
    int WriteDescriptor() const { return m_fd; }

    WriteResult Write(std::string_view bytes);

    // Reads and throws away what the program sent to the device, if anything.
    void DiscardInput();

    // Waits, up to `patience` without progress, until the reader has taken
    // everything out of the pseudo-terminal's buffer; closing the master side
    // throws away what is still unread.
    void WaitUntilRead(std::chrono::milliseconds patience);

    // Closes the device: for a pseudo-terminal, the reader sees a hang-up.
    void Close();

private:
    Output() = default;
    bool ReopenSlave();

    int m_fd { -1 };
    int m_slaveFd { -1 }; // the pseudo-terminal's own slave descriptor
    std::string m_path;
};

}
