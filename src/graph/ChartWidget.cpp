/*
 * Shows the chart in a Qt widget, copies it to a printer and lets the user zoom by dragging a
 * rectangle. A long series is kept as a shared pointer beside the item list and is reduced at
 * paint time; the first further drawing call turns it into ordinary items. Drawing calls just
 * change the contents, while ShowGraf and the range setters start a single-shot timer that
 * schedules the repaint. Screen and printer go through the same PaintChart, which reads the ranges
 * and contents at that moment.
 */
#include "graph/ChartWidget.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace ostrel::graph {

namespace {

// Length of a tick mark outside the frame, and the gap to its label.
constexpr int kTickLength = 4;
constexpr int kLabelGap = 3;
// Room between neighbouring labels of the horizontal scale.
constexpr double kLabelSpacing = 16.0;

QColor ToQColor(Color color)
{
    // Red sits in the lowest byte and blue in the third, so 0xFF0000 is blue.
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF), static_cast<int>((color >> 16) & 0xFF));
}

QRect ToQRect(PixelRect rect)
{
    return QRect(rect.left, rect.top, rect.width, rect.height);
}

// The centre of a whole pixel, so lines cover the same pixels as fills on
// screen and when scaled for printing.
QPointF Centre(int x, int y)
{
    return QPointF(x + 0.5, y + 0.5);
}

enum class LabelAnchor {
    // Centred horizontally on the point, its top at the point.
    TopCentre,
    // Centred vertically on the point, ending at the point.
    RightMiddle,
};

// Draws a tick label. Black and white fills the letters as aliased outlines:
// scaled-up text is otherwise smoothed with grey whatever the font asks.
void DrawLabel(QPainter& painter, QFontMetricsF const& metrics, QPointF anchor, LabelAnchor kind, QString const& text, ColorMode mode)
{
    // Text is positioned by its baseline, which lies one ascent below the top of the line.
    double const width = metrics.horizontalAdvance(text);
    QPointF baseline = kind == LabelAnchor::TopCentre
        ? QPointF(anchor.x() - width / 2.0, anchor.y() + metrics.ascent())
        : QPointF(anchor.x() - width, anchor.y() - metrics.height() / 2.0 + metrics.ascent());
    if (mode == ColorMode::Color) {
        painter.drawText(baseline, text);
        return;
    }
    QPainterPath outline;
    outline.addText(baseline, painter.font(), text);
    painter.fillPath(outline, Qt::black);
}

}

ChartWidget::ChartWidget(QWidget* parent)
    : QWidget(parent)
{
    // Qt then doesn't clear the widget before painting, which relies on PaintChart filling the
    // whole of it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_repaintTimer.setSingleShot(true);
    m_repaintTimer.setInterval(kFrameMilliseconds);
    connect(&m_repaintTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void ChartWidget::ClearGraf()
{
    m_items.Clear();
    m_series.reset();
    m_seriesCount = 0;
}

void ChartWidget::SetDataCol(Color color)
{
    m_items.SetColor(color);
}

void ChartWidget::MoveTo(double x, double y)
{
    // A series still held apart has to become items first, so that the pen stands where its curve
    // ended.
    ExpandSeries();
    m_items.MoveTo(x, y);
}

void ChartWidget::DrawTo(double x, double y)
{
    ExpandSeries();
    m_items.DrawTo(x, y);
}

void ChartWidget::ShowGraf()
{
    RequestRepaint();
}

void ChartWidget::SetRangeLow(Scale scale, double value)
{
    auto& range = scale == Scale::Scale1X ? m_xRange : m_yRange;
    range = WithRangeLow(range, value);
    RequestRepaint();
}

void ChartWidget::SetRangeHigh(Scale scale, double value)
{
    auto& range = scale == Scale::Scale1X ? m_xRange : m_yRange;
    range = WithRangeHigh(range, value);
    RequestRepaint();
}

void ChartWidget::RequestRepaint()
{
    // However often readings redraw the graph, the screen shows it at most
    // once a frame, with what the items are by then.
    if (!m_repaintTimer.isActive())
        m_repaintTimer.start();
}

PixelRect ChartWidget::DataArea() const
{
    return DataAreaFor(width(), height());
}

AxisMapping ChartWidget::Mapping(Scale scale) const
{
    return scale == Scale::Scale1X ? HorizontalMapping(m_xRange, DataArea()) : VerticalMapping(m_yRange, DataArea());
}

void ChartWidget::CopyToOpenPrinter(QPainter& painter, int& x, int& y, double scale, ColorMode mode)
{
    CopyToOpenPrinter(painter, x, y, scale, mode, logicalDpiY());
}

void ChartWidget::CopyToOpenPrinter(QPainter& painter, int& x, int& y, double scale, ColorMode mode, double screenDpi)
{
    QPaintDevice const* device = painter.device();
    if (!device || screenDpi <= 0.0)
        return;
    double const deviceDpiX = device->logicalDpiX();
    double const deviceDpiY = device->logicalDpiY();

    painter.save();
    // x and y are device pixels, so any transform of the caller is dropped and the shift comes
    // before the scaling, which would otherwise stretch them too.
    painter.resetTransform();
    painter.translate(x, y);
    // A 96 dpi screen and a 600 dpi printer at scale 1 give a factor of 6.25, which keeps the
    // chart's size in inches.
    painter.scale(scale * deviceDpiX / screenDpi, scale * deviceDpiY / screenDpi);
    painter.setClipRect(QRect(0, 0, width(), height()), Qt::IntersectClip);
    PaintChart(painter, mode);
    painter.restore();

    // The caller gets back the diagonally opposite corner: from x = 100, a chart 480 pixels wide
    // at 96 dpi, printed at 600 dpi and scale 1, ends at 3100.
    x += PrintedLength(width(), screenDpi, scale, deviceDpiX);
    y += PrintedLength(height(), screenDpi, scale, deviceDpiY);
}

void ChartWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintChart(painter, ColorMode::Color);
    // The rubber band belongs to the screen alone; PaintChart leaves it out, so it is not printed.
    if (m_dragStart) {
        painter.setPen(QPen(Qt::black, 1.0, Qt::DotLine, Qt::SquareCap));
        painter.setBrush(Qt::NoBrush);
        QRect band = QRect(*m_dragStart, m_dragEnd).normalized();
        painter.drawRect(QRectF(Centre(band.left(), band.top()), Centre(band.right(), band.bottom())));
    }
}

void ChartWidget::PaintChart(QPainter& painter, ColorMode mode) const
{
    bool const mono = mode == ColorMode::BlackAndWhite;
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRect(0, 0, width(), height()), mono ? QColor(Qt::white) : palette().color(QPalette::Button));

    PixelRect const area = DataArea();
    if (area.IsEmpty())
        return;
    QRect const dataRect = ToQRect(area);
    painter.fillRect(dataRect, Qt::white);

    painter.save();
    painter.setClipRect(dataRect, Qt::IntersectClip);
    auto lines = TraceItems(m_items.Items(), Mapping(Scale::Scale1X), Mapping(Scale::Scale1Y), area);
    if (m_series) {
        auto const reduced = ReduceSeries(*m_series, m_seriesCount, m_seriesColor, Mapping(Scale::Scale1X));
        auto seriesLines = TraceItems(reduced, Mapping(Scale::Scale1X), Mapping(Scale::Scale1Y), area);
        seriesLines.insert(seriesLines.end(), lines.begin(), lines.end());
        lines = std::move(seriesLines);
    }
    // Empty at first, so the first line sets a pen; after that the pen changes with the colour
    // alone.
    std::optional<Color> penColor;
    for (auto const& line : lines) {
        if (penColor != line.color) {
            penColor = line.color;
            painter.setPen(QPen(mono ? QColor(Qt::black) : ToQColor(line.color), 1.0, Qt::SolidLine, Qt::SquareCap));
        }
        if (line.x0 == line.x1) {
            // A column's span (most lines of a long series) is a plain fill.
            painter.fillRect(QRect(line.x0, std::min(line.y0, line.y1), 1, std::abs(line.y1 - line.y0) + 1), painter.pen().color());
        } else {
            painter.drawLine(Centre(line.x0, line.y0), Centre(line.x1, line.y1));
        }
    }
    // Lifts the clip, since the scales lie outside the data area.
    painter.restore();

    // The frame lies on the outermost pixels of the data area.
    painter.fillRect(QRect(area.left, area.top, area.width, 1), Qt::black);
    painter.fillRect(QRect(area.left, area.LastRow(), area.width, 1), Qt::black);
    painter.fillRect(QRect(area.left, area.top, 1, area.height), Qt::black);
    painter.fillRect(QRect(area.LastColumn(), area.top, 1, area.height), Qt::black);

    PaintScales(painter, area, mode);
}

void ChartWidget::PaintScales(QPainter& painter, PixelRect area, ColorMode mode) const
{
    // A font of fixed pixel size, so a scaled painter scales the text with
    // the rest of the chart.
    QFont labelFont = font();
    // QFontInfo resolves the size in pixels even for a font specified in points, where QFont
    // itself would give -1; a pixel size must be above zero.
    labelFont.setPixelSize(std::max(1, QFontInfo(font()).pixelSize()));
    painter.setFont(labelFont);
    painter.setPen(Qt::black);
    // Measured for this widget, not for the painter's device, because the painter's scaling
    // already covers the printer's resolution.
    QFontMetricsF const metrics(labelFont, this);
    double const lineHeight = metrics.height();

    // Horizontal scale below the data area.
    auto const xMapping = Mapping(Scale::Scale1X);
    // The labels of the two bounds stand in for all labels when deciding how many fit: 34 pixels
    // plus the spacing of 16 allow 8 ticks across 400.
    double const widestLabel = std::max(metrics.horizontalAdvance(QString::fromStdString(TickLabel(m_xRange.low))),
        metrics.horizontalAdvance(QString::fromStdString(TickLabel(m_xRange.high))));
    int const xMaxTicks = static_cast<int>(area.width / (widestLabel + kLabelSpacing));
    for (auto const& tick : PlaceTicks(m_xRange, { kMinTicks, xMaxTicks })) {
        int const column = static_cast<int>(std::lround(xMapping.ToPixel(tick.value)));
        painter.fillRect(QRect(column, area.LastRow() + 1, 1, kTickLength), Qt::black);
        QPointF const anchor(column + 0.5, area.LastRow() + 1 + kTickLength + kLabelGap);
        DrawLabel(painter, metrics, anchor, LabelAnchor::TopCentre, QString::fromStdString(tick.label), mode);
    }

    // Vertical scale left of the data area.
    auto const yMapping = Mapping(Scale::Scale1Y);
    // Two line heights per tick: 300 pixels with a line height of 15 allow 10. PlaceTicks may
    // exceed the limit to reach kMinTicks.
    int const yMaxTicks = static_cast<int>(area.height / (2.0 * lineHeight));
    for (auto const& tick : PlaceTicks(m_yRange, { kMinTicks, yMaxTicks })) {
        int const row = static_cast<int>(std::lround(yMapping.ToPixel(tick.value)));
        painter.fillRect(QRect(area.left - kTickLength, row, kTickLength, 1), Qt::black);
        QPointF const anchor(area.left - kTickLength - kLabelGap, row + 0.5);
        DrawLabel(painter, metrics, anchor, LabelAnchor::RightMiddle, QString::fromStdString(tick.label), mode);
    }
}

QPoint ChartWidget::ClampToDataArea(QPoint point) const
{
    PixelRect const area = DataArea();
    return QPoint(std::clamp(point.x(), area.left, std::max(area.left, area.LastColumn())),
        std::clamp(point.y(), area.top, std::max(area.top, area.LastRow())));
}

void ChartWidget::mousePressEvent(QMouseEvent* event)
{
    QPoint const position = event->position().toPoint();
    if (event->button() != Qt::LeftButton || !DataArea().Contains(position.x(), position.y())) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A set start is also the mark of a drag in progress, which moving, releasing and painting
    // test.
    m_dragStart = position;
    m_dragEnd = position;
    update();
}

void ChartWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragStart) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Outside the data area the band sticks to its edge, so a zoom can't reach beyond the ranges
    // shown.
    m_dragEnd = ClampToDataArea(event->position().toPoint());
    update();
}

void ChartWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_dragStart) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    QPoint const start = *m_dragStart;
    QPoint const end = ClampToDataArea(event->position().toPoint());
    // Ends the drag whatever the outcome, so the repaint below shows no band.
    m_dragStart.reset();
    // Both mappings are taken from the old ranges before either changes. A click without movement
    // gives no zoom and leaves them as they are.
    auto const zoom = ZoomToRectangle(Mapping(Scale::Scale1X), Mapping(Scale::Scale1Y), start.x(), start.y(), end.x(), end.y());
    if (zoom) {
        m_xRange = zoom->x;
        m_yRange = zoom->y;
    }
    update();
}

void ChartWidget::DrawSeries(std::shared_ptr<const app::SeriesValues> values, std::size_t count)
{
    // One series can be held apart, and it must come first. With anything already drawn, the call
    // goes to the base class instead.
    if (m_series || m_items.Count() != 0) {
        Chart::DrawSeries(std::move(values), count);
        return;
    }
    m_series = std::move(values);
    m_seriesCount = count;
    // Remembered because a later SetDataCol must not recolour this series.
    m_seriesColor = m_items.CurrentColor();
}

void ChartWidget::ExpandSeries()
{
    if (!m_series)
        return;
    auto const series = std::move(m_series);
    auto const count = m_seriesCount;
    // The current colour is set aside while the series is written in its own, then put back for
    // what follows.
    auto const color = m_items.CurrentColor();
    m_series.reset();
    m_seriesCount = 0;
    m_items.SetColor(m_seriesColor);
    // Starts at the origin as ReduceSeries does, so the curve keeps its shape once it consists of
    // items.
    m_items.MoveTo(0.0, 0.0);
    for (std::size_t i = 0; i < count; ++i)
        m_items.DrawTo(static_cast<double>(i), series->At(i));
    m_items.SetColor(color);
}

}
