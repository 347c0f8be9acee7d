#include "core/acquisition/SerialPort.h"

#include "core/acquisition/RuntimeFolder.h"

#include "core/base/Posix.h"

#include <array>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace ostrel::acquisition {

namespace {

// The steps of opening a port, as the error box names them.
constexpr const char* kOpenStep = "Unable to open com port";
constexpr const char* kSetupStep = "SetupComm function failed";
constexpr const char* kStateStep = "SetCommState function failed";
constexpr const char* kTimeoutsStep = "SetCommTimeouts failed";
constexpr const char* kLostLine = "Connection to com port lost";

// "<step> (Error: <n>)": the message a failure box shows.
base::Error StepError(const char* step, int errorNumber)
{
    return base::Error { std::string(step) + " (Error: " + std::to_string(errorNumber) + ")", errorNumber };
}

// A rate the line may run at that has no speed constant of its own goes
// through the kernel's termios2 interface, where the rate is a number. Its
// layout is the kernel's generic one, declared here because the kernel's
// header clashes with <termios.h>.
#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || defined(__riscv))
#    define OSTREL_HAS_TERMIOS2 1
struct KernelTermios2 {
    unsigned int c_iflag;
    unsigned int c_oflag;
    unsigned int c_cflag;
    unsigned int c_lflag;
    unsigned char c_line;
    unsigned char c_cc[19];
    unsigned int c_ispeed;
    unsigned int c_ospeed;
};
static_assert(sizeof(KernelTermios2) == 44);
constexpr unsigned long kGetTermios2 = _IOR('T', 0x2A, KernelTermios2);
constexpr unsigned long kSetTermios2 = _IOW('T', 0x2B, KernelTermios2);
// The speed bits that say "the rate is in c_ispeed/c_ospeed".
constexpr unsigned int kOtherRate = 0010000;
#else
#    define OSTREL_HAS_TERMIOS2 0
#endif

std::optional<speed_t> StandardSpeed(int rate)
{
    static constexpr std::pair<int, speed_t> speeds[] {
        { 50, B50 }, { 75, B75 }, { 110, B110 }, { 134, B134 }, { 150, B150 }, { 200, B200 }, { 300, B300 },
        { 600, B600 }, { 1200, B1200 }, { 1800, B1800 }, { 2400, B2400 }, { 4800, B4800 }, { 9600, B9600 },
        { 19200, B19200 }, { 38400, B38400 }, { 57600, B57600 }, { 115200, B115200 }, { 230400, B230400 },
        { 460800, B460800 }, { 500000, B500000 }, { 576000, B576000 }, { 921600, B921600 },
        { 1000000, B1000000 }, { 1152000, B1152000 }, { 1500000, B1500000 }, { 2000000, B2000000 },
        { 2500000, B2500000 }, { 3000000, B3000000 }, { 3500000, B3500000 }, { 4000000, B4000000 },
    };
    for (const auto& [value, speed] : speeds) {
        if (value == rate)
            return speed;
    }
    return std::nullopt;
}

// Pseudo-terminals (UNIX98 and the old BSD kind) have no modem lines and no
// character framing: the kernel keeps them at 8 bits without parity.
bool IsPseudoTerminal(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode))
        return false;
    const unsigned int deviceMajor = major(status.st_rdev);
    return (deviceMajor >= 136 && deviceMajor <= 143) || deviceMajor == 3;
}

enum class Terminal {
    Serial,
    Pseudo,
};

// Sets a rate that has no speed constant; 0 or the error number.
int SetOtherRate(int fd, int rate)
{
#if OSTREL_HAS_TERMIOS2
    KernelTermios2 settings {};
    if (::ioctl(fd, kGetTermios2, &settings) != 0)
        return errno;
    settings.c_cflag &= ~static_cast<unsigned int>(CBAUD);
    settings.c_cflag |= kOtherRate;
    settings.c_ispeed = settings.c_ospeed = static_cast<unsigned int>(rate);
    if (::ioctl(fd, kSetTermios2, &settings) != 0)
        return errno;
    return 0;
#else
    (void)fd;
    (void)rate;
    return EINVAL;
#endif
}

// Whether the line runs at the rate, within what a divisor can reach.
bool OtherRateTook(int fd, int rate)
{
#if OSTREL_HAS_TERMIOS2
    KernelTermios2 settings {};
    if (::ioctl(fd, kGetTermios2, &settings) != 0 || (settings.c_cflag & CBAUD) != kOtherRate)
        return false;
    const long difference = static_cast<long>(settings.c_ospeed) - rate;
    return std::labs(difference) * 100 <= static_cast<long>(rate) * 3;
#else
    (void)fd;
    (void)rate;
    return false;
#endif
}

// Holds DTR and RTS as the settings say; 0 or the error number.
int SetModemLines(int fd, const FlowControl& flow, Terminal terminal)
{
    int raise = 0;
    int lower = 0;
    (flow.dtr == DtrControl::Off ? lower : raise) |= TIOCM_DTR;
    // With handshaking the kernel drives RTS; it starts raised so the other
    // side may send. Linux has no RTS toggling: the line stays low.
    (flow.rts == RtsControl::On || flow.rts == RtsControl::Handshake ? raise : lower) |= TIOCM_RTS;
    for (auto [request, bits] : { std::pair { TIOCMBIS, raise }, std::pair { TIOCMBIC, lower } }) {
        if (bits == 0 || ::ioctl(fd, request, &bits) == 0)
            continue;
        if (terminal == Terminal::Pseudo && (errno == ENOTTY || errno == EINVAL))
            continue;
        return errno;
    }
    return 0;
}

// Puts the line in raw mode with the chosen framing, rate and flow control,
// then reads the settings back; 0 or the error number.
int ConfigureLine(int fd, const PortSettings& settings, Terminal terminal)
{
    termios line {};
    if (::tcgetattr(fd, &line) != 0)
        return errno;
    // Raw: every byte passes as it is, NUL and CR/LF included.
    ::cfmakeraw(&line);
    line.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | IXON | IXOFF | IXANY);
    // A break on the line is no data.
    line.c_iflag |= IGNBRK;
    if (settings.parityCheck)
        line.c_iflag |= INPCK;
    if (settings.flow.xonXoffOut)
        line.c_iflag |= IXON;
    if (settings.flow.xonXoffIn)
        line.c_iflag |= IXOFF;

    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    line.c_cflag |= CLOCAL | CREAD;
    switch (settings.dataBits) {
    case 5: line.c_cflag |= CS5; break;
    case 6: line.c_cflag |= CS6; break;
    case 7: line.c_cflag |= CS7; break;
    case 8: line.c_cflag |= CS8; break;
    default: return EINVAL;
    }
    // Linux has no 1.5 stop bits; two is the nearest.
    if (settings.stopBits != StopBits::One)
        line.c_cflag |= CSTOPB;
    switch (settings.parity) {
    case Parity::None: break;
    case Parity::Odd: line.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: line.c_cflag |= PARENB; break;
    case Parity::Mark: line.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: line.c_cflag |= PARENB | CMSPAR; break;
    }
    if (settings.flow.rts == RtsControl::Handshake || settings.flow.ctsFlow)
        line.c_cflag |= CRTSCTS;

    const int rate = settings.EffectiveBaudRate();
    if (rate <= 0)
        return EINVAL;
    const std::optional<speed_t> speed = StandardSpeed(rate);
    if (!speed && !OSTREL_HAS_TERMIOS2)
        return EINVAL;
    if (::cfsetispeed(&line, speed.value_or(B38400)) != 0 || ::cfsetospeed(&line, speed.value_or(B38400)) != 0)
        return errno;
    if (::tcsetattr(fd, TCSANOW, &line) != 0)
        return errno;
    if (!speed) {
        if (const int error = SetOtherRate(fd, rate))
            return error;
    }
    if (const int error = SetModemLines(fd, settings.flow, terminal))
        return error;

    // tcsetattr succeeds when any part took: check every part.
    termios actual {};
    if (::tcgetattr(fd, &actual) != 0)
        return errno;
    constexpr tcflag_t inputMask = IGNBRK | BRKINT | INPCK | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF;
    constexpr tcflag_t localMask = ICANON | ECHO | ECHONL | ISIG | IEXTEN;
    tcflag_t controlMask = CSTOPB | CRTSCTS | CLOCAL | CREAD;
    if (terminal == Terminal::Serial)
        controlMask |= CSIZE | PARENB | PARODD | CMSPAR;
    const bool took = (actual.c_iflag & inputMask) == (line.c_iflag & inputMask)
        && (actual.c_oflag & OPOST) == (line.c_oflag & OPOST) && (actual.c_lflag & localMask) == (line.c_lflag & localMask)
        && (actual.c_cflag & controlMask) == (line.c_cflag & controlMask)
        && (speed ? ::cfgetospeed(&actual) == *speed : OtherRateTook(fd, rate));
    return took ? 0 : EINVAL;
}

// Reads return at once with what has arrived; 0 or the error number.
int SetImmediateReads(int fd)
{
    termios line {};
    if (::tcgetattr(fd, &line) != 0)
        return errno;
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &line) != 0)
        return errno;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return errno;
    if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return errno;
    termios actual {};
    if (::tcgetattr(fd, &actual) != 0)
        return errno;
    return actual.c_cc[VMIN] == 0 && actual.c_cc[VTIME] == 0 ? 0 : EINVAL;
}

}

SerialPort::SerialPort(WakeUp wakeUp, std::size_t queueLimit)
    : m_wakeUp(std::move(wakeUp))
    , m_queueLimit(queueLimit)
{
}

SerialPort::~SerialPort()
{
    Close();
}

base::Status SerialPort::Open(const PortSettings& settings)
{
    if (Connected())
        return {};

    // 1. The device, for this program alone.
    m_devicePath.clear();
    for (const std::string& candidate : DeviceCandidates(settings.portName, RuntimeDirectory())) {
        struct stat status {};
        if (::stat(candidate.c_str(), &status) == 0) {
            m_devicePath = candidate;
            break;
        }
    }
    if (m_devicePath.empty())
        return FailStep(kOpenStep, ENOENT);
    auto device = base::posix::OpenFile(m_devicePath, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (!device)
        return FailStep(kOpenStep, device.GetError().number);
    m_device = std::move(device.Value());
    const int fd = m_device.Get();
    // The lock keeps out every opener that locks too, this program included;
    // the exclusive flag keeps out the rest (except the superuser).
    if (auto locked = base::posix::LockExclusive(fd, base::posix::LockWait::DontWait); !locked) {
        const int number = locked.GetError().number;
        return FailStep(kOpenStep, number == EWOULDBLOCK ? EBUSY : number);
    }
    if (::isatty(fd)) {
        if (::ioctl(fd, TIOCEXCL) != 0)
            return FailStep(kOpenStep, errno);
        m_exclusive = true;
    }
    m_stop.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_stop)
        return FailStep(kOpenStep, errno);

    // 2. A terminal, with nothing stale in its queues.
    termios line {};
    if (::tcgetattr(fd, &line) != 0 || ::tcflush(fd, TCIOFLUSH) != 0)
        return FailStep(kSetupStep, errno);

    // 3. The line settings.
    const Terminal terminal = IsPseudoTerminal(fd) ? Terminal::Pseudo : Terminal::Serial;
    if (const int error = ConfigureLine(fd, settings, terminal))
        return FailStep(kStateStep, error);

    // 4. Reads that never wait.
    if (const int error = SetImmediateReads(fd))
        return FailStep(kTimeoutsStep, error);

    {
        std::lock_guard lock(m_mutex);
        m_lineLost.reset();
    }
    try {
        m_reader = std::thread(&SerialPort::ReadLoop, this);
    } catch (const std::system_error& error) {
        return FailStep(kOpenStep, error.code().value());
    }
    return {};
}

base::Status SerialPort::Reconfigure(const PortSettings& settings, const PortSettings& previous)
{
    if (!Connected())
        return {};
    const int fd = m_device.Get();
    const Terminal terminal = IsPseudoTerminal(fd) ? Terminal::Pseudo : Terminal::Serial;
    int error = ConfigureLine(fd, settings, terminal);
    if (error == 0)
        error = SetImmediateReads(fd);
    if (error == 0)
        return {};
    // Back to what ran before, as far as the line lets it: the refusal is
    // what the user is told.
    if (ConfigureLine(fd, previous, terminal) == 0)
        SetImmediateReads(fd);
    return StepError(kStateStep, error);
}

void SerialPort::Close()
{
    if (!Connected())
        return;
    if (m_reader.joinable()) {
        while (::eventfd_write(m_stop.Get(), 1) != 0 && errno == EINTR) {
        }
        m_reader.join();
    }
    ReleaseDevice();
}

std::string SerialPort::TakeReceived()
{
    std::string bytes;
    std::lock_guard lock(m_mutex);
    bytes.swap(m_queue);
    return bytes;
}

std::size_t SerialPort::QueuedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

std::uint64_t SerialPort::DroppedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

std::optional<base::Error> SerialPort::TakeLineLost()
{
    std::optional<int> lost;
    {
        std::lock_guard lock(m_mutex);
        lost = std::exchange(m_lineLost, std::nullopt);
    }
    if (!lost)
        return std::nullopt;
    return StepError(kLostLine, *lost);
}

void SerialPort::ReadLoop()
{
    std::array<char, 64 * 1024> buffer;
    const int device = m_device.Get();
    const int stopper = m_stop.Get();
    std::array<pollfd, 2> watched { pollfd { device, POLLIN, 0 }, pollfd { stopper, POLLIN, 0 } };
    constexpr auto kGather = std::chrono::milliseconds(kGatherMilliseconds);
    // When the pause after the last read ended, or was due to end.
    std::chrono::steady_clock::time_point pauseEnd {};
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            RecordLineLost(errno);
            return;
        }
        if (watched[1].revents != 0)
            return;
        const short events = watched[0].revents;
        if (events & POLLNVAL) {
            RecordLineLost(EBADF);
            return;
        }
        if (!(events & (POLLIN | POLLHUP | POLLERR)))
            continue;

        // Line errors are no concern here: whatever the driver hands over is
        // queued, and a hang-up still leaves what arrived before it.
        int lostError = 0;
        const ssize_t count = ::read(device, buffer.data(), buffer.size());
        if (count > 0) {
            Append(buffer.data(), static_cast<std::size_t>(count));
            // Bytes coming faster than a pause lets the driver hold: read on.
            if (static_cast<std::size_t>(count) >= kBacklogBytes)
                continue;
            // Let the next bytes gather in the driver for a moment rather than
            // wake for every packet; only a stop cuts the pause short. The
            // pauses keep a steady beat while bytes flow: a wake-up that came
            // late shortens the next pause, so the owner is woken as often as
            // the beat says, however late the machine wakes the reader.
            const auto now = std::chrono::steady_clock::now();
            pauseEnd = now - pauseEnd > kGather ? now + kGather : pauseEnd + kGather;
            const auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(pauseEnd - now);
            const timespec timeout { static_cast<time_t>(pause.count() / 1'000'000'000), static_cast<long>(pause.count() % 1'000'000'000) };
            pollfd stop { stopper, POLLIN, 0 };
            if (::ppoll(&stop, 1, &timeout, nullptr) > 0)
                return;
            continue;
        }
        else if (count < 0 && errno != EAGAIN && errno != EINTR)
            lostError = errno;
        else if (count == 0 && (events & POLLIN))
            // Readable yet nothing to read: a hung-up terminal's end of file.
            lostError = EIO;
        if (lostError == 0 && count <= 0 && (events & (POLLHUP | POLLERR)))
            lostError = EIO;
        if (lostError != 0) {
            RecordLineLost(lostError);
            return;
        }
    }
}

void SerialPort::Append(const char* bytes, std::size_t count)
{
    bool wasEmpty = false;
    {
        std::lock_guard lock(m_mutex);
        wasEmpty = m_queue.empty();
        const std::size_t room = m_queueLimit > m_queue.size() ? m_queueLimit - m_queue.size() : 0;
        const std::size_t kept = std::min(room, count);
        m_queue.append(bytes, kept);
        m_dropped += count - kept;
        wasEmpty = wasEmpty && kept > 0;
    }
    if (wasEmpty && m_wakeUp)
        m_wakeUp();
}

void SerialPort::RecordLineLost(int errorNumber)
{
    {
        std::lock_guard lock(m_mutex);
        m_lineLost = errorNumber;
    }
    if (m_wakeUp)
        m_wakeUp();
}

void SerialPort::ReleaseDevice()
{
    // The exclusive flag belongs to the terminal and would outlive this
    // descriptor on a pseudo-terminal.
    if (m_device && m_exclusive)
        ::ioctl(m_device.Get(), TIOCNXCL);
    m_device.Reset();
    m_stop.Reset();
    m_exclusive = false;
}

base::Error SerialPort::FailStep(const char* step, int errorNumber)
{
    ReleaseDevice();
    return StepError(step, errorNumber);
}

std::string RuntimeDirectory()
{
    return RuntimeFolder(CreateFolder::No);
}

namespace {

bool StartsWith(const std::string& text, std::string_view prefix)
{
    return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A ttyS name is there for every possible UART; only those with hardware
// behind them have a port type other than "unknown" (0).
bool IsRealUart(const std::filesystem::path& ttyClassEntry)
{
    std::error_code error;
    if (!std::filesystem::exists(ttyClassEntry / "device", error))
        return false;
    std::ifstream typeFile(ttyClassEntry / "type");
    int type = -1;
    if (typeFile >> type)
        return type != 0;
    return true;
}

}

std::vector<std::string> ListPortNames(const PortFolders& folders)
{
    namespace fs = std::filesystem;
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folders.devices, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (StartsWith(name, "ttyS")) {
            if (IsRealUart(fs::path(folders.ttyClass) / name))
                names.insert(name);
        } else if (StartsWith(name, "ttyUSB") || StartsWith(name, "ttyACM") || StartsWith(name, "rfcomm")) {
            names.insert(name);
        } else if (StartsWith(name, "COM")) {
            std::error_code statusError;
            if (entry->is_symlink(statusError) || entry->is_character_file(statusError))
                names.insert(name);
        }
    }
    if (!folders.runtime.empty()) {
        error.clear();
        const fs::path links = fs::path(folders.runtime) / "ostrel";
        for (fs::directory_iterator entry(links, error), end; !error && entry != end; entry.increment(error)) {
            // A link whose device is gone leads nowhere.
            std::error_code existsError;
            if (fs::exists(entry->path(), existsError))
                names.insert(entry->path().filename().string());
        }
    }
    std::vector<std::string> sorted(names.begin(), names.end());
    SortPortNames(sorted);
    return sorted;
}

std::vector<std::string> AvailablePortNames()
{
    return ListPortNames(PortFolders { .runtime = RuntimeDirectory() });
}

}
