#include "core/model/PlotSeries.h"
#include "ui/graph/ChartWidget.h"
#include "ui/graph/FrameClock.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

using namespace ostrel;

namespace {

// ---------------------------------------------------------------------------
// The frame clock

TEST(FrameClock, AnswersARequestAfterAQuietSpellAtOnceAndThenAtMostOnceAPeriod)
{
    graph::FrameClock clock;
    int frames = 0;
    QObject::connect(&clock, &graph::FrameClock::Frame, [&] { ++frames; });

    // A first request: a frame in the next pass of the event loop, however
    // many requests come before it.
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    for (int i = 0; i < 100; ++i)
        clock.Request();
    QTRY_COMPARE_WITH_TIMEOUT(frames, 1, 1000);
    EXPECT_LT(sinceRequest.elapsed(), graph::FrameClock::kPeriodMilliseconds);
    EXPECT_FALSE(clock.Pending());

    // Requests all the time: a frame a period at most.
    QElapsedTimer flowing;
    flowing.start();
    while (flowing.elapsed() < 20 * graph::FrameClock::kPeriodMilliseconds) {
        clock.Request();
        QTest::qWait(1);
    }
    const qint64 elapsed = flowing.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(!clock.Pending(), 1000);
    EXPECT_GE(frames, 5); // it keeps up even on a busy machine
    EXPECT_LE(frames, 1 + elapsed / graph::FrameClock::kPeriodMilliseconds + 1);

    // Nobody asks: nothing ticks.
    const int before = frames;
    QTest::qWait(3 * graph::FrameClock::kPeriodMilliseconds);
    EXPECT_EQ(frames, before);
    EXPECT_FALSE(clock.Pending());
}

// A widget that throws while answering a frame ends that frame only: the
// failure goes to the handler, never into the event loop, and the next frame
// comes as usual.
TEST(FrameClock, AFailedFrameGoesToTheFailureHandler)
{
    graph::FrameClock clock;
    int frames = 0;
    QObject::connect(&clock, &graph::FrameClock::Frame, [&] {
        if (++frames == 1)
            throw 42;
    });
    std::vector<std::exception_ptr> failures;
    clock.SetFailureHandler([&](std::exception_ptr failure) { failures.push_back(failure); });

    clock.Request();
    QTRY_COMPARE_WITH_TIMEOUT(frames, 1, 1000);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(failures[0]), int);

    clock.Request();
    QTRY_COMPARE_WITH_TIMEOUT(frames, 2, 1000);
    EXPECT_EQ(failures.size(), 1u);
}

// ---------------------------------------------------------------------------
// Frames on the screen

// Values of a dense line, the same every run.
std::vector<double> Readings(std::size_t count, double centre, double swing)
{
    std::vector<double> values;
    values.reserve(count);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / static_cast<double>(1u << 24) - 0.5;
        values.push_back(centre + swing * (std::sin(static_cast<double>(i) / 97.0) + noise));
    }
    return values;
}

struct Frame {
    std::size_t count;
    double xHigh;
    double yLow;
    double yHigh;
};

struct Scenario {
    const char* name;
    std::vector<double> readings;
    std::function<Frame(int)> frame;
    int frames;
};

// Shows the chart in a window as the program does, gives it the state of
// each frame, lets the frame clock repaint it, and compares the screen with
// a chart that paints the same state afresh.
class FramePaint : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override
    {
        m_window.resize(1023, 700);
        m_chart = new graph::ChartWidget(&m_window);
        m_chart->setGeometry(207, 40, 796, 581);
        m_fresh.resize(796, 581);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }

    static void Show(graph::ChartWidget& chart, std::shared_ptr<const model::SeriesValues> values, Frame const& frame)
    {
        chart.ClearGraf();
        chart.SetDataCol(model::kBlue);
        chart.SetRangeLow(model::Scale::Scale1X, 0);
        chart.SetRangeHigh(model::Scale::Scale1X, frame.xHigh);
        chart.SetRangeHigh(model::Scale::Scale1Y, frame.yHigh);
        chart.SetRangeLow(model::Scale::Scale1Y, frame.yLow);
        chart.DrawSeries(std::move(values), frame.count);
        chart.ShowGraf();
    }

    QImage OnScreen() const
    {
        const QRect place = m_chart->PictureRect().translated(m_chart->pos());
        return m_window.screen()->grabWindow(m_window.winId(), place.x(), place.y(), place.width(), place.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    QImage Afresh()
    {
        QImage image(m_fresh.size(), QImage::Format_RGB32);
        m_fresh.render(&image);
        return image.copy(m_chart->PictureRect());
    }

    QWidget m_window;
    graph::ChartWidget* m_chart { nullptr };
    graph::ChartWidget m_fresh;
};

TEST_P(FramePaint, ScreenShowsWhatPaintingAfreshGives)
{
    const Scenario& scenario = GetParam();
    auto values = std::make_shared<model::SeriesValues>();
    for (double value : scenario.readings)
        values->Append(value);

    class PaintCounter : public QObject {
    public:
        int paints { 0 };
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    m_chart->installEventFilter(&counter);

    int onePass = 0;
    for (int k = 0; k < scenario.frames; ++k) {
        SCOPED_TRACE(k);
        const Frame frame = scenario.frame(k);
        const int paints = counter.paints;
        Show(*m_chart, values, frame);
        Show(m_fresh, values, frame);
        QTRY_VERIFY_WITH_TIMEOUT(counter.paints > paints, 2000);
        onePass += m_chart->LastPaintInOnePass();
        const QImage screen = OnScreen();
        const QImage fresh = Afresh();
        ASSERT_EQ(screen.size(), fresh.size());
        int differing = 0;
        QRect where;
        for (int y = 0; y < screen.height(); ++y)
            for (int x = 0; x < screen.width(); ++x)
                if (screen.pixel(x, y) != fresh.pixel(x, y)) {
                    ++differing;
                    where |= QRect(x, y, 1, 1);
                }
        ASSERT_EQ(differing, 0) << "within x " << where.left() << ".." << where.right() << ", y " << where.top() << ".."
                                << where.bottom() << " of the repainted part";
    }
    // Frames wrote the data area and the series in one pass over the pixels.
    EXPECT_EQ(onePass, scenario.frames);
}

std::vector<Scenario> Scenarios()
{
    return {
        // Readings coming in, the value axis fitted to them: many values to a
        // pixel column, the axis growing with every frame.
        Scenario { "DenseGrowingAutoScaled", Readings(60'000, 500, 200),
            [](int k) { return Frame { 2'000u + 3'000u * static_cast<std::size_t>(k), 2'000.0 + 3'000.0 * k, 250, 760 }; }, 20 },
        // Few values: slanted lines between columns everywhere.
        Scenario { "SparseGrowing", Readings(400, 200, 80),
            [](int k) { return Frame { 20u + 19u * static_cast<std::size_t>(k), 20.0 + 19.0 * k, 100, 300 }; }, 20 },
        // The line leaves the area and comes back; the value axis mirrored
        // and then turned back.
        Scenario { "ClippedAndMirrored", Readings(20'000, 500, 300),
            [](int k) {
                const bool mirrored = k % 3 == 1;
                return Frame { 1'000u * static_cast<std::size_t>(k + 1), 1'000.0 * (k + 1), mirrored ? 600.0 : 300.0,
                    mirrored ? 300.0 : 600.0 };
            },
            15 },
        // Cleared, so the line is gone, then growing again.
        Scenario { "ClearedAndRegrown", Readings(5'000, 400, 150),
            [](int k) {
                const std::size_t count = k == 4 ? 0 : 500u * static_cast<std::size_t>(k % 4 + 1);
                return Frame { count, static_cast<double>(count) + 1, 100, 700 };
            },
            10 },
    };
}

std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Frames, FramePaint, ::testing::ValuesIn(Scenarios()), ScenarioName);

// A backing store with an alpha channel, as a Wayland surface's always is,
// is cleared to transparent wherever it is repainted: nothing of the last
// paint is left there, and a pixel the chart leaves out shows black on the
// screen. Each frame here clears the part repainted, then repaints it into
// the same image, as such a backing store does.
class FramePaintOnClearedImage : public ::testing::TestWithParam<Scenario> { };

TEST_P(FramePaintOnClearedImage, EveryPixelIsPaintedOpaqueAsAfresh)
{
    const Scenario& scenario = GetParam();
    auto values = std::make_shared<model::SeriesValues>();
    for (double value : scenario.readings)
        values->Append(value);
    graph::ChartWidget chart;
    graph::ChartWidget fresh;
    chart.resize(796, 581);
    fresh.resize(796, 581);
    QImage surface(chart.size(), QImage::Format_ARGB32_Premultiplied);
    surface.fill(Qt::transparent);
    // The first paint of a window is a whole one.
    chart.render(&surface);

    for (int k = 0; k < scenario.frames; ++k) {
        SCOPED_TRACE(k);
        const Frame frame = scenario.frame(k);
        for (graph::ChartWidget* shown : { &chart, &fresh }) {
            shown->ClearGraf();
            shown->SetDataCol(model::kBlue);
            shown->SetRangeLow(model::Scale::Scale1X, 0);
            shown->SetRangeHigh(model::Scale::Scale1X, frame.xHigh);
            shown->SetRangeHigh(model::Scale::Scale1Y, frame.yHigh);
            shown->SetRangeLow(model::Scale::Scale1Y, frame.yLow);
            shown->DrawSeries(values, frame.count);
        }
        const QRect picture = chart.PictureRect();
        {
            QPainter clear(&surface);
            clear.setCompositionMode(QPainter::CompositionMode_Source);
            clear.fillRect(picture, Qt::transparent);
        }
        chart.render(&surface, picture.topLeft(), QRegion(picture));

        QImage afresh(fresh.size(), QImage::Format_RGB32);
        fresh.render(&afresh);
        int transparent = 0;
        int differing = 0;
        QRect where;
        for (int y = picture.top(); y <= picture.bottom(); ++y)
            for (int x = picture.left(); x <= picture.right(); ++x) {
                const QRgb pixel = surface.pixel(x, y);
                transparent += qAlpha(pixel) != 255;
                if ((pixel | 0xff000000u) != afresh.pixel(x, y)) {
                    ++differing;
                    where |= QRect(x, y, 1, 1);
                }
            }
        ASSERT_EQ(transparent, 0);
        ASSERT_EQ(differing, 0) << "within x " << where.left() << ".." << where.right() << ", y " << where.top() << ".."
                                << where.bottom();
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, FramePaintOnClearedImage, ::testing::ValuesIn(Scenarios()), ScenarioName);

}
