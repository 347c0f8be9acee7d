#pragma once

#include "core/acquisition/PortSettings.h"
#include "core/base/FileDescriptor.h"
#include "core/base/Result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The serial line on a POSIX system: a terminal device set up in raw mode and
// a reader thread that queues every byte that arrives, whatever its owner is
// busy with.
namespace ostrel::acquisition {

class SerialPort {
public:
    // Called from the reader thread when the queue goes from empty to
    // non-empty and when the line is lost. It must only wake the owner's
    // thread: it may not call back into the port.
    using WakeUp = std::function<void()>;

    // Bytes beyond this many waiting for the owner are dropped and counted.
    static constexpr std::size_t kDefaultQueueLimit = 64 * 1024 * 1024;
    // After each read the reader waits for more bytes to gather, one beat of
    // this length from the last: the window's frame pace, so that the owner
    // wakes some 21 times a second, once for each picture it shows, instead
    // of for every packet. At 256000 baud a beat is some 1200 bytes, far
    // below what the driver buffers (4 KiB and more).
    static constexpr int kGatherMilliseconds = 48;
    // A read this large means bytes arrive faster than the pause allows (at
    // 256000 baud a beat gathers some 1200): the reader then reads on at
    // once, so a flood is taken as fast as it comes.
    static constexpr std::size_t kBacklogBytes = 2048;

    explicit SerialPort(WakeUp wakeUp = {}, std::size_t queueLimit = kDefaultQueueLimit);
    ~SerialPort();

    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the port exclusively, sets the line up and starts reading. Does
    // nothing when already open. On failure the port is closed, and the
    // error's message names the failed step and the system's error number
    // ("Unable to open com port (Error: 2)"), which the error keeps.
    base::Status Open(const PortSettings& settings);
    // Sets the open line up anew (rate, framing, flow control) without
    // closing it: the reader goes on and no byte is lost. When the line
    // refuses ("SetCommState function failed (Error: n)") it runs with the
    // settings it had. Does nothing when closed.
    base::Status Reconfigure(const PortSettings& settings, const PortSettings& previous);
    // Stops the reader and closes the device. Does nothing when closed. Bytes
    // already queued stay for TakeReceived().
    void Close();
    bool Connected() const { return m_device.Valid(); }

    // Removes and returns every byte queued so far, in order; may be empty.
    std::string TakeReceived();
    // How many bytes wait for TakeReceived().
    std::size_t QueuedBytes() const;
    // How many bytes were dropped because the queue was full.
    std::uint64_t DroppedBytes() const;
    // Why the device went away (hang-up, unplugged), once it did: the reader
    // has then stopped. The error's message is the user's ("Connection to
    // com port lost (Error: 5)"), and it keeps the system's error number.
    // Reported once; the port stays open until Close().
    std::optional<base::Error> TakeLineLost();

    // The device the port was opened on.
    const std::string& DevicePath() const { return m_devicePath; }

private:
    void ReadLoop();
    void Append(const char* bytes, std::size_t count);
    void RecordLineLost(int errorNumber);
    void ReleaseDevice();
    base::Error FailStep(const char* step, int errorNumber);

    WakeUp m_wakeUp;
    std::size_t m_queueLimit { kDefaultQueueLimit };
    base::FileDescriptor m_device;
    // Written to stop the reader.
    base::FileDescriptor m_stop;
    // Whether this port set the terminal's exclusive flag.
    bool m_exclusive { false };
    std::string m_devicePath;
    std::thread m_reader;

    mutable std::mutex m_mutex;
    std::string m_queue;
    std::uint64_t m_dropped { 0 };
    std::optional<int> m_lineLost;
};

// The per-user runtime folder (RuntimeFolder.h), where the simulated
// instrument links its port names; empty when there is none.
std::string RuntimeDirectory();

// Where ListPortNames looks.
struct PortFolders {
    std::string devices { "/dev" };
    std::string ttyClass { "/sys/class/tty" };
    std::string runtime;
};

// The names of the serial ports the system reports, as a user types them
// ("ttyUSB0", "COM7"), sorted with SortPortNames: ttyS ports with hardware
// behind them, ttyUSB, ttyACM and rfcomm devices, COM links or devices, and
// the entries of <runtime>/ostrel/ that lead somewhere.
std::vector<std::string> ListPortNames(const PortFolders& folders);
// The same for this machine.
std::vector<std::string> AvailablePortNames();

}
