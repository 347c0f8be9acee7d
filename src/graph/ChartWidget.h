#pragma once

#include "graph/Chart.h"
#include "graph/ChartMath.h"

#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <optional>

class QPainter;

namespace ostrel::graph {

// How a printed chart uses colour.
enum class ColorMode {
    Color,
    BlackAndWhite,
};

// The line chart on screen: a white, black-framed data area with a scale
// below (Scale1X) and one on the left (Scale1Y). Items are painted from the
// store on every repaint. A left-button drag over the data area zooms both
// scales to the dragged rectangle.
class ChartWidget : public QWidget
    , public Chart {
    Q_OBJECT

public:
    explicit ChartWidget(QWidget* parent = nullptr);

    void ClearGraf() override;
    void SetDataCol(Color color) override;
    void MoveTo(double x, double y) override;
    void DrawTo(double x, double y) override;
    void ShowGraf() override;
    void SetRangeLow(Scale scale, double value) override;
    void SetRangeHigh(Scale scale, double value) override;
    // Keeps the values instead of copying them, and paints only what the
    // width can show.
    void DrawSeries(std::shared_ptr<const app::SeriesValues> values, std::size_t count) override;

    // Draws the whole chart on a painter whose device is already begun, its
    // top left at (x, y) device pixels, one screen pixel becoming
    // scale * device dpi / screen dpi device pixels. The painter's state is
    // kept. x and y then advance by the printed width and height. The screen
    // dpi is the widget's logical vertical dpi unless given.
    void CopyToOpenPrinter(QPainter& painter, int& x, int& y, double scale, ColorMode mode);
    void CopyToOpenPrinter(QPainter& painter, int& x, int& y, double scale, ColorMode mode, double screenDpi);

    // Read access for the program's tests.
    ScaleRange Range(Scale scale) const { return scale == Scale::Scale1X ? m_xRange : m_yRange; }
    ItemStore const& Items() const { return m_items; }
    PixelRect DataArea() const;
    AxisMapping Mapping(Scale scale) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    // Paints the chart in screen pixels of a widget-sized canvas.
    void PaintChart(QPainter& painter, ColorMode mode) const;
    void PaintScales(QPainter& painter, PixelRect area, ColorMode mode) const;
    QPoint ClampToDataArea(QPoint point) const;

    void RequestRepaint();

    // Turns a held series into ordinary items, for items added after it.
    void ExpandSeries();

    ItemStore m_items;
    // A series line drawn before any other item, held by reference.
    std::shared_ptr<const app::SeriesValues> m_series;
    std::size_t m_seriesCount { 0 };
    static constexpr int kFrameMilliseconds = 16;
    QTimer m_repaintTimer;
    Color m_seriesColor { kBlack };
    ScaleRange m_xRange;
    ScaleRange m_yRange;
    // The corners of the zoom rectangle while a drag is under way.
    std::optional<QPoint> m_dragStart;
    QPoint m_dragEnd;
};

}
