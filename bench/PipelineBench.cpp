// Measures the program at the line's full rate for a whole hour: every
// packet framed, handled and drawn with automatic redraw on, the real window
// and chart widget on Qt's offscreen platform. Prints each figure beside its
// target, and the same work done the plain way (every line converted and
// drawn again on every redraw, a plain text document as log) for as long as
// that takes within a time bound.
//
//   pipeline_bench [--packets N] [--literal-seconds S] [--paint-only] [--frames N]
//   pipeline_bench --live SECONDS [--rate N] [--auto-scale] [--idle SECONDS] [--screenshot FILE] [--wayland [--gl]]
//   pipeline_bench --flood PACKETS
//
// --live runs the window on an X server (Xvfb, started here when there is no
// DISPLAY) fed by vibsim through a pseudo-terminal at N packets a second
// (1280 by default, at most 2844: the line at 256000 baud), and reports the
// CPU use of the program and of the X server, idle and while recording, how
// often and how late the picture follows the readings, and whether every
// packet sent was logged. With --wayland the window is instead a Wayland
// client of a Weston started here (on an Xvfb of its own), and the CPU use
// of the compositor and of the Xvfb beneath it is reported; Weston composes
// with its pixman renderer, or with --gl its GL renderer. --flood writes packets into the window on the X
// server through a pseudo-terminal as fast as it takes them, and reports the
// CPU time a packet costs.
//
// --paint-only measures only the painting of one frame, on the series the
// packets would leave, without running them through the program first.

#include "pipeline/FrameWatch.h"
#include "pipeline/Modes.h"
#include "pipeline/Weston.h"
#include "pipeline/XServer.h"

#include "core/base/Conversions.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using namespace ostrel::bench::pipeline;

namespace {

struct Options {
    HourOptions hour;
    double liveSeconds { 0 };
    std::size_t floodPackets { 0 };
    bool paintOnly { false };
    bool wayland { false };
    WestonRenderer renderer { WestonRenderer::Pixman };
    LiveOptions live;
};

Options Parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--paint-only"))
            options.paintOnly = true;
        else if (hasValue && !std::strcmp(argv[i], "--packets"))
            options.hour.packets = std::stoul(argv[++i]);
        else if (hasValue && !std::strcmp(argv[i], "--literal-seconds"))
            options.hour.literalSeconds = std::stod(argv[++i]);
        else if (hasValue && !std::strcmp(argv[i], "--live"))
            options.live.seconds = options.liveSeconds = std::stod(argv[++i]);
        else if (hasValue && !std::strcmp(argv[i], "--flood"))
            options.floodPackets = std::stoul(argv[++i]);
        else if (hasValue && !std::strcmp(argv[i], "--rate"))
            options.live.rate = std::clamp(std::stod(argv[++i]), 1.0, 2844.0);
        else if (hasValue && !std::strcmp(argv[i], "--idle"))
            options.live.idleSeconds = std::stod(argv[++i]);
        else if (hasValue && !std::strcmp(argv[i], "--screenshot"))
            options.live.screenshot = argv[++i];
        else if (!std::strcmp(argv[i], "--wayland"))
            options.wayland = true;
        else if (!std::strcmp(argv[i], "--gl"))
            options.renderer = WestonRenderer::Gl;
        else if (!std::strcmp(argv[i], "--auto-scale"))
            options.live.autoScale = true;
        else if (hasValue && !std::strcmp(argv[i], "--frames"))
            options.hour.frames = std::max(1, std::stoi(argv[++i]));
    }
    return options;
}

}

int main(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    // The live run shows the window on an X server as a user sees it: the
    // display given, or an Xvfb of its own.
    XServer xServer;
    // Or as a Wayland client of a Weston of its own.
    Weston weston(options.renderer);
    const bool onWayland = options.wayland && options.liveSeconds > 0;
    if (onWayland) {
        const std::string failed = weston.Start();
        if (!failed.empty()) {
            std::printf("live: %s\n", failed.c_str());
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "wayland");
    }
    const bool onScreen = options.liveSeconds > 0 || options.floodPackets > 0;
    if (onScreen && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            if (!xServer.Start()) {
                std::printf("live: no display, and Xvfb could not be started (tools/ensure-packages installs it)\n");
                return 1;
            }
        } else {
            xServer.Find(qgetenv("DISPLAY").toStdString());
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    WatchedApplication application(argc, argv);
    ostrel::base::SetDecimalSeparator(',');
    if (options.floodPackets > 0)
        return RunFlood(options.floodPackets, xServer);
    if (options.liveSeconds > 0)
        return RunLive(options.live, onWayland ? Servers { weston.Beneath(), &weston } : Servers { xServer });
    if (options.paintOnly)
        return RunPaintOnly(options.hour);
    return RunHour(options.hour);
}
