/*
 * Measures what each packet costs as the log and the plot series grow toward an hour's worth.
 * RunHour sends generated packets through one real window in driver-sized chunks, then uses that
 * same filled window to time painting, keystrokes in the log view, and saving and loading. The
 * order matters, because the later steps measure what the packet run left behind. Once that window
 * is destroyed, the plain way handles the same packets under a time limit, and the two sets of
 * checkpoints are printed side by side. RunPaintOnly skips the window and paints a series computed
 * straight from the packet text.
 */
#include "pipeline/Common.h"
#include "pipeline/Modes.h"

#include "core/files/MeasurementFile.h"
#include "core/graph/Refresh.h"
#include "core/measurement/Journal.h"
#include "core/measurement/PacketHandler.h"
#include "core/model/PlotSeries.h"
#include "support/FakeWindowDialogs.h"
#include "support/Fakes.h"
#include "PlainRedraw.h"
#include "support/TempDir.h"
#include "ui/app/LogView.h"
#include "ui/app/MainWindow.h"
#include "ui/app/TextViewList.h"
#include "ui/graph/ChartWidget.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPlainTextEdit>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::bench::pipeline {

namespace {

constexpr double kLineRateBudgetMicroseconds = 1e6 / 1280.0; // 781 us a packet

// Handles one of the generated packets ("X...,"), which are all good.
void HandleGood(model::Context& context, const std::string& packet)
{
    // This path has no framer, so the frame is cut off here: "X123Y456," becomes "123Y456". A
    // rejected packet ends the run, since it would leave nothing in the log or series and make the
    // cost look too low.
    if (!measurement::HandlePacket(context, std::string_view(packet).substr(1, 7))) {
        std::fprintf(stderr, "a generated packet was rejected: %s\n", packet.c_str());
        std::abort();
    }
}

// The sizes of the series at which a packet's cost is taken, ours and the
// plain way's.
const std::vector<std::size_t> kCheckpointSizes { 1'000, 2'000, 5'000, 10'000, 20'000, 50'000, 100'000, 200'000,
    500'000, 1'000'000, 2'000'000, 4'608'000 };

// Cost per packet at the given series sizes, by feeding packets in chunks
// of the driver's size and timing each window of them.
struct Checkpoint {
    // In the plain run this is the count when the timed window ended. In ours it is the nominal
    // checkpoint, though the timed chunk may end a little past it.
    std::size_t packets;
    // A mean over the timed stretch: one chunk of up to 113 packets in our run, a twentieth of the
    // size in the plain run.
    double microsecondsPerPacket;
};

// The plain way's controls: wherever the handler would redraw, the new plot
// lines go into the plain series document and the graph is drawn again from
// it, every line converted; the handler is told not to redraw.
class PlainRedrawControls final : public model::WindowControls {
public:
    double Tolerance() override { return values.Tolerance(); }
    // The question itself does the plain way's work, so it has side effects and its cost falls
    // inside the handler's time.
    bool AutoRefresh() override
    {
        // Copying resumes at the plain series' own count, so each new line is taken over once and
        // in order, however many were added since the last question.
        while (plainSeries->Count() < context->series.Count())
            plainSeries->Append(context->series.Line(plainSeries->Count()));
        // The real setting is read here, because the handler gets false whatever it is. Answering
        // true would have it draw too, and both ways would be timed together.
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
    // Neither pointer is owned. The context is built from these controls, so both are filled in
    // afterwards. They must be set before the first packet, as AutoRefresh uses them unchecked.
    model::Context* context { nullptr };
    base::LineList* plainSeries { nullptr };
};

// The plain way: every redraw converts every line and draws every item
// again; the log and the series are plain text documents.
std::vector<Checkpoint> RunLiteral(double secondsBound, const std::vector<std::size_t>& sizes)
{
    // The editors are declared before the lists built on them, so they are destroyed after them.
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
        // For size 1,000 the window is 50 packets: the log grows untimed to 950, then packets 950
        // to 999 are timed.
        while (handled + window < size) {
            const std::string packet = Packets(handled, 1);
            HandleGood(context, packet);
            ++handled;
            // Growing can take far longer than the window, so the limit is checked at every packet
            // here. A size not reached in time gives no checkpoint, and the earlier ones are kept.
            if (Seconds(Clock::now() - started) > secondsBound)
                return result;
        }
        const auto begin = Clock::now();
        for (std::size_t k = 0; k < window; ++k, ++handled) {
            const std::string packet = Packets(handled, 1);
            HandleGood(context, packet);
        }
        result.push_back({ handled, 1e6 * Seconds(Clock::now() - begin) / static_cast<double>(window) });
        // Events left pending by the window of packets are handled after its time has been taken,
        // so they count toward the limit but not the checkpoint.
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
    // The X range follows the count, so few points and many are each drawn against a range made
    // for them.
    chart.SetRangeHigh(model::Scale::Scale1X, static_cast<double>(count) + 1);
    // Readings have three digits and shift by the tolerance of 2, so they lie between -2 and 1001
    // and fit this range.
    chart.SetRangeHigh(model::Scale::Scale1Y, 1050);
    chart.SetRangeLow(model::Scale::Scale1Y, -50);
    chart.DrawSeries(values, count);
    QImage image(chart.size(), QImage::Format_RGB32);
    // One frame is painted untimed first, so that work done only at the first paint stays out of
    // the average.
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
    // A series shorter than 10,000 is painted whole both times, and the ratio then comes out near
    // 1.
    const double paintSmall = PaintMilliseconds(values, std::min<std::size_t>(count, 10'000), frames);
    char label[96];
    std::snprintf(label, sizeof label, "with %zu points", count);
    Report(label, paintAll, "ms", "<= 8 ms");
    Report("with 10,000 points", paintSmall, "ms", "");
    // A ratio near 1 means that a frame's cost hardly depends on how many points lie behind it.
    Report("ratio", paintAll / paintSmall, "x", "<= 1.5 x");
}

// The plot series the packets leave with the window's default tolerance:
// each packet's X plus the tolerance, then its Y minus it.
std::shared_ptr<const model::SeriesValues> SeriesOfPackets(std::size_t packets)
{
    constexpr double kTolerance = 2.0;
    auto values = std::make_shared<model::SeriesValues>();
    values->Reserve(2 * packets);
    // The text is made in pieces of at most 900,000 bytes, so a long run never holds all its
    // packets as text. 250,000 packets take pieces of 100,000, 100,000 and 50,000.
    constexpr std::size_t kChunk = 100'000;
    for (std::size_t first = 0; first < packets; first += kChunk) {
        const std::size_t n = std::min(kChunk, packets - first);
        const std::string bytes = Packets(first, n);
        for (std::size_t k = 0; k < n; ++k) {
            // "X123Y456," gives 123 and 456.
            const char* packet = bytes.data() + 9 * k;
            const double x = std::stoi(std::string(packet + 1, 3));
            const double y = std::stoi(std::string(packet + 5, 3));
            // With the tolerance of 2, "X123Y456," appends 125 and then 454.
            values->Append(x + kTolerance);
            values->Append(y - kTolerance);
        }
    }
    return values;
}

// Every packet through framer, handler and redraw, in chunks of the
// driver's size; reports the cost per packet, the log and the journal, and
// memory. Gives the cost per packet at each checkpoint size.
std::vector<Checkpoint> HandleEveryPacket(app::TForm1& form, std::size_t packets, long rssBefore)
{
    constexpr std::size_t kWindow = 10'000;
    constexpr std::size_t kChunkPackets = 113; // 1017 bytes: what the driver hands over at once
    std::vector<double> windowMicroseconds;
    std::vector<Checkpoint> ours;
    std::size_t nextCheckpoint = 0;
    const auto runBegin = Clock::now();
    auto windowBegin = runBegin;
    std::size_t handled = 0;
    const double cpuBefore = CpuSeconds();
    while (handled < packets) {
        const std::size_t n = std::min(kChunkPackets, packets - handled);
        const std::string chunk = Packets(handled, n);
        // Taken after the packets are made, so a checkpoint holds only their handling. The total
        // for the whole run includes making them.
        const auto chunkBegin = Clock::now();
        form.HandleReceivedChunk(chunk);
        // Runs the events the chunk left waiting, so that their cost is counted with the packets
        // that caused them.
        QCoreApplication::processEvents();
        const auto chunkEnd = Clock::now();
        const std::size_t before = handled;
        handled += n;
        // Sizes rarely fall on a chunk's end. The chunk that takes the count from 904 to 1,017
        // passes 1,000, and its mean cost is recorded under 1,000.
        while (nextCheckpoint < kCheckpointSizes.size() && handled >= kCheckpointSizes[nextCheckpoint]) {
            if (before < kCheckpointSizes[nextCheckpoint])
                ours.push_back({ kCheckpointSizes[nextCheckpoint], 1e6 * Seconds(chunkEnd - chunkBegin) / static_cast<double>(n) });
            ++nextCheckpoint;
        }
        // A window closes when the count passes a multiple of 10,000: going from 9,944 to 10,057
        // changes the quotient from 0 to 1. Packets after the last multiple belong to no window.
        if (handled / kWindow != before / kWindow) {
            windowMicroseconds.push_back(1e6 * Seconds(chunkEnd - windowBegin) / static_cast<double>(handled - (before / kWindow) * kWindow));
            windowBegin = chunkEnd;
        }
    }
    const double total = Seconds(Clock::now() - runBegin);
    const double cpu = CpuSeconds() - cpuBefore;
    const double perPacket = 1e6 * total / static_cast<double>(handled);
    // Read before the painting, log view and file steps, so their memory is not counted.
    const long rssAfter = ResidentKilobytes();
    std::printf("per packet (framer, handler, two redraws, log, journal, fields, painting at most once a frame):\n");
    Report("amortized cost per packet", perPacket, "us", "<= 7.81 us (1% of 781 us)");
    Report("  as a share of the line-rate budget", 100.0 * perPacket / kLineRateBudgetMicroseconds, "%", "<= 1 %");
    Report("  CPU time per packet", 1e6 * cpu / static_cast<double>(handled), "us", "");
    // Growth shows only between two different windows, so a short run leaves these lines out.
    if (windowMicroseconds.size() >= 2) {
        Report("first 10,000 packets, per packet", windowMicroseconds.front(), "us", "");
        Report("last 10,000 packets, per packet", windowMicroseconds.back(), "us", "");
        Report("last / first", windowMicroseconds.back() / windowMicroseconds.front(), "x", "<= 1.5 x");
    }
    Report("log lines", static_cast<double>(form.Log().Count()), "", "= packets");
    if (const auto* journal = form.ReadingsJournal()) {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(journal->Path(), error);
        Report("journal on disk", static_cast<double>(bytes) / 1e6, "MB", "= the log's text");
        Report("  the log's text", static_cast<double>(form.Log().Text().size()) / 1e6, "MB", "");
    }

    std::printf("memory:\n");
    Report("resident memory of the whole program", static_cast<double>(rssAfter) / 1024.0, "MB", "<= 400 MB");
    Report("  of which the window before any packet", static_cast<double>(rssBefore) / 1024.0, "MB", "");
    return ours;
}

// The log view answering a keystroke at the top of the whole log, and a
// jump to its end.
void ReportLogView(app::TForm1& form)
{
    std::printf("log view at %zu lines:\n", form.Log().Count());
    QWidget* view = form.memo1;
    view->setFocus();
    // The events are sent, not posted, so the view has handled each one when the call returns and
    // the time taken includes it.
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
        // Takes the letter out again, so the log that ReportFiles saves next has its text
        // unchanged.
        key(Qt::Key_Backspace, Qt::NoModifier, {});
        view->render(&frame);
    }
    // Each round has two keystrokes and two repaints, so the 20 rounds are divided by 40.
    Report("keystroke at the first line, with repaint", 1e3 * Seconds(Clock::now() - begin) / (2 * strokes), "ms", "<= 16 ms");
    const auto scrollBegin = Clock::now();
    key(Qt::Key_End, Qt::ControlModifier, {});
    view->render(&frame);
    Report("jump to the last line, with repaint", 1e3 * Seconds(Clock::now() - scrollBegin), "ms", "immediate");
}

// The hourly save of the whole log, and loading it back.
void ReportFiles(app::TForm1& form, testing::FakeWindowDialogs& dialogs)
{
    std::printf("files:\n");
    const std::string file = "/tmp/ostrel-bench-hour.vib";
    {
        const auto begin = Clock::now();
        files::WriteLogToFile(form.Log(), file);
        Report("hourly save of the whole log", Seconds(Clock::now() - begin), "s", "<= 2 s");
    }
    {
        // The fake dialog supplies the name of the file just saved, so the load runs through the
        // button's own handler without a user.
        dialogs.openName = file;
        const auto begin = Clock::now();
        form.loaddatabuttonClick();
        Report("loading that file", Seconds(Clock::now() - begin), "s", "<= 2 s");
        if (!dialogs.errors.empty())
            std::printf("  loading failed: %s\n", dialogs.errors.back().c_str());
        std::remove(file.c_str());
    }
}

// The plain way at the same sizes, side by side with ours.
void ReportSideBySide(double literalSeconds, const std::vector<Checkpoint>& ours)
{
    std::printf("side by side with the plain design (bounded to %.0f s):\n", literalSeconds);
    const auto literal = RunLiteral(literalSeconds, kCheckpointSizes);
    std::printf("  %10s %16s %16s %10s\n", "packets", "plain us/pkt", "ours us/pkt", "plain/ours");
    for (const auto& point : literal) {
        double mine = 0;
        // Our checkpoints are in rising order, so the last match is the largest size not above the
        // plain one. If there is none, the cost stays 0 and the ratio is printed as 0.
        for (const auto& o : ours)
            if (o.packets <= point.packets)
                mine = o.microsecondsPerPacket;
        std::printf("  %10zu %16.1f %16.2f %10.0f\n", point.packets, point.microsecondsPerPacket, mine,
            mine > 0 ? point.microsecondsPerPacket / mine : 0.0);
    }
}

}

int RunHour(const HourOptions& options)
{
    // 4,608,000 packets, the largest checkpoint, make 60 minutes at 1,280 a second.
    std::printf("Ostrel Vibrations pipeline benchmark: %zu packets (%.0f minutes at the line rate)\n", options.packets,
        static_cast<double>(options.packets) / 1280.0 / 60.0);

    testing::FakeWindowDialogs dialogs;
    testing::FixedClock clock;
    clock.now = { 14, 5, 9, 0 };
    // As the program runs: every reading also goes to the journal on disk.
    testing::TempDir folder;
    // The working directory must change before the window is made, because its journal goes there.
    testing::WorkingDirectory inFolder(folder.Path());
    auto form = std::make_unique<app::TForm1>(&dialogs, &clock, app::Journaling::InWorkingDirectory);
    form->show();
    // Read once the window is shown, so the report can tell the window's own memory from what the
    // packets add.
    const long rssBefore = ResidentKilobytes();

    const std::vector<Checkpoint> ours = HandleEveryPacket(*form, options.packets, rssBefore);
    // Painting one frame at 1920 pixels wide.
    model::PlotSeries& series = form->Series();
    ReportPainting(series.Values(), series.Count(), options.frames);
    ReportLogView(*form);
    ReportFiles(*form, dialogs);
    // The plain run also processes events, and this window must not be there to take part in them.
    form.reset();
    ReportSideBySide(options.literalSeconds, ours);
    return 0;
}

int RunPaintOnly(const HourOptions& options)
{
    std::printf("Ostrel Vibrations painting benchmark: the series of %zu packets\n", options.packets);
    // The series holds two values for each packet, so the count is twice the number of packets.
    ReportPainting(SeriesOfPackets(options.packets), 2 * options.packets, options.frames);
    return 0;
}

}
