#pragma once

#include "pipeline/XServer.h"

#include <string>
#include <sys/types.h>

namespace ostrel::bench::pipeline {

// How Weston composes. Its pixman renderer reads the window's buffer at
// every repaint and so holds on to it: Qt paints each frame into another
// buffer, the last frame copied in first. Its GL renderer (here Mesa's
// software GL) takes the buffer into a texture and lets it go at once, as
// desktop compositors do, and Qt paints every frame into the same buffer.
enum class WestonRenderer {
    Pixman,
    Gl,
};

// Weston as the compositor the window shows through: its X11 backend in an
// Xvfb of its own, so that every frame goes the whole way to a screen as a
// user's would. Under the headless backend the frames would end in memory
// and the cost of showing them would be left out.
class Weston {
public:
    explicit Weston(WestonRenderer renderer = WestonRenderer::Pixman)
        : m_renderer(renderer)
    {
    }
    ~Weston();
    Weston(Weston const&) = delete;
    Weston& operator=(Weston const&) = delete;

    // Starts Xvfb and Weston on it, and points WAYLAND_DISPLAY and
    // XDG_RUNTIME_DIR at Weston. Gives why it could not, or an empty text.
    std::string Start();
    // The compositor's CPU time so far, or a negative value when unknown.
    double CpuSeconds() const;

    bool Known() const { return m_pid > 0; }
    WestonRenderer Renderer() const { return m_renderer; }
    // The Xvfb that Weston's output window is on.
    XServer& Beneath() { return m_xServer; }
    const std::string& Socket() const { return m_socket; }

private:
    WestonRenderer m_renderer;
    XServer m_xServer;
    pid_t m_pid { 0 };
    std::string m_runtime;
    std::string m_socket;
};

}
