#include "app/Conversions.h"
#include "app/PlotSeries.h"
#include "graph/ChartWidget.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

QImage Render(graph::ChartWidget& chart)
{
    QImage image(chart.size(), QImage::Format_RGB32);
    chart.render(&image);
    return image;
}

void SetBounds(graph::Chart& chart, double xHigh, double yLow, double yHigh)
{
    chart.SetRangeLow(graph::Scale::Scale1X, 0);
    chart.SetRangeHigh(graph::Scale::Scale1X, xHigh);
    chart.SetRangeHigh(graph::Scale::Scale1Y, yHigh);
    chart.SetRangeLow(graph::Scale::Scale1Y, yLow);
}

// A held series paints the same picture as the same line drawn item by item.
TEST(SeriesPaint, HeldSeriesPaintsLikeItsItems)
{
    for (int count : { 0, 1, 7, 300, 2000 }) {
        SCOPED_TRACE(count);
        app::PlotSeries series;
        for (int i = 0; i < count; ++i)
            series.Append(app::RealToText(100 + (i * 37) % 200));
        graph::ChartWidget held, items;
        for (graph::ChartWidget* chart : { &held, &items }) {
            chart->resize(796, 581);
            chart->SetDataCol(graph::kBlue);
            SetBounds(*chart, count + 1, 50, 350);
        }
        held.DrawSeries(series.Values(), series.Count());
        items.MoveTo(0, 0);
        for (int i = 0; i < count; ++i)
            items.DrawTo(i, series.Values()->At(static_cast<std::size_t>(i)));
        const QImage a = Render(held), b = Render(items);
        int differing = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                differing += a.pixel(x, y) != b.pixel(x, y);
        // Where values share columns the reduced line may differ by a few
        // pixels at group edges, never more.
        EXPECT_LE(differing, count <= 300 ? 0 : a.width() / 4);
    }
}

TEST(SeriesPaint, NoSpikeVanishesAmongMillionsOfValues)
{
    app::PlotSeries series;
    for (int i = 0; i < 2'000'000; ++i)
        series.Append(i == 1'234'567 ? "290" : "110");
    graph::ChartWidget chart;
    chart.resize(796, 581);
    chart.SetDataCol(graph::kBlue);
    SetBounds(chart, 2'000'001, 100, 300);
    chart.DrawSeries(series.Values(), series.Count());
    const QImage image = Render(chart);
    const auto area = chart.DataArea();
    // The spike's column holds blue near the top of the data area.
    const int column = static_cast<int>(chart.Mapping(graph::Scale::Scale1X).ToPixel(1'234'567));
    const int row = static_cast<int>(chart.Mapping(graph::Scale::Scale1Y).ToPixel(290));
    bool found = false;
    for (int x = column - 1; x <= column + 1; ++x)
        for (int y = row - 1; y <= row + 1; ++y)
            found = found || image.pixel(x, y) == qRgb(0, 0, 255);
    EXPECT_TRUE(found);
    EXPECT_GT(area.width, 0);

    // Items added after a held series still follow it.
    chart.DrawTo(2'000'000, 200);
    EXPECT_EQ(chart.Items().Count(), 2'000'002u);
}

}
