#include "pipeline/Common.h"
#include "pipeline/FrameWatch.h"
#include "pipeline/Modes.h"
#include "pipeline/Weston.h"
#include "pipeline/XServer.h"

#include "support/FakeWindowDialogs.h"
#include "support/TempDir.h"
#include "ui/acquisition/ComPort.h"
#include "ui/app/LogView.h"
#include "ui/app/MainWindow.h"
#include "ui/graph/ChartWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <map>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ostrel::bench::pipeline {

namespace {

using Stretches = std::vector<std::pair<Clock::time_point, Clock::time_point>>;

// How late this machine wakes a thread that does nothing but sleep.
struct WakeUps {
    std::vector<double> lateMs;
    // When it should have woken and when it did, where that was over 20 ms.
    Stretches late;
};

// What the run cost the program, the X server and the compositor.
struct RunTimes {
    double cpu { 0 };
    // Each thread's CPU time in the run, ms, by name and number.
    std::map<std::string, double> threadsMs;
    double xCpu { 0 };
    double compositorCpu { 0 };
    double wall { 0 };
};

// The CPU time so far of the servers the window shows through.
struct ServerCpu {
    double x { 0 };
    double compositor { 0 };
};

ServerCpu SampleServers(const Servers& servers)
{
    return { servers.xServer.CpuSeconds(), servers.weston ? servers.weston->CpuSeconds() : 0.0 };
}

// The servers' shares of one core over wall seconds: the X server's alone,
// or the compositor's with the Xvfb beneath it.
void ReportServers(const Servers& servers, const ServerCpu& spent, double wall, const char* xLabel,
    const char* compositorLabel, const char* beneathLabel)
{
    if (servers.weston && servers.weston->Known()) {
        Report(compositorLabel, 100.0 * spent.compositor / wall, "%", "");
        if (servers.xServer.Known())
            Report(beneathLabel, 100.0 * spent.x / wall, "%", "");
        return;
    }
    if (servers.xServer.Known())
        Report(xLabel, 100.0 * spent.x / wall, "%", "");
}

// What the screen shows of the chart against painting it afresh.
struct ScreenCheck {
    // Pixels unlike, or -1 when not compared.
    long differing { -1 };
    QRect differs;
};

// What was sent against what was logged.
struct Delivery {
    std::size_t sent { 0 };
    // Sent before the port was opened.
    std::size_t before { 0 };
    std::size_t hourlyFiles { 0 };
    std::size_t logged { 0 };
    std::size_t matching { 0 };
};

// The window settles on the screen: shown, and painted until a second
// passes without a paint. On a busy machine the X server may take a while
// to show it, and the first frames of a window are no idle time.
void Settle(app::TForm1& form)
{
    for (int waited = 0; waited < 200 && !(form.windowHandle() && form.windowHandle()->isExposed()); ++waited)
        Wait(0.05);
    for (int seconds = 0; seconds < 10; ++seconds) {
        long const paints = Watch().AllPaints();
        Wait(1.0);
        if (Watch().AllPaints() == paints)
            break;
    }
}

// Idle: the port closed, then open on a line that sends nothing.
void ReportIdle(app::TForm1& form, const LiveOptions& options, const Servers& servers)
{
    auto idle = [&](const char* what) {
        Watch().Reset();
        const double cpuBefore = CpuSeconds();
        const double threadBefore = ThreadCpuMs();
        const ServerCpu serversBefore = SampleServers(servers);
        const auto begin = Clock::now();
        Wait(options.idleSeconds);
        const double wall = Seconds(Clock::now() - begin);
        char label[96];
        std::snprintf(label, sizeof label, "idle, %s: CPU use of one core", what);
        Report(label, 100.0 * (CpuSeconds() - cpuBefore) / wall, "%", "0 %");
        Report("  of which the window's thread", 100.0 * (ThreadCpuMs() - threadBefore) / 1e3 / wall, "%", "");
        const ServerCpu serversAfter = SampleServers(servers);
        ReportServers(servers, { serversAfter.x - serversBefore.x, serversAfter.compositor - serversBefore.compositor }, wall,
            "  the X server's", "  the compositor's (Weston)", "  the Xvfb's beneath it");
        Report("  timer events a second", Watch().timerEvents() / wall, "", "0");
        for (const auto& [name, count] : Watch().Timers())
            std::printf("    %-56s %8d\n", name.c_str(), count);
    };
    idle("port closed");
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) {
        auto settings = form.comport1().Settings();
        settings.portName = ::ptsname(master);
        form.comport1().SetSettings(settings);
        form.opencomport1Click();
        Wait(0.5);
        idle("port open, no data");
        form.opencomport1Click();
    }
    if (master >= 0)
        ::close(master);
}

// The simulated instrument at the chosen rate on a link of its own, writing
// what it sends to sentLog. False when it did not start.
bool StartSimulator(QProcess& simulator, const LiveOptions& options, const QString& link, const QString& sentLog)
{
    // The slowest line that carries the rate.
    const int baud = options.rate <= 1280.0 ? 115200 : static_cast<int>(std::ceil(options.rate * 90.0));
    simulator.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/vibsim"),
        { QStringLiteral("--link"), link, QStringLiteral("--baud"), QString::number(baud), QStringLiteral("--rate"),
            QString::number(options.rate), QStringLiteral("--duration"), QString::number(options.seconds),
            QStringLiteral("--seed"), QStringLiteral("7"), QStringLiteral("--log"), sentLog });
    return simulator.waitForReadyRead(10000);
}

// Waits as the program does, in its event loop woken by the port, until the
// simulator ends. Meanwhile a thread that only sleeps finds how late the
// machine wakes it: the floor under any lag the window shows. Its own CPU
// time is taken off the program's.
RunTimes Record(QProcess& simulator, const LiveOptions& options, const Servers& servers, WakeUps& wakeUps)
{
    std::atomic<bool> probing { true };
    double probeCpuMs = 0.0;
    std::thread probe([&] {
        constexpr auto kSleep = std::chrono::milliseconds(45);
        while (probing) {
            const auto before = Clock::now();
            std::this_thread::sleep_for(kSleep);
            const auto after = Clock::now();
            wakeUps.lateMs.push_back(1e3 * Seconds(after - before - kSleep));
            if (after - before - kSleep > FrameWatch::kStall)
                wakeUps.late.push_back({ before + kSleep, after });
        }
        probeCpuMs = ThreadCpuMs();
    });
    const double cpuBefore = CpuSeconds();
    const auto threadsBefore = ThreadsCpuMs();
    const ServerCpu serversBefore = SampleServers(servers);
    const auto begin = Clock::now();
    {
        QEventLoop loop;
        QObject::connect(&simulator, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(static_cast<int>((options.seconds + 30) * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    }
    probing = false;
    probe.join();
    RunTimes times;
    times.cpu = CpuSeconds() - cpuBefore - probeCpuMs / 1e3;
    for (const auto& [thread, ms] : ThreadsCpuMs()) {
        const auto before = threadsBefore.find(thread);
        times.threadsMs[thread] = ms - (before == threadsBefore.end() ? 0.0 : before->second);
    }
    const ServerCpu serversAfter = SampleServers(servers);
    times.xCpu = serversAfter.x - serversBefore.x;
    times.compositorCpu = serversAfter.compositor - serversBefore.compositor;
    times.wall = Seconds(Clock::now() - begin);
    return times;
}

// What the screen shows of the chart against painting it afresh: frames
// repaint only what changed, and must leave the same picture. Saves a
// picture of the window when asked to.
ScreenCheck CheckScreen(app::TForm1& form, const std::string& platform, const std::string& screenshot)
{
    ScreenCheck check;
    QScreen* screen = form.screen();
    if (!screen || platform != "xcb")
        return check;
    // The part of the chart that frames repaint.
    const QRect chart = form.curve2->PictureRect().translated(form.curve2->pos());
    const QImage shown = screen->grabWindow(form.winId(), chart.x(), chart.y(), chart.width(), chart.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    // The window painted afresh over the same place, with the controls that
    // lie over the chart's margins.
    const QImage fresh = form.grab(chart).toImage().convertToFormat(QImage::Format_RGB32);
    if (shown.size() == fresh.size()) {
        check.differing = 0;
        for (int row = 0; row < shown.height(); ++row)
            for (int column = 0; column < shown.width(); ++column)
                if (shown.pixel(column, row) != fresh.pixel(column, row)) {
                    check.differs = check.differs.united(QRect(column, row, 1, 1));
                    ++check.differing;
                }
    }
    if (!screenshot.empty())
        screen->grabWindow(form.winId()).save(QString::fromStdString(screenshot));
    return check;
}

// Compares what was sent with what was logged: the hourly files written
// meanwhile, oldest first, then the log. Packets the instrument sent before
// the port was opened were never the program's to receive.
Delivery CompareSentWithLogged(const QString& sentLog, const std::filesystem::path& folder, app::TForm1& form)
{
    std::ifstream sent(sentLog.toStdString());
    std::vector<std::pair<int, int>> expected;
    int x = 0, y = 0;
    while (sent >> x >> y)
        expected.emplace_back(x, y);
    std::remove(sentLog.toStdString().c_str());
    std::vector<std::pair<int, int>> logged;
    const auto addLine = [&](std::string_view line) {
        int lx = 0, ly = 0;
        if (std::sscanf(std::string(line).c_str(), "%d %d", &lx, &ly) == 2)
            logged.emplace_back(lx, ly);
    };
    std::vector<std::filesystem::path> hourlyFiles;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("V_") && entry.path().extension() == ".vib")
            hourlyFiles.push_back(entry.path());
    std::sort(hourlyFiles.begin(), hourlyFiles.end(), [](const auto& a, const auto& b) {
        return std::filesystem::last_write_time(a) < std::filesystem::last_write_time(b);
    });
    for (const auto& file : hourlyFiles) {
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            addLine(line);
    }
    form.Log().ForEachLine(addLine);
    std::size_t before = 0;
    auto matchesFrom = [&](std::size_t k) {
        for (std::size_t i = 0; i < 50 && i < logged.size(); ++i)
            if (k + i >= expected.size() || expected[k + i] != logged[i])
                return false;
        return true;
    };
    while (before < expected.size() && !matchesFrom(before))
        ++before;
    std::size_t matching = 0;
    for (std::size_t i = 0; i < logged.size() && before + i < expected.size(); ++i)
        matching += expected[before + i] == logged[i];
    return { expected.size(), before, hourlyFiles.size(), logged.size(), matching };
}

// How late the sleeping thread woke, how often the picture fell behind, and
// whether the machine held something up meanwhile: the sleeping thread woke
// late, or an event of the window's thread took over 20 ms.
void ReportLags(WakeUps& wakeUps)
{
    if (!wakeUps.lateMs.empty()) {
        std::sort(wakeUps.lateMs.begin(), wakeUps.lateMs.end());
        Report("  the machine: latest wake-up of a thread that only sleeps", wakeUps.lateMs.back(), "ms", "");
        Report("    the same, 99th percentile", wakeUps.lateMs[wakeUps.lateMs.size() * 99 / 100], "ms", "");
    }
    std::vector<double> lags;
    int behind = 0;
    int stalled = 0;
    const auto overlaps = [](auto const& stretches, Clock::time_point from, Clock::time_point to) {
        return std::any_of(stretches.begin(), stretches.end(), [&](auto const& s) { return s.first < to && s.second > from; });
    };
    for (const auto& frame : Watch().ShownFrames()) {
        lags.push_back(1e3 * Seconds(frame.lag));
        if (frame.lag <= std::chrono::milliseconds(50))
            continue;
        ++behind;
        const auto from = frame.end - frame.lag;
        stalled += overlaps(wakeUps.late, from, frame.end) || overlaps(Watch().Stalls(), from, frame.end);
    }
    if (!lags.empty()) {
        std::sort(lags.begin(), lags.end());
        Report("  lag, median of the frames showing new readings", lags[lags.size() / 2], "ms", "");
        Report("  lag, 99th percentile", lags[lags.size() * 99 / 100], "ms", "");
    }
    Report("  frames over 50 ms behind", behind, "", "0");
    Report("    of which while the machine held a thread up over 20 ms", stalled, "", "");
}

// The CPU time of the window's thread by event, and by widget painted.
void ReportCpuByEvent(double wall)
{
    std::printf("  CPU time of the window's thread by event, ms a second (events a second):\n");
    std::vector<std::pair<double, std::string>> byCpu;
    for (const auto& [name, spent] : Watch().CpuByEvent()) {
        char line[256];
        std::snprintf(line, sizeof line, "    %-56s %8.2f (%.1f)", name.c_str(), spent.first / wall, spent.second / wall);
        byCpu.emplace_back(spent.first, line);
    }
    std::sort(byCpu.rbegin(), byCpu.rend());
    for (std::size_t i = 0; i < byCpu.size() && i < 8; ++i)
        std::printf("%s\n", byCpu[i].second.c_str());
    std::printf("    of which painting widgets:\n");
    std::vector<std::pair<double, std::string>> byPaint;
    for (const auto& [name, spent] : Watch().CpuByPaint()) {
        char line[256];
        std::snprintf(line, sizeof line, "      %-54s %8.2f (%.1f), median %.3f ms a paint", name.c_str(), spent.first / wall,
            spent.second / wall, Watch().MedianPaintCpuMs(name));
        byPaint.emplace_back(spent.first, line);
    }
    std::sort(byPaint.rbegin(), byPaint.rend());
    for (std::size_t i = 0; i < byPaint.size() && i < 4; ++i)
        std::printf("%s\n", byPaint[i].second.c_str());
}

// What the packets sent became, and what the run cost.
void ReportRun(const LiveOptions& options, const Delivery& delivery, const RunTimes& times, const Servers& servers)
{
    const std::size_t afterOpening = delivery.sent - delivery.before;
    const double cpuShare = 100.0 * times.cpu / times.wall;
    const double budget = options.rate <= 1280.0 ? 5.0 : 10.0;
    char target[32];
    std::snprintf(target, sizeof target, "<= %.0f %%", budget);
    const double updates = Watch().Flowing() > 0 ? Watch().dataFrames() / Watch().Flowing() : 0.0;
    Report("packets sent", static_cast<double>(delivery.sent), "", "");
    Report("  of which before the port was opened", static_cast<double>(delivery.before), "", "");
    Report("hourly files written meanwhile", static_cast<double>(delivery.hourlyFiles), "", "");
    Report("packets logged (hourly files and log)", static_cast<double>(delivery.logged), "", "= packets sent after opening");
    Report("log lines matching the packet sent, in order", static_cast<double>(delivery.matching), "", "= packets sent after opening");
    Report("CPU use of one core, the program", cpuShare, "%", target);
    Report("  CPU time per packet", 1e6 * times.cpu / std::max<double>(1.0, static_cast<double>(afterOpening)), "us", "");
    char longEvents[96];
    std::snprintf(longEvents, sizeof longEvents, "  of which in the %d events over %.0f ms of CPU time", Watch().LongEvents(), FrameWatch::kLongEventCpuMs);
    Report(longEvents, 100.0 * Watch().LongEventsCpuMs() / 1e3 / times.wall, "%", "");
    // Each of the program's threads; the kernel counts in clock ticks (10 ms).
    // The wake-up probe has ended before they are read, so it is not listed.
    for (const auto& [thread, ms] : times.threadsMs)
        if (ms >= 1.0)
            std::printf("    thread %-40s %8.2f ms a second\n", thread.c_str(), ms / times.wall);
    ReportServers(servers, { times.xCpu, times.compositorCpu }, times.wall, "CPU use of one core, the X server",
        "CPU use of one core, the compositor (Weston)", "  the Xvfb beneath it");
    Report("updates a second while data flowed", updates, "/s", ">= 20 /s");
    Report("worst lag of the picture behind a handled packet", Watch().WorstLagMs(), "ms", "<= 50 ms");
}

// What the window showed: its events, its paints and the chart's pixels.
void ReportPicture(bool followingEnd, const ScreenCheck& screen, double wall)
{
    Report("longest time between two updates while data flowed", Watch().LongestGapMs(), "ms", "");
    Report("longest event the window's thread handled", Watch().LongestEventMs(), "ms", "");
    std::printf("    (event type %s)\n", Watch().LongestEventName().c_str());
    for (const auto& slow : Watch().SlowEvents())
        std::printf("    %s\n", slow.c_str());
    ReportCpuByEvent(wall);
    Report("log view follows the end", followingEnd ? 1.0 : 0.0, "", "1");
    if (screen.differing >= 0)
        Report("chart pixels on the screen unlike painting afresh", static_cast<double>(screen.differing), "", "0");
    if (screen.differing > 0)
        std::printf("    within x %d..%d, y %d..%d of the chart\n", screen.differs.left(), screen.differs.right(),
            screen.differs.top(), screen.differs.bottom());
    std::printf("  widgets painted, times a frame showing new readings:\n");
    for (const auto& [name, paints] : Watch().Paints())
        std::printf("    %-56s %8.2f\n", name.c_str(), static_cast<double>(paints) / std::max(1, Watch().dataFrames()));
}

}

int RunLive(const LiveOptions& options, const Servers& servers)
{
    testing::FakeWindowDialogs dialogs;
    // As the program runs: every reading also goes to the journal on disk.
    testing::TempDir folder;
    testing::WorkingDirectory inFolder(folder.Path());
    app::TForm1 form(&dialogs, nullptr, app::Journaling::InWorkingDirectory);
    form.autoscale1->setChecked(options.autoScale);
    form.show();
    Watch().Watch(form.curve2, form.memo1->viewport());
    const auto observer = form.memo1->Log().AddObserver([](model::TextChange const& change) {
        if (change.kind == model::ChangeKind::Appended)
            Watch().Handled();
    });
    const std::string platform = QGuiApplication::platformName().toStdString();
    std::string where;
    if (platform == "xcb")
        where = ", display " + servers.xServer.Display();
    else if (servers.weston && servers.weston->Known())
        where = std::string(", Weston (") + (servers.weston->Renderer() == WestonRenderer::Gl ? "GL" : "pixman")
            + " renderer) on Xvfb display " + servers.xServer.Display();
    std::printf("live run on the %s platform%s, %.0f s at %.0f packets/s, %s scaling:\n", platform.c_str(), where.c_str(),
        options.seconds, options.rate, options.autoScale ? "automatic" : "manual");
    Settle(form);
    if (options.idleSeconds > 0)
        ReportIdle(form, options, servers);

    // The simulated instrument at the chosen rate into the program, as a
    // user runs it: every packet sent must be in the log exactly once.
    const QString link = QStringLiteral("/tmp/ostrel-bench-COM7-%1").arg(::getpid());
    const QString sentLog = QStringLiteral("/tmp/ostrel-bench-sent-%1.log").arg(::getpid());
    QProcess simulator;
    if (!StartSimulator(simulator, options, link, sentLog)) {
        std::printf("live: the simulated instrument did not start\n");
        return 1;
    }
    auto settings = form.comport1().Settings();
    settings.portName = link.toStdString();
    form.comport1().SetSettings(settings);
    form.opencomport1Click();
    Watch().Reset();
    Watch().CountPaints();
    WakeUps wakeUps;
    const RunTimes times = Record(simulator, options, servers, wakeUps);
    // Then until the last bytes are handled and shown.
    for (std::size_t last = SIZE_MAX; form.Log().Count() != last;) {
        last = form.Log().Count();
        Wait(0.5);
    }
    Watch().Finish();
    const bool followingEnd = form.memo1->IsFollowingEnd();
    const ScreenCheck screen = CheckScreen(form, platform, options.screenshot);
    form.memo1->Log().RemoveObserver(observer);
    const std::string summary = simulator.readAllStandardOutput().toStdString();

    const Delivery delivery = CompareSentWithLogged(sentLog, folder.Path(), form);
    std::printf("  %s", summary.c_str());
    ReportRun(options, delivery, times, servers);
    ReportLags(wakeUps);
    ReportPicture(followingEnd, screen, times.wall);
    const std::size_t afterOpening = delivery.sent - delivery.before;
    const bool nothingLost = delivery.matching == afterOpening && delivery.logged == delivery.matching;
    return nothingLost ? 0 : 1;
}

}
