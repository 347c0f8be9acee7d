// Measures the program at the line's full rate for a whole hour: every
// packet framed, handled and drawn with automatic redraw on, the real window
// and chart widget on Qt's offscreen platform. Prints each figure beside its
// target, and the same work done the plain way (every line converted and
// drawn again on every redraw, a plain text document as log) for as long as
// that takes within a time bound.
//
//   pipeline_bench [--packets N] [--literal-seconds S] [--live SECONDS] [--paint-only] [--frames N]
//
// --paint-only measures only the painting of one frame, on the series the
// packets would leave, without running them through the program first.

#include "acquisition/ComPort.h"
#include "app/Conversions.h"
#include "app/Handlers.h"
#include "app/LogView.h"
#include "app/MainWindow.h"
#include "app/PlotSeries.h"
#include "app/TextViewList.h"
#include "files/Loading.h"
#include "files/MeasurementFile.h"
#include "graph/ChartWidget.h"
#include "graph/Refresh.h"
#include "measurement/Journal.h"
#include "measurement/PacketHandler.h"
#include "support/Fakes.h"
#include "support/FakeWindowDialogs.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTimer>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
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
    char packet[16];
    for (std::size_t i = first; i < first + count; ++i) {
        const double t = static_cast<double>(i);
        const int x = 500 + static_cast<int>(200 * std::sin(t / 900.0) + 60 * std::sin(t / 37.0)) + static_cast<int>(i * 7 % 23);
        const int y = 480 + static_cast<int>(180 * std::sin(t / 900.0 + 0.3) + 70 * std::cos(t / 41.0)) - static_cast<int>(i * 5 % 19);
        std::snprintf(packet, sizeof packet, "X%03dY%03d,", x % 1000, y % 1000);
        bytes += packet;
    }
    return bytes;
}

void Report(const char* what, double value, const char* unit, const char* target)
{
    std::printf("  %-58s %12.3f %-6s target %s\n", what, value, unit, target);
}

struct Options {
    std::size_t packets { 4'608'000 };
    double literalSeconds { 20 };
    double liveSeconds { 0 };
    bool paintOnly { false };
    // Frames painted for each painting figure.
    int frames { 200 };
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
            options.liveSeconds = std::stod(argv[++i]);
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

// The plain way: every redraw converts every line and draws every item
// again; the log and the series are plain text documents.
std::vector<Checkpoint> RunLiteral(double secondsBound, const std::vector<std::size_t>& sizes)
{
    QPlainTextEdit logView, seriesView;
    app::TextViewList log(logView), series(seriesView);
    app::MeasurementState state;
    testing::FakeControls controls;
    controls.tolerance = 2;
    graph::ChartWidget chart;
    chart.resize(796, 581);
    testing::FixedClock clock;
    clock.now = { 14, 5, 9, 0 };
    app::Context context { state, log, series, controls, chart, clock };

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

double PaintMilliseconds(const std::shared_ptr<const app::SeriesValues>& values, std::size_t count, int frames)
{
    graph::ChartWidget chart;
    chart.resize(1920, 581);
    chart.SetDataCol(graph::kBlue);
    chart.SetRangeLow(graph::Scale::Scale1X, 0);
    chart.SetRangeHigh(graph::Scale::Scale1X, static_cast<double>(count) + 1);
    chart.SetRangeHigh(graph::Scale::Scale1Y, 1050);
    chart.SetRangeLow(graph::Scale::Scale1Y, -50);
    chart.DrawSeries(values, count);
    QImage image(chart.size(), QImage::Format_RGB32);
    chart.render(&image);
    const auto begin = Clock::now();
    for (int i = 0; i < frames; ++i)
        chart.render(&image);
    return 1e3 * Seconds(Clock::now() - begin) / frames;
}

void ReportPainting(const std::shared_ptr<const app::SeriesValues>& values, std::size_t count, int frames)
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
std::shared_ptr<const app::SeriesValues> SeriesOfPackets(std::size_t packets)
{
    constexpr double kTolerance = 2.0;
    auto values = std::make_shared<app::SeriesValues>();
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

int Live(double seconds)
{
    // The simulated instrument at the line rate into the program, as a
    // user runs it: every packet sent must be in the log exactly once.
    const QString link = QStringLiteral("/tmp/ostrel-bench-COM7");
    const QString sentLog = QStringLiteral("/tmp/ostrel-bench-sent.log");
    QProcess simulator;
    simulator.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/vibsim"),
        { QStringLiteral("--link"), link, QStringLiteral("--rate"), QStringLiteral("max"), QStringLiteral("--duration"),
            QString::number(seconds), QStringLiteral("--seed"), QStringLiteral("7"), QStringLiteral("--log"), sentLog });
    if (!simulator.waitForReadyRead(10000)) {
        std::printf("live: the simulated instrument did not start\n");
        return 1;
    }
    testing::FakeWindowDialogs dialogs;
    // As the program runs: every reading also goes to the journal on disk.
    testing::TempDir folder;
    testing::WorkingDirectory inFolder(folder.Path());
    app::TForm1 form(&dialogs, nullptr, app::Journaling::InWorkingDirectory);
    form.show();
    auto settings = form.comport1().Settings();
    settings.portName = link.toStdString();
    form.comport1().SetSettings(settings);
    form.opencomport1Click();
    const double cpuBefore = CpuSeconds();
    const auto begin = Clock::now();
    // Wait as the program does: in its event loop, woken by the port.
    QEventLoop loop;
    QObject::connect(&simulator, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(static_cast<int>((seconds + 30) * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    // Then until the last bytes are handled.
    for (std::size_t last = 0;;) {
        QTimer::singleShot(500, &loop, &QEventLoop::quit);
        loop.exec();
        if (form.Log().Count() == last)
            break;
        last = form.Log().Count();
    }
    const double cpu = CpuSeconds() - cpuBefore;
    const double wall = Seconds(Clock::now() - begin);
    const std::string summary = simulator.readAllStandardOutput().toStdString();

    // Compare what was sent with what was logged. Packets the instrument sent
    // before the port was opened were never the program's to receive.
    std::ifstream sent(sentLog.toStdString());
    std::vector<std::pair<int, int>> expected;
    int x = 0, y = 0;
    while (sent >> x >> y)
        expected.emplace_back(x, y);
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
    std::printf("live run, %.0f s at the line rate:\n", seconds);
    std::printf("  %s", summary.c_str());
    Report("packets sent", static_cast<double>(expected.size()), "", "");
    Report("  of which before the port was opened", static_cast<double>(before), "", "");
    Report("hourly files written meanwhile", static_cast<double>(hourlyFiles.size()), "", "");
    Report("log lines (hourly files and log)", static_cast<double>(logged.size()), "", "= packets sent after opening");
    Report("log lines matching the packet sent, in order", static_cast<double>(matching), "", "= packets sent after opening");
    Report("CPU use of one core", 100.0 * cpu / wall, "%", "<= 15 %");
    return matching == expected.size() - before && logged.size() == matching ? 0 : 1;
}

}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const Options options = Parse(argc, argv);
    app::SetDecimalSeparator(',');
    if (options.liveSeconds > 0)
        return Live(options.liveSeconds);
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
    auto* series = dynamic_cast<app::PlotSeries*>(&form->Series());
    ReportPainting(series->Values(), series->Count(), options.frames);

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
