#include "core/base/Conversions.h"
#include "core/model/PlotSeries.h"
#include "ui/graph/ChartWidget.h"

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>

using namespace ostrel;

namespace {

QImage Render(graph::ChartWidget& chart)
{
    QImage image(chart.size(), QImage::Format_RGB32);
    chart.render(&image);
    return image;
}

// The data area of a chart of the given size: 50 pixels in from its left
// edge, 20 from its right and top edges and 40 from its bottom edge.
struct PlotArea {
    explicit PlotArea(QSize size)
        : lastColumn(size.width() - 20 - 1)
        , bottomRow(size.height() - 40 - 1)
    {
    }
    int left { 50 };
    int top { 20 };
    int lastColumn;
    int bottomRow;
};

void SetBounds(model::Chart& chart, double xHigh, double yLow, double yHigh)
{
    chart.SetRangeLow(model::Scale::Scale1X, 0);
    chart.SetRangeHigh(model::Scale::Scale1X, xHigh);
    chart.SetRangeHigh(model::Scale::Scale1Y, yHigh);
    chart.SetRangeLow(model::Scale::Scale1Y, yLow);
}

// Cuts the segment from a to b to the rectangle of pixel positions [left,
// right] x [top, bottom], one edge at a time (Cohen and Sutherland); false
// when nothing of it is inside.
bool CutToRectangle(QPointF& a, QPointF& b, double left, double top, double right, double bottom)
{
    enum : int { Left = 1, Right = 2, Above = 4, Below = 8 };
    auto const outcode = [&](QPointF p) {
        return (p.x() < left ? Left : 0) | (p.x() > right ? Right : 0) | (p.y() < top ? Above : 0) | (p.y() > bottom ? Below : 0);
    };
    for (int a_code = outcode(a), b_code = outcode(b);; a_code = outcode(a), b_code = outcode(b)) {
        if (!(a_code | b_code))
            return true;
        if (a_code & b_code)
            return false;
        int const code = a_code ? a_code : b_code;
        QPointF& moved = a_code ? a : b;
        QPointF const other = a_code ? b : a;
        if (code & Left)
            moved = QPointF(left, moved.y() + (other.y() - moved.y()) * (left - moved.x()) / (other.x() - moved.x()));
        else if (code & Right)
            moved = QPointF(right, moved.y() + (other.y() - moved.y()) * (right - moved.x()) / (other.x() - moved.x()));
        else if (code & Above)
            moved = QPointF(moved.x() + (other.x() - moved.x()) * (top - moved.y()) / (other.y() - moved.y()), top);
        else
            moved = QPointF(moved.x() + (other.x() - moved.x()) * (bottom - moved.y()) / (other.y() - moved.y()), bottom);
    }
}

// The series line drawn by QPainter, segment by segment, from the origin
// through every point: each point placed at its pixel position (RangeLow
// at the data area's first column and bottom row, RangeHigh at its last
// column and top row), each segment cut to the data area, its ends put on
// the nearest pixels and the segment drawn there with a 1-pixel pen.
QImage SegmentDrawing(QSize size, graph::ScaleRange xRange, graph::ScaleRange yRange, model::SeriesValues const& values, std::size_t count)
{
    PlotArea const area(size);
    double const lastColumn = area.lastColumn;
    double const bottomRow = area.bottomRow;
    auto const position = [&](double x, double value) {
        return QPointF(area.left + (x - xRange.low) / (xRange.high - xRange.low) * (lastColumn - area.left),
            bottomRow - (value - yRange.low) / (yRange.high - yRange.low) * (bottomRow - area.top));
    };
    auto const nearestPixel = [](QPointF p) { return QPoint(int(std::floor(p.x() + 0.5)), int(std::floor(p.y() + 0.5))); };

    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QPen(QColor(0, 0, 255), 1.0, Qt::SolidLine, Qt::SquareCap));
    QPointF previous = position(0, 0);
    for (std::size_t i = 0; i < count; ++i) {
        QPointF const next = position(static_cast<double>(i), values.At(i));
        QPointF from = previous, to = next;
        if (CutToRectangle(from, to, area.left, area.top, lastColumn, bottomRow))
            painter.drawLine(nearestPixel(from), nearestPixel(to));
        previous = next;
    }
    return image;
}

// Pixels inside the frame of the data area where two pictures differ.
int DifferencesInsideFrame(PlotArea area, QImage const& a, QImage const& b)
{
    int differing = 0;
    for (int y = area.top + 1; y < area.bottomRow; ++y)
        for (int x = area.left + 1; x < area.lastColumn; ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    return differing;
}

// Two readings a line, as the program's plot series holds them: upper and
// lower swinging slowly and quickly, with a few spikes.
std::shared_ptr<model::SeriesValues> Readings(int packets)
{
    auto values = std::make_shared<model::SeriesValues>();
    for (int i = 0; i < packets; ++i) {
        double const t = i;
        double const x = 500 + std::floor(200 * std::sin(t / 900.0) + 60 * std::sin(t / 37.0)) + i * 7 % 23;
        double const y = 480 + std::floor(180 * std::sin(t / 900.0 + 0.3) + 70 * std::cos(t / 41.0)) - i * 5 % 19;
        values->Append(i % 40009 == 17 ? 995 : x + 2);
        values->Append(y - 2);
    }
    return values;
}

// A held series paints the same picture as the same line drawn item by item.
TEST(SeriesPaint, HeldSeriesPaintsLikeItsItems)
{
    for (int count : { 0, 1, 7, 300, 2000 }) {
        SCOPED_TRACE(count);
        model::PlotSeries series;
        for (int i = 0; i < count; ++i)
            series.Append(base::RealToText(100 + (i * 37) % 200));
        graph::ChartWidget held, items;
        for (graph::ChartWidget* chart : { &held, &items }) {
            chart->resize(796, 581);
            chart->SetDataCol(model::kBlue);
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
        EXPECT_EQ(differing, 0);
    }
}

TEST(SeriesPaint, NoSpikeVanishesAmongMillionsOfValues)
{
    model::PlotSeries series;
    for (int i = 0; i < 2'000'000; ++i)
        series.Append(i == 1'234'567 ? "290" : "110");
    graph::ChartWidget chart;
    chart.resize(796, 581);
    chart.SetDataCol(model::kBlue);
    SetBounds(chart, 2'000'001, 100, 300);
    chart.DrawSeries(series.Values(), series.Count());
    const QImage image = Render(chart);
    // The spike's column holds blue near the top of the data area: line
    // 1234567 of 0..2000001 over columns 50..775, value 290 of 100..300
    // over rows 540..20.
    const PlotArea area(chart.size());
    const int column = static_cast<int>(std::lround(area.left + 1'234'567.0 / 2'000'001.0 * (area.lastColumn - area.left)));
    const int row = static_cast<int>(std::lround(area.bottomRow - (290.0 - 100.0) / 200.0 * (area.bottomRow - area.top)));
    bool found = false;
    for (int x = column - 1; x <= column + 1; ++x)
        for (int y = row - 1; y <= row + 1; ++y)
            found = found || image.pixel(x, y) == qRgb(0, 0, 255);
    EXPECT_TRUE(found);

    // Items added after a held series still follow it.
    chart.DrawTo(2'000'000, 200);
    EXPECT_EQ(chart.Items().Count(), 2'000'002u);
}

// However many values share a column, the chart paints exactly the picture
// QPainter gives drawing every segment, on an image and on a pixmap alike.
TEST(SeriesPaint, DenseSeriesPaintsExactlyLikeEverySegment)
{
    auto const readings = Readings(200'000);
    // Two values a column, the second one row below the first, and the
    // first of the next column one row up again.
    auto const steps = std::make_shared<model::SeriesValues>();
    for (int i = 0; i < 1450; ++i)
        steps->Append(i % 2 ? 101 : 100);
    struct Case {
        char const* name;
        std::shared_ptr<model::SeriesValues> values;
        std::size_t count;
        graph::ScaleRange x;
        graph::ScaleRange y;
    };
    Case const cases[] {
        { "hundreds of values a column", readings, 400'000, { 0, 400'001 }, { -50, 1050 } },
        { "a few values a column", readings, 4'000, { 0, 4'001 }, { -50, 1050 } },
        { "values beyond both edges", readings, 400'000, { 0, 400'001 }, { 450, 560 } },
        { "zoomed and mirrored", readings, 400'000, { 301'234.5, 123'456.7 }, { 1050, -50 } },
        { "steps of one row between columns", steps, 1450, { -0.5, 1449.5 }, { 0, 520 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        graph::ChartWidget chart;
        chart.resize(796, 581);
        chart.SetDataCol(model::kBlue);
        chart.SetRangeLow(model::Scale::Scale1X, c.x.low);
        chart.SetRangeHigh(model::Scale::Scale1X, c.x.high);
        chart.SetRangeLow(model::Scale::Scale1Y, c.y.low);
        chart.SetRangeHigh(model::Scale::Scale1Y, c.y.high);
        chart.DrawSeries(c.values, c.count);
        QImage const plain = SegmentDrawing(chart.size(), c.x, c.y, *c.values, c.count);
        EXPECT_EQ(DifferencesInsideFrame(PlotArea(chart.size()), Render(chart), plain), 0);
        EXPECT_EQ(DifferencesInsideFrame(PlotArea(chart.size()), chart.grab().toImage().convertToFormat(QImage::Format_RGB32), plain), 0);
    }
}

// Painted into part of a larger image, the chart changes only the pixels it
// is asked for, where it is asked: a region of it with the region's corner
// at an offset, through a painter that moves and clips, or printed.
TEST(SeriesPaint, PaintsOnlyWhereAsked)
{
    auto const values = Readings(100'000);
    graph::ChartWidget chart;
    chart.resize(796, 581);
    chart.SetDataCol(model::kBlue);
    SetBounds(chart, 200'001, -50, 1050);
    chart.DrawSeries(values, 200'000);
    QImage const whole = Render(chart);
    QRgb const untouched = qRgb(255, 0, 0);

    // Pixels of the image that do not show the pixel of the whole chart
    // they should, or are not left untouched where they should be.
    auto const wrongPixels = [&](QImage const& image, std::function<std::optional<QPoint>(QPoint)> const& source) {
        int wrong = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                auto const from = source(QPoint(x, y));
                wrong += image.pixel(x, y) != (from ? whole.pixel(*from) : untouched);
            }
        }
        return wrong;
    };
    QPoint const offset(31, 17);
    QImage part(chart.width() + 60, chart.height() + 40, QImage::Format_RGB32);

    QRegion const region = QRegion(100, 50, 300, 200) + QRegion(520, 300, 150, 150);
    part.fill(untouched);
    chart.render(&part, offset, region);
    EXPECT_EQ(wrongPixels(part, [&](QPoint p) -> std::optional<QPoint> {
        QPoint const from = p - offset + region.boundingRect().topLeft();
        return region.contains(from) ? std::optional(from) : std::nullopt;
    }), 0);

    QRect const clip(100, 50, 300, 200);
    part.fill(untouched);
    {
        QPainter painter(&part);
        painter.translate(offset);
        painter.setClipRect(clip);
        chart.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    auto const clipped = [&](QPoint p) -> std::optional<QPoint> {
        QPoint const from = p - offset;
        return clip.contains(from) ? std::optional(from) : std::nullopt;
    };
    EXPECT_EQ(wrongPixels(part, clipped), 0);

    // Printed at the screen's size, the clip being the printer's.
    part.fill(untouched);
    {
        QPainter painter(&part);
        painter.setClipRect(clip.translated(offset));
        int x = offset.x();
        int y = offset.y();
        chart.CopyToOpenPrinter(painter, x, y, 1.0, graph::ColorMode::Color, part.logicalDpiX());
    }
    EXPECT_EQ(wrongPixels(part, clipped), 0);
}

// On screen the chart is painted into its window's pixels at its place in
// the window, and a repaint of part of it changes only that part.
TEST(SeriesPaint, OnScreenRepaintChangesOnlyItsPart)
{
    auto const values = Readings(100'000);
    QWidget window;
    window.resize(900, 700);
    graph::ChartWidget chart(&window);
    chart.setGeometry(37, 23, 796, 581);
    chart.SetDataCol(model::kBlue);
    SetBounds(chart, 200'001, -50, 1050);
    chart.DrawSeries(values, 200'000);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto const screen = [&] { return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32); };
    // Pixels of the chart on screen that differ from the picture expected at
    // each point.
    auto const differences = [&](QImage const& shown, auto const& expected) {
        int differing = 0;
        for (int y = 0; y < chart.height(); ++y)
            for (int x = 0; x < chart.width(); ++x)
                differing += shown.pixel(chart.x() + x, chart.y() + y) != expected(x, y);
        return differing;
    };
    QImage const before = Render(chart);
    EXPECT_EQ(differences(screen(), [&](int x, int y) { return before.pixel(x, y); }), 0);

    chart.SetRangeHigh(model::Scale::Scale1X, 100'001);
    QRect const part(200, 100, 150, 200);
    chart.repaint(part);
    QImage const after = Render(chart);
    EXPECT_EQ(differences(screen(), [&](int x, int y) { return part.contains(x, y) ? after.pixel(x, y) : before.pixel(x, y); }), 0);
}

}
