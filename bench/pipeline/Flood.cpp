/*
 * Measures what the window costs when readings arrive with no pacing. A writer thread feeds
 * packets into one end of a pseudo-terminal whose other end the window opens as its port, while
 * the calling thread runs the event loop in short waits. The wait ends when the lines in the log
 * and the hourly files add up to the packets, or when the log stands still for five seconds.
 */
#include "pipeline/Common.h"
#include "pipeline/FrameWatch.h"
#include "pipeline/Modes.h"
#include "pipeline/XServer.h"

#include "support/FakeWindowDialogs.h"
#include "support/TempDir.h"
#include "ui/acquisition/ComPort.h"
#include "ui/app/LogView.h"
#include "ui/app/MainWindow.h"
#include "ui/graph/ChartWidget.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace ostrel::bench::pipeline {

namespace {

// Writes the packets into the pseudo-terminal in blocks; gives the writing
// thread's CPU time, or nothing when the terminal took no more.
std::optional<double> WritePackets(int master, std::size_t packets)
{
    // At 9 bytes a packet, a full block is 63,000 bytes.
    constexpr std::size_t kBlock = 7'000; // packets a write
    for (std::size_t first = 0; first < packets; first += kBlock) {
        const std::string bytes = Packets(first, std::min(kBlock, packets - first));
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const ssize_t n = ::write(master, rest.data(), rest.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::nullopt;
            // A write may take only part of the block; the rest is offered again.
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Counts the calling thread only, so this has to run on the writer thread itself.
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The lines logged: the log's, and those of the hourly saves that may have
// emptied it meanwhile.
std::size_t LinesLogged(app::TForm1& form, std::filesystem::path const& folder)
{
    // With 4,000 lines left in the log and 6,000 in a saved file, the sum is 10,000.
    std::size_t lines = form.Log().Count();
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("V_") && entry.path().extension() == ".vib") {
            std::ifstream in(entry.path(), std::ios::binary);
            lines += static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
        }
    return lines;
}

}

// Packets pushed through a pseudo-terminal into the window on the X server
// as fast as the window takes them: what an hour of readings costs the
// program when nothing paces them.
int RunFlood(std::size_t packets, XServer& xServer)
{
    testing::FakeWindowDialogs dialogs;
    testing::TempDir folder;
    // LinesLogged looks for the hourly files in this folder. The form is declared later, so it is
    // destroyed before the folder is.
    testing::WorkingDirectory inFolder(folder.Path());
    app::TForm1 form(&dialogs, nullptr, app::Journaling::InWorkingDirectory);
    form.show();
    Wait(1.0);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::printf("flood: no pseudo-terminal\n");
        return 1;
    }
    // In line mode the terminal would hold the bytes back until a newline, which the packets do
    // not contain; raw mode passes them on as they come.
    termios raw {};
    ::tcgetattr(master, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(master, TCSANOW, &raw);
    auto settings = form.comport1().Settings();
    settings.portName = ::ptsname(master);
    form.comport1().SetSettings(settings);
    form.opencomport1Click();
    Watch().Watch(form.curve2, form.memo1->viewport());
    const auto observer = form.memo1->Log().AddObserver([](model::TextChange const& change) {
        if (change.kind == model::ChangeKind::Appended)
            Watch().Handled();
    });
    // Keeps the two watched widgets but clears the counts, so start-up painting is left out.
    Watch().Reset();

    // Covers all threads, the writer's too, whose share is taken off below.
    const double cpuBefore = CpuSeconds();
    const double xBefore = xServer.CpuSeconds();
    const auto begin = Clock::now();
    std::atomic<double> writerCpu { 0.0 };
    std::atomic<bool> written { false };
    std::thread writer([&] {
        if (const auto cpu = WritePackets(master, packets)) {
            // Set before the flag, so whoever sees the flag also finds the time.
            writerCpu = *cpu;
            written = true;
        }
    });
    std::size_t last = 0;
    for (auto idleSince = Clock::now(); Seconds(Clock::now() - idleSince) < 5.0;) {
        Wait(0.2);
        // The saved files are read through only once the writer is done and the log has not
        // changed over a whole wait.
        if (written && form.Log().Count() == last && LinesLogged(form, folder.Path()) >= packets)
            break;
        if (form.Log().Count() != last) {
            last = form.Log().Count();
            idleSince = Clock::now();
        }
    }
    const double wall = Seconds(Clock::now() - begin);
    const double cpu = CpuSeconds() - cpuBefore - writerCpu;
    const double xCpu = xServer.CpuSeconds() - xBefore;
    writer.join();
    const std::size_t total = LinesLogged(form, folder.Path());
    form.memo1->Log().RemoveObserver(observer);
    form.opencomport1Click();
    ::close(master);
    std::printf("flood: %zu packets through a pseudo-terminal into the window, as fast as it takes them:\n", packets);
    Report("packets logged", static_cast<double>(total), "", "= packets written");
    Report("wall time", wall, "s", "");
    Report("CPU time per packet, the program (the writer not counted)", 1e6 * cpu / static_cast<double>(packets), "us", "<= 5 us");
    if (xServer.Known())
        Report("CPU time of the X server", xCpu, "s", "");
    // Flowing is the time from the first to the last reading handled, 0 when there was none, hence
    // the test before dividing.
    Report("updates a second", Watch().Flowing() > 0 ? Watch().dataFrames() / Watch().Flowing() : 0.0, "/s", "");
    // The count alone decides the result here; a missed target is only printed.
    return total == packets ? 0 : 1;
}

}
