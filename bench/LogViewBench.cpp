// The measurement log's view over an hour of readings (4.6 million lines),
// on Qt's offscreen platform: a keystroke with the repaint it causes at the
// start, middle and end of the log, a jump to any line with its repaint, and
// a second of readings (1280 appends) with the repaint they cause. CPU time
// is the figure to read for the last, as it waits for the repaint timer.
#include "ui/app/LogView.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <random>
#include <string>

using ostrel::model::LogText;
using ostrel::app::LogView;

namespace {

constexpr std::size_t kHourOfLines = 4'600'000;
constexpr char kReading[] = "12  345    14: 5: 9   4";

std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct Fixture {
    LogText log;
    QWidget window;
    LogView* view { nullptr };
    std::size_t heapBytes { 0 };

    Fixture()
    {
        const std::size_t before = HeapInUse();
        for (std::size_t i = 0; i < kHourOfLines; ++i)
            log.Append(kReading);
        view = new LogView(log, &window);
        view->setGeometry(0, 0, 800, 600);
        window.resize(800, 600);
        window.show();
        QCoreApplication::processEvents();
        view->setFocus();
        heapBytes = HeapInUse() - before;
    }
};

Fixture& Shown()
{
    static Fixture* fixture = new Fixture;
    return *fixture;
}

void Press(QWidget* target, int key, QString const& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
}

// Alternately types a character and takes it back with Backspace, each
// followed by the repaint it causes.
void KeystrokeWithRepaint(benchmark::State& state)
{
    Fixture& f = Shown();
    const std::size_t line = state.range(0) == 0 ? 0 : state.range(0) == 1 ? kHourOfLines / 2 : kHourOfLines - 1;
    f.view->SetCursorPosition(f.log.LineStart(line) + 3);
    f.view->viewport()->repaint();
    bool typed = false;
    for (auto _ : state) {
        if (typed)
            Press(f.view, Qt::Key_Backspace);
        else
            Press(f.view, Qt::Key_X, QStringLiteral("x"));
        typed = !typed;
        f.view->viewport()->repaint();
    }
    if (typed)
        Press(f.view, Qt::Key_Backspace);
    f.log.ClearHistory();
    state.SetLabel(state.range(0) == 0 ? "start" : state.range(0) == 1 ? "middle" : "end");
    state.counters["heap_MiB_log_and_view"] = static_cast<double>(f.heapBytes) / (1024.0 * 1024.0);
}
BENCHMARK(KeystrokeWithRepaint)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void JumpToLineWithRepaint(benchmark::State& state)
{
    Fixture& f = Shown();
    std::mt19937_64 random(4);
    std::uniform_int_distribution<std::size_t> pick(0, kHourOfLines - 1);
    for (auto _ : state) {
        f.view->ScrollToLine(pick(random));
        f.view->viewport()->repaint();
    }
}
BENCHMARK(JumpToLineWithRepaint)->Unit(benchmark::kMillisecond);

// A second of readings at the line's full rate while the view follows the
// end, then the gathered repaint.
void SecondOfReadingsFollowingTheEnd(benchmark::State& state)
{
    Fixture& f = Shown();
    f.view->verticalScrollBar()->setValue(f.view->verticalScrollBar()->maximum());
    for (auto _ : state) {
        for (int i = 0; i < 1280; ++i)
            f.log.Append(kReading);
        QEventLoop loop;
        QTimer::singleShot(LogView::kRepaintDelayMs + 5, &loop, &QEventLoop::quit);
        loop.exec();
        f.view->viewport()->repaint();
    }
    state.counters["following"] = f.view->IsFollowingEnd() ? 1 : 0;
}
BENCHMARK(SecondOfReadingsFollowingTheEnd)->Unit(benchmark::kMillisecond)->Iterations(20);

}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
