#pragma once

#include <cstddef>
#include <string>

namespace ostrel::bench::pipeline {

class Weston;
class XServer;

// The servers the window shows through: an X server, or Weston with the
// Xvfb its output window is on.
struct Servers {
    XServer& xServer;
    Weston* weston { nullptr };
};

// The hour's run: how many packets, how long the plain way may take, and
// how many frames each painting figure paints.
struct HourOptions {
    std::size_t packets { 4'608'000 };
    double literalSeconds { 20 };
    int frames { 200 };
};

// The live run: how long, how fast, which scaling, and how long each idle
// figure is measured.
struct LiveOptions {
    double seconds { 60 };
    double rate { 1280 };
    bool autoScale { false };
    double idleSeconds { 5 };
    // Where to save a picture of the window at the end, if anywhere.
    std::string screenshot;
};

// Each mode prints its figures and gives the program's exit status.

// Every packet of the hour through the window on Qt's offscreen platform,
// then the log view, the files, and the plain way side by side.
int RunHour(const HourOptions& options);
// Only the painting of one frame, on the series the packets would leave.
int RunPaintOnly(const HourOptions& options);
// The window on the X server, or through Weston, fed by the simulated
// instrument.
int RunLive(const LiveOptions& options, const Servers& servers);
// Packets into the window on the X server as fast as it takes them.
int RunFlood(std::size_t packets, XServer& xServer);

}
