#pragma once

#include "pipeline/XServer.h"

#include <string>
#include <sys/types.h>

namespace ostrel::bench::pipeline {

// Weston as the compositor the window shows through: its X11 backend with
// the pixman renderer, in an Xvfb of its own, so that every frame goes the
// whole way to a screen as a user's would. Under the headless backend the
// frames would end in memory and the cost of showing them would be left out.
class Weston {
public:
    Weston() = default;
    ~Weston();
    Weston(Weston const&) = delete;
    Weston& operator=(Weston const&) = delete;

    // Starts Xvfb and Weston on it, and points WAYLAND_DISPLAY and
    // XDG_RUNTIME_DIR at Weston. Gives why it could not, or an empty text.
    std::string Start();
    // The compositor's CPU time so far, or a negative value when unknown.
    double CpuSeconds() const;

    bool Known() const { return m_pid > 0; }
    // The Xvfb that Weston's output window is on.
    XServer& Beneath() { return m_xServer; }
    const std::string& Socket() const { return m_socket; }

private:
    XServer m_xServer;
    pid_t m_pid { 0 };
    std::string m_runtime;
    std::string m_socket;
};

}
