/*
 * Opens the place the packets go to and writes there without waiting for a reader. One factory
 * makes a pseudo-terminal and holds both its ends; the other opens an existing FIFO, file or
 * device and leaves m_slaveFd at -1. That value steers the later calls: without a slave descriptor
 * nothing is drained or waited for, and a hang-up is not repaired. Write reports how far it got,
 * so the caller has to keep the rest. WaitUntilRead is of use only before Close, which gives up
 * both descriptors.
 */
#include "Output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace ostrel::vibsim {

namespace {

// Reads errno, so call it straight after the failed call, before another one can overwrite it.
std::string Describe(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Raw bytes, 115200 baud, 8 data bits, no parity, one stop bit.
bool MakeRawLine(int fd)
{
    termios settings {};
    if (tcgetattr(fd, &settings) != 0)
        return false;
    // Raw mode also turns off echo and line-end translation; with echo on, a terminal would send
    // the packets back to their writer.
    cfmakeraw(&settings);
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem control lines, so a missing carrier does not matter.
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

}

std::optional<Output> Output::CreatePseudoTerminal(std::string& error)
{
    Output output;
    output.m_fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (output.m_fd < 0) {
        error = Describe("cannot open", "/dev/ptmx");
        return {};
    }
    // The slave side cannot be opened until it has been unlocked. On this and the later early
    // returns, the destructor of `output` closes what is already open.
    if (grantpt(output.m_fd) != 0 || unlockpt(output.m_fd) != 0) {
        error = Describe("cannot unlock", "/dev/ptmx");
        return {};
    }
    char name[256];
    if (ptsname_r(output.m_fd, name, sizeof name) != 0) {
        error = Describe("cannot name", "/dev/ptmx");
        return {};
    }
    output.m_path = name;
    if (!output.ReopenSlave()) {
        error = Describe("cannot open", output.m_path);
        return {};
    }
    if (!MakeRawLine(output.m_slaveFd)) {
        error = Describe("cannot set up", output.m_path);
        return {};
    }
    return output;
}

std::optional<Output> Output::OpenDevice(const std::string& path, std::string& error)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        error = Describe("cannot find", path);
        return {};
    }
    Output output;
    output.m_path = path;
    if (S_ISFIFO(status.st_mode)) {
        // Opened blocking on purpose: a write-only open with O_NONBLOCK fails at once when the
        // FIFO has no reader. The flag is added afterwards, for the writes.
        output.m_fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (output.m_fd >= 0)
            fcntl(output.m_fd, F_SETFL, fcntl(output.m_fd, F_GETFL) | O_NONBLOCK);
    } else if (S_ISREG(status.st_mode)) {
        output.m_fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    } else {
        output.m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // Write permission alone is enough, as DiscardInput never reads from a device.
        if (output.m_fd < 0 && errno == EACCES)
            output.m_fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    if (output.m_fd < 0) {
        error = Describe("cannot open", path);
        return {};
    }
    if (isatty(output.m_fd) && !MakeRawLine(output.m_fd)) {
        error = Describe("cannot set up", path);
        return {};
    }
    return output;
}

// The source is left with -1 in both descriptors, so its destructor closes nothing that now
// belongs to the new object.
Output::Output(Output&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_slaveFd(std::exchange(other.m_slaveFd, -1))
    , m_path(std::move(other.m_path))
{
}

Output::~Output()
{
    Close();
}

// On failure m_slaveFd is -1, and the object is then treated like a plain device.
bool Output::ReopenSlave()
{
    if (m_slaveFd >= 0)
        close(m_slaveFd);
    m_slaveFd = open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return m_slaveFd >= 0;
}

// Loops over short writes. If the kernel takes 4 of 9 bytes and then has no room, the result is
// written = 4 with Full; Done means that all bytes went out.
WriteResult Output::Write(std::string_view bytes)
{
    WriteResult result;
    while (result.written < bytes.size()) {
        const auto n = write(m_fd, bytes.data() + result.written, bytes.size() - result.written);
        if (n > 0) {
            result.written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno == EAGAIN) {
            result.status = WriteStatus::Full;
            return result;
        }
        // This error is seen only while SIGPIPE is ignored or blocked; otherwise the signal comes
        // first.
        if (errno == EPIPE) {
            result.status = WriteStatus::Gone;
            return result;
        }
        if (errno == EIO && m_slaveFd >= 0) {
            // The terminal was hung up on its slave side: open it afresh so
            // the next reader finds it; what was due now is lost.
            std::fprintf(stderr, "vibsim: %s was hung up; reopening it\n", m_path.c_str());
            // Reopening comes first because the raw settings are applied to the new descriptor.
            // Success is reported as Full, not Done, since the remaining bytes were not written.
            result.status = ReopenSlave() && MakeRawLine(m_slaveFd) ? WriteStatus::Full : WriteStatus::Failed;
            return result;
        }
        std::fprintf(stderr, "vibsim: cannot write to %s: %s\n", m_path.c_str(), std::strerror(errno));
        result.status = WriteStatus::Failed;
        return result;
    }
    return result;
}

void Output::DiscardInput()
{
    if (m_slaveFd < 0)
        return; // devices and files: nothing the program says matters
    char buffer[4096];
    // m_fd is non-blocking here, so the loop ends as soon as nothing is left to read.
    while (read(m_fd, buffer, sizeof buffer) > 0) {
    }
}

void Output::WaitUntilRead(std::chrono::milliseconds patience)
{
    if (m_slaveFd < 0)
        return;
    using Clock = std::chrono::steady_clock;
    constexpr auto kStep = std::chrono::milliseconds(5);
    constexpr int kEmptyChecks = 2;

    int emptyChecks = 0;
    int lastQueued = -1;
    auto lastProgress = Clock::now();
    while (emptyChecks < kEmptyChecks && Clock::now() - lastProgress < patience) {
        // Written bytes reach the queue that FIONREAD counts through the
        // kernel's flip buffer; polling the slave side, with nothing in that
        // queue, first waits until the flip buffer has been pushed into it.
        pollfd slave { m_slaveFd, POLLIN, 0 };
        poll(&slave, 1, 0);
        int queued = 0;
        if (ioctl(m_slaveFd, FIONREAD, &queued) != 0)
            return;
        // A single empty check may fall between two pushes from the flip buffer, so two in a row
        // are needed, a step apart.
        emptyChecks = queued == 0 ? emptyChecks + 1 : 0;
        // A change in either direction restarts the patience. Starting from -1, the first check
        // always counts as one.
        if (queued != lastQueued) {
            lastQueued = queued;
            lastProgress = Clock::now();
        }
        if (emptyChecks < kEmptyChecks)
            std::this_thread::sleep_for(kStep);
    }
}

void Output::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    if (m_slaveFd >= 0)
        close(m_slaveFd);
    // Resetting to -1 lets the destructor call Close again without closing a descriptor number
    // that has since been reused.
    m_fd = -1;
    m_slaveFd = -1;
}

}
