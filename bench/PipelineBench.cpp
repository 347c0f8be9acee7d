// Measures the program at the line's full rate for a whole hour: every
// packet framed, handled and drawn with automatic redraw on, the real window
// and chart widget on Qt's offscreen platform. Prints each figure beside its
// target, and the same work done the plain way (every line converted and
// drawn again on every redraw, a plain text document as log) for as long as
// that takes within a time bound.
//
//   pipeline_bench [--packets N] [--literal-seconds S] [--paint-only] [--frames N]
//   pipeline_bench --live SECONDS [--rate N] [--auto-scale] [--idle SECONDS] [--screenshot FILE]
//   pipeline_bench --flood PACKETS
//
// --live runs the window on an X server (Xvfb, started here when there is no
// DISPLAY) fed by vibsim through a pseudo-terminal at N packets a second
// (1280 by default, at most 2844: the line at 256000 baud), and reports the
// CPU use of the program and of the X server, idle and while recording, how
// often and how late the picture follows the readings, and whether every
// packet sent was logged. --flood writes packets into the window on the X
// server through a pseudo-terminal as fast as it takes them, and reports the
// CPU time a packet costs.
//
// --paint-only measures only the painting of one frame, on the series the
// packets would leave, without running them through the program first.

#include "BenchPackets.h"
#include "ui/acquisition/ComPort.h"
#include "core/base/Conversions.h"
#include "core/app/Handlers.h"
#include "ui/app/LogView.h"
#include "ui/app/MainWindow.h"
#include "core/model/PlotSeries.h"
#include "ui/app/TextViewList.h"
#include "core/files/Loading.h"
#include "core/files/MeasurementFile.h"
#include "ui/graph/ChartWidget.h"
#include "core/graph/Refresh.h"
#include "core/measurement/Journal.h"
#include "core/measurement/PacketHandler.h"
#include "support/Fakes.h"
#include "support/FakeWindowDialogs.h"
#include "PlainRedraw.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QPixmap>
#include <QTimer>
#include <QEventLoop>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <thread>
#include <iterator>
#include <map>
#include <tuple>
#include <optional>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <signal.h>
#include <sstream>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace ostrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kLineRateBudgetMicroseconds = 1e6 / 1280.0; // 781 us a packet

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

long ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

double CpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Packets as the instrument sends them: "X123Y456,", realistic readings.
std::string Packets(std::size_t first, std::size_t count)
{
    std::string bytes;
    bytes.reserve(count * 9);
    bench::AppendPackets(bytes, first, count);
    return bytes;
}

void Report(const char* what, double value, const char* unit, const char* target)
{
    std::printf("  %-58s %12.3f %-6s target %s\n", what, value, unit, target);
}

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

struct Options {
    std::size_t packets { 4'608'000 };
    double literalSeconds { 20 };
    double liveSeconds { 0 };
    std::size_t floodPackets { 0 };
    bool paintOnly { false };
    // Frames painted for each painting figure.
    int frames { 200 };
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
            options.packets = std::stoul(argv[++i]);
        else if (hasValue && !std::strcmp(argv[i], "--literal-seconds"))
            options.literalSeconds = std::stod(argv[++i]);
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
        else if (!std::strcmp(argv[i], "--auto-scale"))
            options.live.autoScale = true;
        else if (hasValue && !std::strcmp(argv[i], "--frames"))
            options.frames = std::max(1, std::stoi(argv[++i]));
    }
    return options;
}

// Cost per packet at the given series sizes, by feeding packets in chunks
// of the driver's size and timing each window of them.
struct Checkpoint {
    std::size_t packets;
    double microsecondsPerPacket;
};

// The plain way's controls: wherever the handler would redraw, the new plot
// lines go into the plain series document and the graph is drawn again from
// it, every line converted; the handler is told not to redraw.
class PlainRedrawControls final : public model::WindowControls {
public:
    double Tolerance() override { return values.Tolerance(); }
    bool AutoRefresh() override
    {
        while (plainSeries->Count() < context->series.Count())
            plainSeries->Append(context->series.Line(plainSeries->Count()));
        if (values.autoRefresh)
            bench::PlainRefresh(context->chart, context->state, *this, *plainSeries);
        return false;
    }
    bool AutoScale() override { return values.AutoScale(); }
    double ManualScaleHigh() override { return values.ManualScaleHigh(); }
    double ManualScaleLow() override { return values.ManualScaleLow(); }
    void SetMaxReadingText(const std::string& text) override { values.SetMaxReadingText(text); }
    void SetMinReadingText(const std::string& text) override { values.SetMinReadingText(text); }

    testing::FakeControls values;
    model::Context* context { nullptr };
    base::LineList* plainSeries { nullptr };
};

// The plain way: every redraw converts every line and draws every item
// again; the log and the series are plain text documents.
std::vector<Checkpoint> RunLiteral(double secondsBound, const std::vector<std::size_t>& sizes)
{
    QPlainTextEdit logView, seriesView;
    app::TextViewList log(logView), plainSeries(seriesView);
    model::PlotSeries series;
    model::MeasurementState state;
    PlainRedrawControls controls;
    controls.values.tolerance = 2;
    graph::ChartWidget chart;
    chart.resize(796, 581);
    testing::FixedClock clock;
    clock.now = { 14, 5, 9, 0 };
    model::Context context { state, log, series, controls, chart, clock };
    controls.context = &context;
    controls.plainSeries = &plainSeries;

    std::vector<Checkpoint> result;
    const auto started = Clock::now();
    std::size_t handled = 0;
    for (std::size_t size : sizes) {
        // Grow to just below the size, then time a window of packets there.
        const std::size_t window = std::max<std::size_t>(10, size / 20);
        while (handled + window < size) {
            const std::string packet = Packets(handled, 1);
            measurement::HandlePacket(context, std::string_view(packet).substr(1, 7));
            ++handled;
            if (Seconds(Clock::now() - started) > secondsBound)
                return result;
        }
        const auto begin = Clock::now();
        for (std::size_t k = 0; k < window; ++k, ++handled) {
            const std::string packet = Packets(handled, 1);
            measurement::HandlePacket(context, std::string_view(packet).substr(1, 7));
        }
        result.push_back({ handled, 1e6 * Seconds(Clock::now() - begin) / static_cast<double>(window) });
        QCoreApplication::processEvents();
        if (Seconds(Clock::now() - started) > secondsBound)
            break;
    }
    return result;
}

double PaintMilliseconds(const std::shared_ptr<const model::SeriesValues>& values, std::size_t count, int frames)
{
    graph::ChartWidget chart;
    chart.resize(1920, 581);
    chart.SetDataCol(model::kBlue);
    chart.SetRangeLow(model::Scale::Scale1X, 0);
    chart.SetRangeHigh(model::Scale::Scale1X, static_cast<double>(count) + 1);
    chart.SetRangeHigh(model::Scale::Scale1Y, 1050);
    chart.SetRangeLow(model::Scale::Scale1Y, -50);
    chart.DrawSeries(values, count);
    QImage image(chart.size(), QImage::Format_RGB32);
    chart.render(&image);
    const auto begin = Clock::now();
    for (int i = 0; i < frames; ++i)
        chart.render(&image);
    return 1e3 * Seconds(Clock::now() - begin) / frames;
}

void ReportPainting(const std::shared_ptr<const model::SeriesValues>& values, std::size_t count, int frames)
{
    std::printf("painting one frame, 1920 px wide:\n");
    const double paintAll = PaintMilliseconds(values, count, frames);
    const double paintSmall = PaintMilliseconds(values, std::min<std::size_t>(count, 10'000), frames);
    char label[96];
    std::snprintf(label, sizeof label, "with %zu points", count);
    Report(label, paintAll, "ms", "<= 8 ms");
    Report("with 10,000 points", paintSmall, "ms", "");
    Report("ratio", paintAll / paintSmall, "x", "<= 1.5 x");
}

// The plot series the packets leave with the window's default tolerance:
// each packet's X plus the tolerance, then its Y minus it.
std::shared_ptr<const model::SeriesValues> SeriesOfPackets(std::size_t packets)
{
    constexpr double kTolerance = 2.0;
    auto values = std::make_shared<model::SeriesValues>();
    values->Reserve(2 * packets);
    constexpr std::size_t kChunk = 100'000;
    for (std::size_t first = 0; first < packets; first += kChunk) {
        const std::size_t n = std::min(kChunk, packets - first);
        const std::string bytes = Packets(first, n);
        for (std::size_t k = 0; k < n; ++k) {
            // "X123Y456," gives 123 and 456.
            const char* packet = bytes.data() + 9 * k;
            const double x = std::stoi(std::string(packet + 1, 3));
            const double y = std::stoi(std::string(packet + 5, 3));
            values->Append(x + kTolerance);
            values->Append(y - kTolerance);
        }
    }
    return values;
}

// The X server the window shows on, for its CPU time: one the benchmark
// started itself, or the one named by DISPLAY when it can be found.
class XServer {
public:
    ~XServer()
    {
        if (m_ownPid > 0) {
            ::kill(m_ownPid, SIGTERM);
            ::waitpid(m_ownPid, nullptr, 0);
        }
    }

    // Starts Xvfb on a free display and points DISPLAY at it. False when it
    // cannot be started.
    bool Start()
    {
        int pipe[2];
        if (::pipe(pipe) != 0)
            return false;
        const std::string fd = std::to_string(pipe[1]);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipe[0]);
            const int devNull = ::open("/dev/null", O_RDWR);
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe[1]);
        if (pid < 0) {
            ::close(pipe[0]);
            return false;
        }
        m_ownPid = pid;
        std::string number;
        char c = 0;
        while (::read(pipe[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipe[0]);
        if (number.empty())
            return false;
        m_display = ":" + number;
        m_pid = pid;
        ::setenv("DISPLAY", m_display.c_str(), 1);
        return true;
    }

    // Finds the server of an existing display among the processes.
    void Find(const std::string& display)
    {
        m_display = display;
        const std::string number = display.substr(display.find(':'));
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream commFile(entry.path() / "comm");
            std::string comm;
            std::getline(commFile, comm);
            if (comm != "Xvfb" && comm != "Xorg" && comm != "X" && comm != "Xwayland")
                continue;
            std::ifstream cmdlineFile(entry.path() / "cmdline");
            std::string cmdline((std::istreambuf_iterator<char>(cmdlineFile)), std::istreambuf_iterator<char>());
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            if ((cmdline + " ").find(" " + number + " ") != std::string::npos) {
                m_pid = std::stoi(name);
                return;
            }
        }
    }

    // The server's CPU time so far, or a negative value when unknown.
    double CpuSeconds() const
    {
        if (m_pid <= 0)
            return -1;
        std::ifstream statFile("/proc/" + std::to_string(m_pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            return -1;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        double user = 0, system = 0;
        // utime and stime are fields 14 and 15; the state (field 3) comes first here.
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                user = std::stod(field);
            if (i == 15)
                system = std::stod(field);
        }
        return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    const std::string& Display() const { return m_display; }
    bool Known() const { return m_pid > 0; }

private:
    pid_t m_ownPid { 0 };
    pid_t m_pid { 0 };
    std::string m_display;
};

// Watches what the window puts on the screen: a frame is a repaint of the
// window that paints the chart or the log view, and a reading is shown once
// a frame after it was handled has painted both.
class FrameWatch {
public:
    void Watch(QWidget* chart, QWidget* logViewport)
    {
        m_chart = chart;
        m_log = logViewport;
    }

    // The longest event the window's thread spent on, and what it was.
    void Handled(QEvent::Type type, const char* receiverClass, Clock::duration took, double cpuMs = 0.0)
    {
        if (cpuMs > kLongEventCpuMs) {
            ++m_longEvents;
            m_longEventsCpuMs += cpuMs;
        }
        // A frame's work takes a millisecond or two: an event that ran or
        // waited far longer was held up by the machine.
        if (took > kStall) {
            const auto end = Clock::now();
            m_stalls.push_back({ end - took, end });
        }
        if (took > std::chrono::milliseconds(50) && m_slowEvents.size() < 20) {
            std::string inside;
            for (const auto& [name, spent] : m_nested)
                if (spent > std::chrono::milliseconds(5))
                    inside += "; " + *name + " " + std::to_string(static_cast<int>(1e3 * Seconds(spent))) + " ms";
            char line[512];
            std::snprintf(line, sizeof line, "at %.2f s: %.0f ms (%.0f ms CPU), event %d to %s%s", Seconds(Clock::now() - m_since),
                1e3 * Seconds(took), cpuMs, static_cast<int>(type), receiverClass, inside.c_str());
            m_slowEvents.emplace_back(line);
        }
        m_nested.clear();
        // Keyed by the class name's address, which its meta-object keeps:
        // the names are only spelt out for the report.
        auto& spent = m_cpuByEvent[{ static_cast<int>(type), receiverClass }];
        spent.first += cpuMs;
        ++spent.second;
        if (took > m_longestEvent) {
            m_longestEvent = took;
            m_longestEventName = std::to_string(static_cast<int>(type)) + " to " + receiverClass;
        }
    }
    double LongestEventMs() const { return 1e3 * Seconds(m_longestEvent); }
    // Events that took more CPU time than any frame's work does: a frame
    // costs a millisecond or two, so these are mostly time the machine took
    // from the thread while it counted as running.
    static constexpr double kLongEventCpuMs = 20.0;
    // Longer than that, in wall time, an event or a sleeping thread's
    // wake-up was held up by the machine.
    static constexpr auto kStall = std::chrono::milliseconds(20);
    int LongEvents() const { return m_longEvents; }
    double LongEventsCpuMs() const { return m_longEventsCpuMs; }
    // Time spent in an event nested in the one being handled.
    void Nested(QEvent::Type type, QObject* receiver, Clock::duration took, double cpuMs)
    {
        std::string const& name = NameOf(static_cast<int>(type), receiver);
        m_nested[&name] += took;
        if (type == QEvent::Paint) {
            auto& spent = m_cpuByPaint[&name];
            spent.first += cpuMs;
            ++spent.second;
            m_paintCpu[&name].push_back(cpuMs);
        }
    }
    // CPU time of the window's thread in each widget's paint events, and
    // how many there were.
    std::map<std::string, std::pair<double, int>> CpuByPaint() const { return Spelt(m_cpuByPaint); }
    // The median CPU time of a widget's paint: what a frame costs when the
    // machine does not stall it.
    double MedianPaintCpuMs(std::string const& name) const
    {
        auto const found = std::find_if(m_paintCpu.begin(), m_paintCpu.end(), [&](auto const& entry) { return *entry.first == name; });
        if (found == m_paintCpu.end() || found->second.empty())
            return 0.0;
        std::vector<double> sorted = found->second;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        return sorted[sorted.size() / 2];
    }
    std::vector<std::string> const& SlowEvents() const { return m_slowEvents; }
    // CPU time of the window's thread by the kind of event it handled, and
    // how many there were.
    std::map<std::string, std::pair<double, int>> CpuByEvent() const
    {
        std::map<std::string, std::pair<double, int>> spelt;
        for (auto const& [key, spent] : m_cpuByEvent)
            spelt[std::to_string(key.first) + " to " + key.second] = spent;
        return spelt;
    }
    std::string const& LongestEventName() const { return m_longestEventName; }

    // A reading was handled.
    void Handled()
    {
        const auto now = Clock::now();
        if (!m_chartPending)
            m_chartPending = now;
        if (!m_logPending)
            m_logPending = now;
        if (!m_firstHandled)
            m_firstHandled = now;
        m_lastHandled = now;
    }

    void BeforeEvent(QObject* receiver, QEvent* event)
    {
        switch (event->type()) {
        case QEvent::Timer:
            ++m_timerEvents;
            ++m_timers[&NameOf(0, receiver)];
            break;
        case QEvent::UpdateRequest:
            ++m_depth;
            break;
        case QEvent::Paint:
            ++m_allPaints;
            if (m_countPaints)
                ++m_paints[&NameOf(0, receiver)];
            if (receiver == m_chart)
                m_chartPainted = true;
            else if (receiver == m_log)
                m_logPainted = true;
            break;
        default:
            break;
        }
    }

    void AfterEvent(QEvent::Type type)
    {
        if (type == QEvent::UpdateRequest)
            --m_depth;
        if ((type == QEvent::UpdateRequest || type == QEvent::Paint) && m_depth == 0 && (m_chartPainted || m_logPainted))
            EndFrame();
    }

    void Reset()
    {
        *this = FrameWatch { m_chart, m_log };
    }

    // Readings handled but not yet shown count as lag up to now.
    void Finish()
    {
        const auto now = Clock::now();
        for (auto* pending : { &m_chartPending, &m_logPending })
            if (*pending)
                m_worstLag = std::max(m_worstLag, now - **pending);
    }

    // Counts the paint events of each widget from now on.
    void CountPaints()
    {
        m_countPaints = true;
        m_paints.clear();
    }
    std::map<std::string, int> Paints() const { return Spelt(m_paints); }
    // Paint events of any widget since the watch was made.
    long AllPaints() const { return m_allPaints; }

    int timerEvents() const { return m_timerEvents; }
    std::map<std::string, int> Timers() const { return Spelt(m_timers); }
    int dataFrames() const { return m_dataFrames; }
    double Flowing() const { return m_firstHandled ? Seconds(*m_lastHandled - *m_firstHandled) : 0.0; }
    double WorstLagMs() const { return 1e3 * Seconds(m_worstLag); }
    // When each frame that showed new readings ended, and how far it was
    // behind the first of them.
    struct ShownFrame {
        Clock::time_point end;
        Clock::duration lag;
    };
    std::vector<ShownFrame> const& ShownFrames() const { return m_shownFrames; }
    // Stretches of time in which an event of the window's thread took over
    // 20 ms.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> const& Stalls() const { return m_stalls; }
    double LongestGapMs() const { return 1e3 * Seconds(m_longestGap); }

    FrameWatch() = default;

private:
    FrameWatch(QWidget* chart, QWidget* log)
        : m_chart(chart)
        , m_log(log)
    {
    }

    void EndFrame()
    {
        const auto now = Clock::now();
        bool showed = false;
        Clock::duration lag {};
        if (m_chartPainted && m_chartPending) {
            lag = std::max(lag, now - *m_chartPending);
            m_chartPending.reset();
            showed = true;
        }
        if (m_logPainted && m_logPending) {
            lag = std::max(lag, now - *m_logPending);
            m_logPending.reset();
            showed = true;
        }
        m_chartPainted = m_logPainted = false;
        if (!showed)
            return;
        m_worstLag = std::max(m_worstLag, lag);
        m_shownFrames.push_back({ now, lag });
        if (m_lastDataFrame)
            m_longestGap = std::max(m_longestGap, now - *m_lastDataFrame);
        m_lastDataFrame = now;
        ++m_dataFrames;
    }

    QWidget* m_chart { nullptr };
    QWidget* m_log { nullptr };
    int m_depth { 0 };
    bool m_chartPainted { false };
    bool m_logPainted { false };
    std::optional<Clock::time_point> m_chartPending;
    std::optional<Clock::time_point> m_logPending;
    std::optional<Clock::time_point> m_firstHandled;
    std::optional<Clock::time_point> m_lastHandled;
    std::optional<Clock::time_point> m_lastDataFrame;
    Clock::duration m_worstLag {};
    std::vector<ShownFrame> m_shownFrames;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> m_stalls;
    Clock::duration m_longestGap {};
    int m_dataFrames { 0 };
    int m_timerEvents { 0 };
    bool m_countPaints { false };
    long m_allPaints { 0 };
    // The watch's own bookkeeping is kept out of the program's way: a
    // receiver's name is spelt once, and the tables are keyed by where it
    // is kept.
    std::map<std::tuple<int, QObject*, const char*>, std::string> m_names;
    std::map<std::string const*, int> m_paints;
    std::map<std::string const*, int> m_timers;
    Clock::duration m_longestEvent {};
    std::string m_longestEventName;
    int m_longEvents { 0 };
    double m_longEventsCpuMs { 0.0 };
    std::map<std::string const*, Clock::duration> m_nested;
    std::vector<std::string> m_slowEvents;
    std::map<std::pair<int, const char*>, std::pair<double, int>> m_cpuByEvent;
    std::map<std::string const*, std::pair<double, int>> m_cpuByPaint;
    std::map<std::string const*, std::vector<double>> m_paintCpu;
    Clock::time_point m_since { Clock::now() };

    // The receiver's name, after the event type unless that is 0.
    std::string const& NameOf(int type, QObject* receiver)
    {
        // An address freed and taken again by another kind of object is
        // told apart by its class.
        auto [found, added] = m_names.try_emplace({ type, receiver, receiver->metaObject()->className() });
        if (added)
            found->second = (type ? std::to_string(type) + " " : std::string()) + PaintedName(receiver);
        return found->second;
    }

    template<typename Value>
    static std::map<std::string, Value> Spelt(std::map<std::string const*, Value> const& byName)
    {
        std::map<std::string, Value> spelt;
        for (auto const& [name, value] : byName)
            spelt[*name] = value;
        return spelt;
    }

    static std::string PaintedName(QObject* receiver)
    {
        std::string name = receiver->metaObject()->className();
        if (!receiver->objectName().isEmpty())
            name += " " + receiver->objectName().toStdString();
        else if (receiver->parent() && !receiver->parent()->objectName().isEmpty())
            name += " in " + receiver->parent()->objectName().toStdString();
        return name;
    }
};

FrameWatch& Watch()
{
    static FrameWatch watch;
    return watch;
}

double ThreadCpuMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return 1e3 * static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e6;
}

// The application, with every event it delivers shown to the frame watch.
class WatchedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        Watch().BeforeEvent(receiver, event);
        const auto begin = Clock::now();
        const bool nestedPaint = m_depth > 0 && type == QEvent::Paint;
        const double cpuBegin = m_depth == 0 || nestedPaint ? ThreadCpuMs() : 0.0;
        const char* const className = receiver->metaObject()->className();
        ++m_depth;
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        if (m_depth == 0)
            Watch().Handled(type, className, Clock::now() - begin, ThreadCpuMs() - cpuBegin);
        else if (type == QEvent::Paint || type == QEvent::UpdateRequest || type == QEvent::LayoutRequest)
            Watch().Nested(type, receiver, Clock::now() - begin, nestedPaint ? ThreadCpuMs() - cpuBegin : 0.0);
        Watch().AfterEvent(type);
        return result;
    }

private:
    int m_depth { 0 };
};

// Runs the event loop for a while.
void Wait(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Packets pushed through a pseudo-terminal into the window on the X server
// as fast as the window takes them: what an hour of readings costs the
// program when nothing paces them.
int Flood(std::size_t packets, XServer& xServer)
{
    testing::FakeWindowDialogs dialogs;
    testing::TempDir folder;
    testing::WorkingDirectory inFolder(folder.Path());
    app::TForm1 form(&dialogs, nullptr, app::Journaling::InWorkingDirectory);
    form.show();
    Wait(1.0);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::printf("flood: no pseudo-terminal\n");
        return 1;
    }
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
    Watch().Reset();

    const double cpuBefore = CpuSeconds();
    const double xBefore = xServer.CpuSeconds();
    const auto begin = Clock::now();
    std::atomic<double> writerCpu { 0.0 };
    std::atomic<bool> written { false };
    std::thread writer([&] {
        constexpr std::size_t kBlock = 7'000; // packets a write
        for (std::size_t first = 0; first < packets; first += kBlock) {
            const std::string bytes = Packets(first, std::min(kBlock, packets - first));
            std::string_view rest = bytes;
            while (!rest.empty()) {
                const ssize_t n = ::write(master, rest.data(), rest.size());
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
        }
        rusage usage {};
        getrusage(RUSAGE_THREAD, &usage);
        writerCpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        written = true;
    });
    // Hourly saves may empty the log meanwhile: count their files too.
    const auto logged = [&] {
        std::size_t lines = form.Log().Count();
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            if (entry.path().filename().string().starts_with("V_") && entry.path().extension() == ".vib") {
                std::ifstream in(entry.path(), std::ios::binary);
                lines += static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
            }
        return lines;
    };
    std::size_t last = 0;
    for (auto idleSince = Clock::now(); Seconds(Clock::now() - idleSince) < 5.0;) {
        Wait(0.2);
        if (written && form.Log().Count() == last && logged() >= packets)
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
    const std::size_t total = logged();
    form.memo1->Log().RemoveObserver(observer);
    form.opencomport1Click();
    ::close(master);
    std::printf("flood: %zu packets through a pseudo-terminal into the window, as fast as it takes them:\n", packets);
    Report("packets logged", static_cast<double>(total), "", "= packets written");
    Report("wall time", wall, "s", "");
    Report("CPU time per packet, the program (the writer not counted)", 1e6 * cpu / static_cast<double>(packets), "us", "<= 5 us");
    if (xServer.Known())
        Report("CPU time of the X server", xCpu, "s", "");
    Report("updates a second", Watch().Flowing() > 0 ? Watch().dataFrames() / Watch().Flowing() : 0.0, "/s", "");
    return total == packets ? 0 : 1;
}

int Live(const LiveOptions& options, XServer& xServer)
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
    std::printf("live run on the %s platform%s%s, %.0f s at %.0f packets/s, %s scaling:\n", platform.c_str(),
        platform == "xcb" ? ", display " : "", platform == "xcb" ? xServer.Display().c_str() : "", options.seconds,
        options.rate, options.autoScale ? "automatic" : "manual");
    // The window settles on the screen: shown, and painted until a second
    // passes without a paint. On a busy machine the X server may take a
    // while to show it, and the first frames of a window are no idle time.
    for (int waited = 0; waited < 200 && !(form.windowHandle() && form.windowHandle()->isExposed()); ++waited)
        Wait(0.05);
    for (int seconds = 0; seconds < 10; ++seconds) {
        long const paints = Watch().AllPaints();
        Wait(1.0);
        if (Watch().AllPaints() == paints)
            break;
    }

    // Idle: the port closed, then open on a line that sends nothing.
    if (options.idleSeconds > 0) {
        auto idle = [&](const char* what) {
            Watch().Reset();
            const double cpuBefore = CpuSeconds();
            const double threadBefore = ThreadCpuMs();
            const double xBefore = xServer.CpuSeconds();
            const auto begin = Clock::now();
            Wait(options.idleSeconds);
            const double wall = Seconds(Clock::now() - begin);
            char label[96];
            std::snprintf(label, sizeof label, "idle, %s: CPU use of one core", what);
            Report(label, 100.0 * (CpuSeconds() - cpuBefore) / wall, "%", "0 %");
            Report("  of which the window's thread", 100.0 * (ThreadCpuMs() - threadBefore) / 1e3 / wall, "%", "");
            if (xServer.Known())
                Report("  the X server's", 100.0 * (xServer.CpuSeconds() - xBefore) / wall, "%", "");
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

    // The simulated instrument at the chosen rate into the program, as a
    // user runs it: every packet sent must be in the log exactly once.
    const QString link = QStringLiteral("/tmp/ostrel-bench-COM7-%1").arg(::getpid());
    const QString sentLog = QStringLiteral("/tmp/ostrel-bench-sent-%1.log").arg(::getpid());
    // The slowest line that carries the rate.
    const int baud = options.rate <= 1280.0 ? 115200 : static_cast<int>(std::ceil(options.rate * 90.0));
    QProcess simulator;
    simulator.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/vibsim"),
        { QStringLiteral("--link"), link, QStringLiteral("--baud"), QString::number(baud), QStringLiteral("--rate"),
            QString::number(options.rate), QStringLiteral("--duration"), QString::number(options.seconds),
            QStringLiteral("--seed"), QStringLiteral("7"), QStringLiteral("--log"), sentLog });
    if (!simulator.waitForReadyRead(10000)) {
        std::printf("live: the simulated instrument did not start\n");
        return 1;
    }
    auto settings = form.comport1().Settings();
    settings.portName = link.toStdString();
    form.comport1().SetSettings(settings);
    form.opencomport1Click();
    Watch().Reset();
    Watch().CountPaints();
    // How late this machine wakes a thread that does nothing but sleep, over
    // the same minute: the floor under any lag the window shows. Its own CPU
    // time is taken off the program's.
    std::atomic<bool> probing { true };
    std::vector<double> lateMs;
    // When it should have woken and when it did, where that was over 20 ms.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> lateWakeUps;
    double probeCpuMs = 0.0;
    std::thread probe([&] {
        constexpr auto kSleep = std::chrono::milliseconds(45);
        while (probing) {
            const auto before = Clock::now();
            std::this_thread::sleep_for(kSleep);
            const auto after = Clock::now();
            lateMs.push_back(1e3 * Seconds(after - before - kSleep));
            if (after - before - kSleep > FrameWatch::kStall)
                lateWakeUps.push_back({ before + kSleep, after });
        }
        probeCpuMs = ThreadCpuMs();
    });
    const double cpuBefore = CpuSeconds();
    const double xBefore = xServer.CpuSeconds();
    const auto begin = Clock::now();
    // Wait as the program does: in its event loop, woken by the port.
    {
        QEventLoop loop;
        QObject::connect(&simulator, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(static_cast<int>((options.seconds + 30) * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    }
    probing = false;
    probe.join();
    const double cpu = CpuSeconds() - cpuBefore - probeCpuMs / 1e3;
    const double xCpu = xServer.CpuSeconds() - xBefore;
    const double wall = Seconds(Clock::now() - begin);
    // Then until the last bytes are handled and shown.
    for (std::size_t last = SIZE_MAX; form.Log().Count() != last;) {
        last = form.Log().Count();
        Wait(0.5);
    }
    Watch().Finish();
    const bool followingEnd = form.memo1->IsFollowingEnd();
    // What the screen shows of the chart against painting it afresh: frames
    // repaint only what changed, and must leave the same picture.
    long differing = -1;
    QRect differs;
    if (QScreen* screen = form.screen(); screen && platform == "xcb") {
        // The part of the chart that frames repaint.
        const QRect chart = form.curve2->PictureRect().translated(form.curve2->pos());
        const QImage shown = screen->grabWindow(form.winId(), chart.x(), chart.y(), chart.width(), chart.height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        // The window painted afresh over the same place, with the controls that
        // lie over the chart's margins.
        const QImage fresh = form.grab(chart).toImage().convertToFormat(QImage::Format_RGB32);
        if (shown.size() == fresh.size()) {
            differing = 0;
            for (int row = 0; row < shown.height(); ++row)
                for (int column = 0; column < shown.width(); ++column)
                    if (shown.pixel(column, row) != fresh.pixel(column, row)) {
                        differs = differs.united(QRect(column, row, 1, 1));
                        ++differing;
                    }
        }
        if (!options.screenshot.empty())
            screen->grabWindow(form.winId()).save(QString::fromStdString(options.screenshot));
    }
    form.memo1->Log().RemoveObserver(observer);
    const std::string summary = simulator.readAllStandardOutput().toStdString();

    // Compare what was sent with what was logged. Packets the instrument sent
    // before the port was opened were never the program's to receive.
    std::ifstream sent(sentLog.toStdString());
    std::vector<std::pair<int, int>> expected;
    int x = 0, y = 0;
    while (sent >> x >> y)
        expected.emplace_back(x, y);
    std::remove(sentLog.toStdString().c_str());
    // What was logged: the hourly files written meanwhile, oldest first, then
    // the log.
    std::vector<std::pair<int, int>> logged;
    const auto addLine = [&](std::string_view line) {
        int lx = 0, ly = 0;
        if (std::sscanf(std::string(line).c_str(), "%d %d", &lx, &ly) == 2)
            logged.emplace_back(lx, ly);
    };
    std::vector<std::filesystem::path> hourlyFiles;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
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
    const std::size_t afterOpening = expected.size() - before;
    const double cpuShare = 100.0 * cpu / wall;
    const double budget = options.rate <= 1280.0 ? 5.0 : 10.0;
    char target[32];
    std::snprintf(target, sizeof target, "<= %.0f %%", budget);
    const double updates = Watch().Flowing() > 0 ? Watch().dataFrames() / Watch().Flowing() : 0.0;
    std::printf("  %s", summary.c_str());
    Report("packets sent", static_cast<double>(expected.size()), "", "");
    Report("  of which before the port was opened", static_cast<double>(before), "", "");
    Report("hourly files written meanwhile", static_cast<double>(hourlyFiles.size()), "", "");
    Report("packets logged (hourly files and log)", static_cast<double>(logged.size()), "", "= packets sent after opening");
    Report("log lines matching the packet sent, in order", static_cast<double>(matching), "", "= packets sent after opening");
    Report("CPU use of one core, the program", cpuShare, "%", target);
    Report("  CPU time per packet", 1e6 * cpu / std::max<double>(1.0, static_cast<double>(afterOpening)), "us", "");
    char longEvents[96];
    std::snprintf(longEvents, sizeof longEvents, "  of which in the %d events over %.0f ms of CPU time", Watch().LongEvents(), FrameWatch::kLongEventCpuMs);
    Report(longEvents, 100.0 * Watch().LongEventsCpuMs() / 1e3 / wall, "%", "");
    if (xServer.Known())
        Report("CPU use of one core, the X server", 100.0 * xCpu / wall, "%", "");
    Report("updates a second while data flowed", updates, "/s", ">= 20 /s");
    Report("worst lag of the picture behind a handled packet", Watch().WorstLagMs(), "ms", "<= 50 ms");
    if (!lateMs.empty()) {
        std::sort(lateMs.begin(), lateMs.end());
        Report("  the machine: latest wake-up of a thread that only sleeps", lateMs.back(), "ms", "");
        Report("    the same, 99th percentile", lateMs[lateMs.size() * 99 / 100], "ms", "");
    }
    {
        // How often the picture fell behind, and whether the machine held
        // something up meanwhile: the sleeping thread woke late, or an event
        // of the window's thread took over 20 ms.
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
            stalled += overlaps(lateWakeUps, from, frame.end) || overlaps(Watch().Stalls(), from, frame.end);
        }
        if (!lags.empty()) {
            std::sort(lags.begin(), lags.end());
            Report("  lag, median of the frames showing new readings", lags[lags.size() / 2], "ms", "");
            Report("  lag, 99th percentile", lags[lags.size() * 99 / 100], "ms", "");
        }
        Report("  frames over 50 ms behind", behind, "", "0");
        Report("    of which while the machine held a thread up over 20 ms", stalled, "", "");
    }
    Report("longest time between two updates while data flowed", Watch().LongestGapMs(), "ms", "");
    Report("longest event the window's thread handled", Watch().LongestEventMs(), "ms", "");
    std::printf("    (event type %s)\n", Watch().LongestEventName().c_str());
    for (const auto& slow : Watch().SlowEvents())
        std::printf("    %s\n", slow.c_str());
    std::printf("  CPU time of the window's thread by event, ms a second (events a second):\n");
    {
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
    Report("log view follows the end", followingEnd ? 1.0 : 0.0, "", "1");
    if (differing >= 0)
        Report("chart pixels on the screen unlike painting afresh", static_cast<double>(differing), "", "0");
    if (differing > 0)
        std::printf("    within x %d..%d, y %d..%d of the chart\n", differs.left(), differs.right(), differs.top(), differs.bottom());
    std::printf("  widgets painted, times a frame showing new readings:\n");
    for (const auto& [name, paints] : Watch().Paints())
        std::printf("    %-56s %8.2f\n", name.c_str(), static_cast<double>(paints) / std::max(1, Watch().dataFrames()));
    const bool nothingLost = matching == afterOpening && logged.size() == matching;
    return nothingLost ? 0 : 1;
}

}

int main(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    // The live run shows the window on an X server as a user sees it: the
    // display given, or an Xvfb of its own.
    XServer xServer;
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
    base::SetDecimalSeparator(',');
    if (options.floodPackets > 0)
        return Flood(options.floodPackets, xServer);
    if (options.liveSeconds > 0)
        return Live(options.live, xServer);
    if (options.paintOnly) {
        std::printf("Ostrel Vibrations painting benchmark: the series of %zu packets\n", options.packets);
        ReportPainting(SeriesOfPackets(options.packets), 2 * options.packets, options.frames);
        return 0;
    }

    std::printf("Ostrel Vibrations pipeline benchmark: %zu packets (%.0f minutes at the line rate)\n", options.packets,
        static_cast<double>(options.packets) / 1280.0 / 60.0);

    testing::FakeWindowDialogs dialogs;
    testing::FixedClock clock;
    clock.now = { 14, 5, 9, 0 };
    // As the program runs: every reading also goes to the journal on disk.
    testing::TempDir folder;
    testing::WorkingDirectory inFolder(folder.Path());
    auto form = std::make_unique<app::TForm1>(&dialogs, &clock, app::Journaling::InWorkingDirectory);
    form->show();
    const long rssBefore = ResidentKilobytes();

    // 1. Every packet through framer, handler and redraw.
    constexpr std::size_t kWindow = 10'000;
    constexpr std::size_t kChunkPackets = 113; // 1017 bytes: what the driver hands over at once
    std::vector<double> windowMicroseconds;
    std::vector<Checkpoint> ours;
    const std::vector<std::size_t> checkpointSizes { 1'000, 2'000, 5'000, 10'000, 20'000, 50'000, 100'000, 200'000,
        500'000, 1'000'000, 2'000'000, 4'608'000 };
    std::size_t nextCheckpoint = 0;
    const auto runBegin = Clock::now();
    auto windowBegin = runBegin;
    std::size_t handled = 0;
    const double cpuBefore = CpuSeconds();
    while (handled < options.packets) {
        const std::size_t n = std::min(kChunkPackets, options.packets - handled);
        const std::string chunk = Packets(handled, n);
        const auto chunkBegin = Clock::now();
        form->HandleReceivedChunk(chunk);
        QCoreApplication::processEvents();
        const auto chunkEnd = Clock::now();
        const std::size_t before = handled;
        handled += n;
        while (nextCheckpoint < checkpointSizes.size() && handled >= checkpointSizes[nextCheckpoint]) {
            if (before < checkpointSizes[nextCheckpoint])
                ours.push_back({ checkpointSizes[nextCheckpoint], 1e6 * Seconds(chunkEnd - chunkBegin) / static_cast<double>(n) });
            ++nextCheckpoint;
        }
        if (handled / kWindow != before / kWindow) {
            windowMicroseconds.push_back(1e6 * Seconds(chunkEnd - windowBegin) / static_cast<double>(handled - (before / kWindow) * kWindow));
            windowBegin = chunkEnd;
        }
    }
    const double total = Seconds(Clock::now() - runBegin);
    const double cpu = CpuSeconds() - cpuBefore;
    const double perPacket = 1e6 * total / static_cast<double>(handled);
    const long rssAfter = ResidentKilobytes();
    std::printf("per packet (framer, handler, two redraws, log, journal, fields, painting at most once a frame):\n");
    Report("amortized cost per packet", perPacket, "us", "<= 7.81 us (1% of 781 us)");
    Report("  as a share of the line-rate budget", 100.0 * perPacket / kLineRateBudgetMicroseconds, "%", "<= 1 %");
    Report("  CPU time per packet", 1e6 * cpu / static_cast<double>(handled), "us", "");
    if (windowMicroseconds.size() >= 2) {
        Report("first 10,000 packets, per packet", windowMicroseconds.front(), "us", "");
        Report("last 10,000 packets, per packet", windowMicroseconds.back(), "us", "");
        Report("last / first", windowMicroseconds.back() / windowMicroseconds.front(), "x", "<= 1.5 x");
    }
    Report("log lines", static_cast<double>(form->Log().Count()), "", "= packets");
    if (const auto* journal = form->ReadingsJournal()) {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(journal->Path(), error);
        Report("journal on disk", static_cast<double>(bytes) / 1e6, "MB", "= the log's text");
        Report("  the log's text", static_cast<double>(form->Log().Text().size()) / 1e6, "MB", "");
    }

    std::printf("memory:\n");
    Report("resident memory of the whole program", static_cast<double>(rssAfter) / 1024.0, "MB", "<= 400 MB");
    Report("  of which the window before any packet", static_cast<double>(rssBefore) / 1024.0, "MB", "");

    // 2. Painting one frame at 1920 pixels wide.
    model::PlotSeries& series = form->Series();
    ReportPainting(series.Values(), series.Count(), options.frames);

    // 3. The log view answering a keystroke at the top of the whole log.
    std::printf("log view at %zu lines:\n", form->Log().Count());
    {
        QWidget* view = form->memo1;
        view->setFocus();
        auto key = [&](int code, Qt::KeyboardModifiers modifiers, const QString& text) {
            QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
            QCoreApplication::sendEvent(view, &press);
            QKeyEvent release(QEvent::KeyRelease, code, modifiers, text);
            QCoreApplication::sendEvent(view, &release);
        };
        key(Qt::Key_Home, Qt::ControlModifier, {});
        QImage frame(view->size(), QImage::Format_RGB32);
        const auto begin = Clock::now();
        constexpr int strokes = 20;
        for (int i = 0; i < strokes; ++i) {
            key(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            view->render(&frame);
            key(Qt::Key_Backspace, Qt::NoModifier, {});
            view->render(&frame);
        }
        Report("keystroke at the first line, with repaint", 1e3 * Seconds(Clock::now() - begin) / (2 * strokes), "ms", "<= 16 ms");
        const auto scrollBegin = Clock::now();
        key(Qt::Key_End, Qt::ControlModifier, {});
        view->render(&frame);
        Report("jump to the last line, with repaint", 1e3 * Seconds(Clock::now() - scrollBegin), "ms", "immediate");
    }

    // 4. The hourly save of the whole log, and loading it back.
    std::printf("files:\n");
    const std::string file = "/tmp/ostrel-bench-hour.vib";
    {
        const auto begin = Clock::now();
        files::WriteLogToFile(form->Log(), file);
        Report("hourly save of the whole log", Seconds(Clock::now() - begin), "s", "<= 2 s");
    }
    {
        dialogs.openName = file;
        const auto begin = Clock::now();
        form->loaddatabuttonClick();
        Report("loading that file", Seconds(Clock::now() - begin), "s", "<= 2 s");
        if (!dialogs.errors.empty())
            std::printf("  loading failed: %s\n", dialogs.errors.back().c_str());
        std::remove(file.c_str());
    }
    form.reset();

    // 5. The plain way, side by side at the same sizes.
    std::printf("side by side with the plain design (bounded to %.0f s):\n", options.literalSeconds);
    const auto literal = RunLiteral(options.literalSeconds, checkpointSizes);
    std::printf("  %10s %16s %16s %10s\n", "packets", "plain us/pkt", "ours us/pkt", "plain/ours");
    for (const auto& point : literal) {
        double mine = 0;
        for (const auto& o : ours)
            if (o.packets <= point.packets)
                mine = o.microsecondsPerPacket;
        std::printf("  %10zu %16.1f %16.2f %10.0f\n", point.packets, point.microsecondsPerPacket, mine,
            mine > 0 ? point.microsecondsPerPacket / mine : 0.0);
    }
    return 0;
}
