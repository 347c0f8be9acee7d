/*
 * Runs SerialPort against pseudo-terminals: the port opens the slave end by path, while the test
 * plays the instrument by writing to the master end. Bytes cross the kernel's terminal layer into
 * the port's queue, and the test takes them out by polling, since they arrive in their own time.
 * Settings, failures, exclusive use, hang-up, closing under load and a full queue are each
 * provoked on a real descriptor. The terminal and any wake-up counter are declared before the port
 * that uses them, so the port is destroyed first. Port listing needs no terminal and works on a
 * made-up folder tree.
 */
#include "core/acquisition/SerialPort.h"

#include "support/PseudoTerminal.h"
#include "support/RealComponent.h"
#include "core/base/Result.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using ostrel::acquisition::ListPortNames;
using ostrel::acquisition::PortFolders;
using ostrel::acquisition::PortSettings;
using ostrel::acquisition::RtsControl;
using ostrel::acquisition::SerialPort;
using ostrel::acquisition::StopBits;
using ostrel::testing::PatternBytes;
using ostrel::testing::PseudoTerminal;
using ostrel::testing::TempDir;
using ostrel::testing::WaitUntil;

namespace {

// Sets the name alone and leaves the rest at the defaults, which the first line case pins down as
// 115200 8N1 without flow control. The name may be a full device path.
PortSettings SettingsFor(const std::string& portName)
{
    PortSettings settings;
    settings.portName = portName;
    return settings;
}

// Takes received bytes until there are `count` of them (or time is up).
std::string Receive(SerialPort& port, std::size_t count)
{
    std::string received;
    // The result of the wait is dropped on purpose: when time runs out the caller gets the short
    // string, and its comparison then shows what did arrive.
    WaitUntil([&] {
        // Taking empties the queue, so each poll has to append. A message may come in several
        // pieces.
        received += port.TakeReceived();
        // More than `count` bytes can come back, because the last take returns all that was
        // queued. Callers that ask for an exact text must know that nothing more was sent.
        return received.size() >= count;
    });
    return received;
}

// The message of a failed step, or "" when it succeeded.
std::string FailureOf(const ostrel::base::Status& status)
{
    // The error is read only when the status converts to false; a success has no message to give.
    return status ? std::string() : status.GetError().message;
}

// Counts wake-ups from the port. The callback holds a pointer to this object, so the counter must
// outlive the port it is given to.
struct WakeUpCounter {
    // Atomic because the port may call back from a thread other than the one that reads the count.
    std::atomic<int> count { 0 };
    SerialPort::WakeUp Callback()
    {
        return [this] { ++count; };
    }
};

// One choice of settings with the terminal flags it must lead to. A "set" mask lists bits that
// must all be on, a "clear" mask bits that must all be off, and a mask of 0 checks nothing.
struct LineCase {
    const char* name;
    std::function<void(PortSettings&)> change;
    speed_t speed;
    tcflag_t controlSet;
    tcflag_t controlClear;
    tcflag_t inputSet;
    tcflag_t inputClear;
};

// Checks the device itself instead of the port's own account of it: a second descriptor on the
// same terminal reads back what the port has set.
TEST(SerialPort, LineReadsBackFromTheDeviceAsChosen)
{
    const LineCase cases[] = {
        { "defaults: 115200 8N1, no flow control", [](PortSettings&) {}, B115200, CS8 | CLOCAL | CREAD,
            PARENB | CSTOPB | CRTSCTS, 0, IXON | IXOFF | INPCK },
        { "hardware flow, two stop bits, parity check at 9600",
            [](PortSettings& s) {
                s.baudRate = 9600;
                // RTS handshake and CTS flow are chosen together here, as the terminal has the
                // single flag CRTSCTS for the pair.
                s.flow.rts = RtsControl::Handshake;
                s.flow.ctsFlow = true;
                s.stopBits = StopBits::Two;
                s.parityCheck = true;
            },
            B9600, CRTSCTS | CSTOPB, 0, INPCK, IXON | IXOFF },
        { "software flow both ways", [](PortSettings& s) { s.flow.xonXoffIn = s.flow.xonXoffOut = true; },
            B115200, 0, CRTSCTS, IXON | IXOFF, 0 },
        { "1.5 stop bits run as two", [](PortSettings& s) { s.stopBits = StopBits::OnePointFive; }, B115200,
            CSTOPB, 0, 0, 0 },
        // 14400 has no speed constant: the kernel then marks the speed bits
        // "rate given as a number" (CBAUDEX, the same bit as BOTHER).
        { "a rate with no speed constant", [](PortSettings& s) { s.baudRate = 14400; }, CBAUDEX, 0, 0, 0, 0 },
        { "the Custom rate", [](PortSettings& s) { s.customBaudRate = true; }, B9600, 0, 0, 0, 0 },
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        PseudoTerminal pty;
        OSTREL_REQUIRE_PTY(pty);
        // Opened before the port takes the device for itself.
        const int observer = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Stops the case early, since reading the line back needs a valid descriptor.
        ASSERT_GE(observer, 0);
        PortSettings settings = SettingsFor(pty.SlavePath());
        // Changes start from the defaults, so a case states only what differs. The Custom case
        // leaves the rate at its default of 115200 and still expects the line to run at 9600.
        c.change(settings);
        SerialPort port;
        ASSERT_TRUE(port.Open(settings));
        ASSERT_TRUE(port.Connected());

        termios line {};
        // Line settings belong to the terminal and not to a descriptor, which is why the observer
        // sees what the port applied through its own.
        ASSERT_EQ(::tcgetattr(observer, &line), 0);
        EXPECT_EQ(::cfgetospeed(&line), c.speed);
        // Comparing with the mask itself demands every bit of it; a test for non-zero would pass
        // with CRTSCTS on and CSTOPB missing.
        EXPECT_EQ(line.c_cflag & c.controlSet, c.controlSet);
        EXPECT_EQ(line.c_cflag & c.controlClear, 0u);
        EXPECT_EQ(line.c_iflag & c.inputSet, c.inputSet);
        EXPECT_EQ(line.c_iflag & c.inputClear, 0u);
        // Raw in every case: no line editing, echo, signals or translation.
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(line.c_oflag & OPOST, 0u);
        EXPECT_EQ(line.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
        // With VMIN and VTIME both 0 a read returns at once with whatever is there, even nothing,
        // so it cannot block.
        EXPECT_EQ(line.c_cc[VMIN], 0);
        EXPECT_EQ(line.c_cc[VTIME], 0);
        ::close(observer);
    }
}

struct StreamCase {
    const char* name;
    std::string bytes;
    std::size_t writeSize;
};

// Sends the same kind of data in different portions and expects the exact bytes back, whatever
// pieces the terminal layer makes of them.
TEST(SerialPort, BytesArriveUnchangedAndInOrder)
{
    std::string everyValue;
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int value = 0; value < 256; ++value)
        everyValue += static_cast<char>(value);
    const StreamCase cases[] = {
        // NUL, CR, LF, XON, XOFF and the rest pass untouched.
        { "every byte value, one write each", everyValue, 1 },
        { "one burst", PatternBytes(6000), 6000 },
        { "bursts split at odd places", PatternBytes(9000), 777 },
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        PseudoTerminal pty;
        OSTREL_REQUIRE_PTY(pty);
        WakeUpCounter wakeUps;
        SerialPort port(wakeUps.Callback());
        ASSERT_TRUE(port.Open(SettingsFor(pty.SlavePath())));
        // `substr` shortens the last piece by itself: 9000 bytes in steps of 777 make eleven full
        // writes and one of 453.
        for (std::size_t at = 0; at < c.bytes.size(); at += c.writeSize)
            ASSERT_TRUE(pty.Write(std::string_view(c.bytes).substr(at, c.writeSize)));
        EXPECT_EQ(Receive(port, c.bytes.size()), c.bytes);
        // Only a lower bound holds, since bytes that arrive while others are still queued need not
        // cause a wake-up of their own.
        EXPECT_GE(wakeUps.count.load(), 1);
    }
}

// Opening an open port succeeds without a look at the new settings. The second path does not
// exist, so any attempt to use it would fail, and the old connection must still carry bytes
// afterwards.
TEST(SerialPort, OpenAgainWhileOpenKeepsTheConnection)
{
    PseudoTerminal pty;
    OSTREL_REQUIRE_PTY(pty);
    SerialPort port;
    ASSERT_TRUE(port.Open(SettingsFor(pty.SlavePath())));
    EXPECT_TRUE(port.Open(SettingsFor("/nonexistent/port")));
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(port.DevicePath(), pty.SlavePath());
    ASSERT_TRUE(pty.Write("X1,"));
    EXPECT_EQ(Receive(port, 3), "X1,");
}

// One way for opening to fail, with the full message expected of it.
struct FailureCase {
    const char* name;
    // A function and not a ready value, because the folder and terminal paths exist only once the
    // loop has made them for the case.
    std::function<PortSettings(const TempDir&, const std::string& ptyPath)> settings;
    std::string message;
};

TEST(SerialPort, FailedStepNamesItselfWithTheSystemError)
{
    const FailureCase cases[] = {
        { "missing device", [](const TempDir& dir, const std::string&) { return SettingsFor(dir.File("absent")); },
            "Unable to open com port (Error: 2)" },
        { "plain file is no terminal",
            [](const TempDir& dir, const std::string&) {
                // The file has to exist so that opening it succeeds and the failure comes from the
                // next step, which needs a terminal (error 25, ENOTTY).
                ostrel::testing::WriteBytes(dir.File("file"), "not a port");
                return SettingsFor(dir.File("file"));
            },
            "SetupComm function failed (Error: 25)" },
        { "nine data bits",
            [](const TempDir&, const std::string& ptyPath) {
                PortSettings settings = SettingsFor(ptyPath);
                // Terminal flags offer five to eight data bits, so nine cannot be expressed and is
                // answered with 22, EINVAL.
                settings.dataBits = 9;
                return settings;
            },
            "SetCommState function failed (Error: 22)" },
        { "no rate",
            [](const TempDir&, const std::string& ptyPath) {
                PortSettings settings = SettingsFor(ptyPath);
                settings.baudRate = 0;
                return settings;
            },
            "SetCommState function failed (Error: 22)" },
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PseudoTerminal pty;
        OSTREL_REQUIRE_PTY(pty);
        SerialPort port;
        const ostrel::base::Status opened = port.Open(c.settings(dir, pty.SlavePath()));
        EXPECT_EQ(FailureOf(opened), c.message);
        // Reads the expected number out of the message: the text after the last space is "2)", and
        // `stoi` stops at the bracket and gives 2. An open that wrongly succeeds compares as 0 and
        // fails the check.
        EXPECT_EQ(opened ? 0 : opened.GetError().number, std::stoi(c.message.substr(c.message.rfind(' ') + 1)))
            << "the error keeps the system's number";
        EXPECT_FALSE(port.Connected());
        // Nothing of the failed attempt is left holding the device.
        ASSERT_TRUE(port.Open(SettingsFor(pty.SlavePath())));
        EXPECT_TRUE(port.Connected());
        ASSERT_TRUE(pty.Write("ok"));
        // Bytes must really flow after the retry; an open that merely reports success would not
        // show that reading works.
        EXPECT_EQ(Receive(port, 2), "ok");
    }
}

// Two ports on one device: the second is turned away with EBUSY for as long as the first is open.
TEST(SerialPort, PortInUseIsRefusedUntilClosed)
{
    PseudoTerminal pty;
    OSTREL_REQUIRE_PTY(pty);
    SerialPort first;
    ASSERT_TRUE(first.Open(SettingsFor(pty.SlavePath())));
    SerialPort second;
    // The superuser passes the terminal's exclusive flag but not the lock;
    // either way the system answers "busy".
    EXPECT_EQ(FailureOf(second.Open(SettingsFor(pty.SlavePath()))),
        "Unable to open com port (Error: " + std::to_string(EBUSY) + ")");
    EXPECT_FALSE(second.Connected());
    // The refused attempt must not disturb the connection that was there first.
    EXPECT_TRUE(first.Connected());

    // Closing has to give up the hold on the device at once, as the second port opens it straight
    // afterwards.
    first.Close();
    EXPECT_FALSE(first.Connected());
    ASSERT_TRUE(second.Open(SettingsFor(pty.SlavePath())));
    ASSERT_TRUE(pty.Write("X2,"));
    EXPECT_EQ(Receive(second, 3), "X2,");
}

// Sets an environment variable for one test.
class EnvironmentVariable {
public:
    // Keeps the name as a pointer, so the caller must pass text that outlives the object, such as
    // a literal.
    EnvironmentVariable(const char* name, const std::string& value)
        : m_name(name)
    {
        // The old value is copied before the variable is set, because `setenv` may invalidate the
        // pointer that `getenv` returned.
        if (const char* previous = std::getenv(name))
            m_previous = previous;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvironmentVariable()
    {
        // An absent value differs from an empty one: a variable that was not set before is removed
        // again and not left behind as "".
        if (m_previous)
            ::setenv(m_name, m_previous->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // A copy would restore the old value a second time, at a moment of its own.
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_previous;
};

// A name without a folder is looked up under "ostrel" in the runtime folder, which is redirected
// to a temporary one here.
TEST(SerialPort, PlainNameIsFoundInTheRuntimeFolder)
{
    const std::string name = "ostrel-test-COM";
    // A device of this name in /dev would win the lookup, and the test would then open something
    // other than its own terminal.
    if (std::filesystem::exists("/dev/" + name))
        OSTREL_NEEDS_REAL_COMPONENT("/dev/" << name << " exists and would be found first");
    PseudoTerminal pty;
    OSTREL_REQUIRE_PTY(pty);
    TempDir runtime;
    EnvironmentVariable variable("XDG_RUNTIME_DIR", runtime.Path().string());
    std::filesystem::create_directory(runtime.Path() / "ostrel");
    std::filesystem::create_symlink(pty.SlavePath(), runtime.Path() / "ostrel" / name);

    SerialPort port;
    ASSERT_TRUE(port.Open(SettingsFor(name)));
    // The reported path is that of the link, not of the terminal it leads to.
    EXPECT_EQ(port.DevicePath(), (runtime.Path() / "ostrel" / name).string());
    ASSERT_TRUE(pty.Write("X3,"));
    EXPECT_EQ(Receive(port, 3), "X3,");
}

// Follows one outage from start to end: bytes queued, line lost, loss told once, bytes still
// there, port closed and opened again.
TEST(SerialPort, HangUpIsReportedOnceAndKeepsWhatArrived)
{
    PseudoTerminal pty;
    OSTREL_REQUIRE_PTY(pty);
    TempDir dir;
    // The port is opened through a link so that a different terminal can later take its place
    // under the same name.
    const std::filesystem::path link = dir.Path() / "port";
    std::filesystem::create_symlink(pty.SlavePath(), link);
    WakeUpCounter wakeUps;
    SerialPort port(wakeUps.Callback());
    ASSERT_TRUE(port.Open(SettingsFor(link.string())));

    // Queued, not taken, when the line goes: one wake-up for the queue
    // filling, one for the loss.
    ASSERT_TRUE(pty.Write("X1234,"));
    // The six bytes must be in the port's queue before the master closes; otherwise the hang-up
    // could overtake them and the later take would have nothing certain to return.
    ASSERT_TRUE(WaitUntil([&] { return port.QueuedBytes() == 6; }));
    pty.CloseMaster();

    std::optional<ostrel::base::Error> lost;
    // The error is kept from inside the wait, since taking hands it over once: the call that finds
    // it is also the one that removes it.
    ASSERT_TRUE(WaitUntil([&] { return (lost = port.TakeLineLost()).has_value(); }));
    EXPECT_EQ(lost->number, EIO);
    EXPECT_EQ(lost->message, "Connection to com port lost (Error: " + std::to_string(EIO) + ")");
    EXPECT_FALSE(port.TakeLineLost().has_value());
    EXPECT_EQ(port.TakeReceived(), "X1234,");
    // The port stays open until its owner closes it; closing does not hang.
    EXPECT_TRUE(port.Connected());
    port.Close();
    EXPECT_FALSE(port.Connected());
    // Counted after Close, so a wake-up caused by closing would show up as a third.
    EXPECT_EQ(wakeUps.count.load(), 2);

    // The instrument comes back on a new terminal behind the same name.
    PseudoTerminal again;
    OSTREL_REQUIRE_PTY(again);
    std::filesystem::remove(link);
    std::filesystem::create_symlink(again.SlavePath(), link);
    ASSERT_TRUE(port.Open(SettingsFor(link.string())));
    ASSERT_TRUE(again.Write("X5,"));
    EXPECT_EQ(Receive(port, 3), "X5,");
    // The earlier loss must not leak into the new connection.
    EXPECT_FALSE(port.TakeLineLost().has_value());
}

// Closes the port while another thread keeps writing. How much arrives is left open, but what does
// arrive must be the start of the stream without a gap.
TEST(SerialPort, CloseWhileBytesFlowEndsAndKeepsAnUnbrokenStart)
{
    PseudoTerminal pty;
    OSTREL_REQUIRE_PTY(pty);
    // A blocking write would wait for ever once the port is closed and nobody empties the
    // terminal, and the join below would then never return.
    ASSERT_EQ(::fcntl(pty.Master(), F_SETFL, ::fcntl(pty.Master(), F_GETFL) | O_NONBLOCK), 0);
    SerialPort port;
    ASSERT_TRUE(port.Open(SettingsFor(pty.SlavePath())));

    std::atomic<bool> stop { false };
    // No ASSERT may stand between here and the join: it would return from the test early, and
    // destroying a thread that is still joinable ends the whole program.
    std::thread instrument([&] {
        std::size_t sent = 0;
        while (!stop) {
            // Starts the pattern at the number of bytes sent so far. If the terminal takes 1000 of
            // 4096 bytes, the next block begins at 1000 and the stream stays unbroken.
            const std::string block = PatternBytes(4096, sent);
            const ssize_t written = ::write(pty.Master(), block.data(), block.size());
            if (written > 0)
                sent += static_cast<std::size_t>(written);
            else
                std::this_thread::yield();
        }
    });
    std::string received = Receive(port, 50000);
    port.Close();
    stop = true;
    instrument.join();

    EXPECT_FALSE(port.Connected());
    // Collects what reached the queue between the last take and the close; closing must not throw
    // it away.
    received += port.TakeReceived();
    ASSERT_GE(received.size(), 50000u);
    // Builds the expected text from the length received, so any length passes as long as no byte
    // is missing, doubled or out of place.
    EXPECT_EQ(received, PatternBytes(received.size()));
}

// The port is given an empty wake-up and a limit of 1000 bytes, so it must also work with nobody
// to call.
TEST(SerialPort, FullQueueDropsAndCountsTheRest)
{
    PseudoTerminal pty;
    OSTREL_REQUIRE_PTY(pty);
    SerialPort port({}, 1000);
    ASSERT_TRUE(port.Open(SettingsFor(pty.SlavePath())));
    const std::string bytes = PatternBytes(5000);
    ASSERT_TRUE(pty.Write(bytes));
    // Waits for the drop count because the queue is full long before the last byte has come: 5000
    // sent less 1000 kept leaves 4000.
    ASSERT_TRUE(WaitUntil([&] { return port.DroppedBytes() == 4000; })) << port.DroppedBytes();
    EXPECT_EQ(port.QueuedBytes(), 1000u);
    // The oldest bytes are the ones kept; later ones are dropped while the queue is full.
    EXPECT_EQ(port.TakeReceived(), bytes.substr(0, 1000));
    // Taking makes room again.
    ASSERT_TRUE(pty.Write("X9,"));
    EXPECT_EQ(Receive(port, 3), "X9,");
    // The count is a running total that taking bytes does not reset.
    EXPECT_EQ(port.DroppedBytes(), 4000u);
}

// Builds small copies of the device, class and runtime folders, so the result does not depend on
// the machine's own ports.
TEST(SerialPort, ListsPortsWithSomethingBehindThem)
{
    namespace fs = std::filesystem;
    TempDir root;
    const fs::path devices = root.Path() / "dev";
    const fs::path ttyClass = root.Path() / "class";
    const fs::path runtime = root.Path() / "run";
    fs::create_directories(devices);
    fs::create_directories(runtime / "ostrel");
    // Makes the parent folders first, since an output stream creates a file but not the folder it
    // belongs in.
    const auto touch = [](const fs::path& path, const std::string& text = {}) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };
    for (const char* name : { "ttyS0", "ttyS1", "ttyS2", "ttyUSB0", "ttyACM1", "rfcomm0", "COM10", "tty0", "null" })
        touch(devices / name);
    // ttyS0 has a UART (type 4), ttyS1 a placeholder (type 0), ttyS2 nothing.
    touch(ttyClass / "ttyS0" / "type", "4\n");
    fs::create_directories(ttyClass / "ttyS0" / "device");
    touch(ttyClass / "ttyS1" / "type", "0\n");
    fs::create_directories(ttyClass / "ttyS1" / "device");
    // COM links count; a plain file named COM10 is no port.
    fs::create_symlink(devices / "ttyUSB0", devices / "COM7");
    // Simulator links: COM3 leads somewhere, COM9 no longer does.
    fs::create_symlink(devices / "ttyACM1", runtime / "ostrel" / "COM3");
    // The target is never created, which makes this a dangling link.
    fs::create_symlink(devices / "gone", runtime / "ostrel" / "COM9");
    // COM7 now exists in both folders and must still be listed once.
    fs::create_symlink(devices / "ttyACM1", runtime / "ostrel" / "COM7");

    // Sorted by character value, so capitals come before small letters. Missing are ttyS1 and
    // ttyS2, the dangling COM9, the plain file COM10, and tty0 and null, which are no serial
    // ports.
    const std::vector<std::string> expected { "COM3", "COM7", "rfcomm0", "ttyACM1", "ttyS0", "ttyUSB0" };
    EXPECT_EQ(ListPortNames(PortFolders { devices.string(), ttyClass.string(), runtime.string() }), expected);
    // A device folder that does not exist gives an empty list and no failure, and ttyS0 in the
    // class folder alone is not enough to list it.
    EXPECT_TRUE(ListPortNames(PortFolders { (root.Path() / "none").string(), ttyClass.string(), {} }).empty());
}

}
