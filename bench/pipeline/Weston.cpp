/*
 * Runs Weston as a child process inside an Xvfb and tears both down again. Start brings up the X
 * server first, because the forked Weston inherits its DISPLAY, then watches Weston's log until
 * the output window appears. Only then does the environment switch from DISPLAY to
 * WAYLAND_DISPLAY, so a client must connect after Start has returned an empty text.
 */
#include "pipeline/Weston.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ostrel::bench::pipeline {

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}

// Weston is ended and reaped before its runtime folder goes, since its log lies there. The member
// m_xServer is destroyed after this body, so Xvfb outlives Weston.
Weston::~Weston()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (!m_runtime.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_runtime, ignored);
    }
}

std::string Weston::Start()
{
    if (!m_xServer.Start())
        return "Xvfb could not be started (tools/ensure-packages installs it)";
    char runtime[] = "/tmp/ostrel-bench-runtime-XXXXXX";
    if (!::mkdtemp(runtime))
        return "no runtime folder for Weston";
    m_runtime = runtime;
    ::chmod(runtime, 0700);
    m_socket = "ostrel-bench-" + std::to_string(::getpid());
    const std::string log = m_runtime + "/weston.log";
    const std::string socketArgument = "--socket=" + m_socket;
    ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDONLY);
        const int logFile = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(logFile, STDOUT_FILENO);
        ::dup2(logFile, STDERR_FILENO);
        // The window's size, at the top left where the kiosk shell puts it.
        const char* renderer = m_renderer == WestonRenderer::Pixman ? "--use-pixman" : static_cast<char*>(nullptr);
        ::execlp("weston", "weston", "--backend=x11-backend.so", "--shell=kiosk-shell.so", "--width=1023", "--height=700",
            socketArgument.c_str(), renderer, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0)
        return "Weston could not be started";
    m_pid = pid;
    // Weston is ready once its output window is on the X server.
    for (int waited = 0; waited < 200; ++waited) {
        // The log is read afresh on each pass; 200 passes with 100 ms between them give Weston
        // about 20 seconds.
        if (ReadAll(log).find("window id") != std::string::npos) {
            ::setenv("WAYLAND_DISPLAY", m_socket.c_str(), 1);
            ::unsetenv("DISPLAY");
            return {};
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            // The child is already reaped, so its id must not stay in m_pid, where the destructor
            // would signal and wait for it.
            m_pid = 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "Weston did not start on Xvfb (is weston installed?): " + ReadAll(log);
}

double Weston::CpuSeconds() const
{
    return ProcessCpuSeconds(m_pid);
}

}
