#pragma once

#include <string>
#include <sys/types.h>

namespace ostrel::bench::pipeline {

// The X server the window shows on, for its CPU time: one the benchmark
// started itself, or the one named by DISPLAY when it can be found.
class XServer {
public:
    XServer() = default;
    ~XServer();
    XServer(XServer const&) = delete;
    XServer& operator=(XServer const&) = delete;

    // Starts Xvfb on a free display and points DISPLAY at it. False when it
    // cannot be started.
    bool Start();
    // Finds the server of an existing display among the processes.
    void Find(const std::string& display);
    // The server's CPU time so far, or a negative value when unknown.
    double CpuSeconds() const;

    const std::string& Display() const { return m_display; }
    bool Known() const { return m_pid > 0; }

private:
    pid_t m_ownPid { 0 };
    pid_t m_pid { 0 };
    std::string m_display;
};

// A process's CPU time so far, or a negative value when unknown.
double ProcessCpuSeconds(pid_t pid);

}
