#pragma once

#include "core/model/Chart.h"
#include "core/graph/ChartMath.h"
#include "ui/graph/FrameClock.h"
#include "ui/graph/LabelImages.h"
#include "ui/graph/RasterLine.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPoint>
#include <QWidget>

#include <array>
#include <optional>
#include <string>
#include <vector>

class QPainter;
class QRegion;

namespace ostrel::graph {

// The line chart on screen: a white, black-framed data area with a scale
// below (Scale1X) and one on the left (Scale1Y). Items are painted from the
// store on every repaint. A left-button drag over the data area zooms both
// scales to the dragged rectangle.
class ChartWidget : public QWidget
    , public model::Chart {
    Q_OBJECT

public:
    explicit ChartWidget(QWidget* parent = nullptr);

    void ClearGraf() override;
    void SetDataCol(model::Color color) override;
    void MoveTo(double x, double y) override;
    void DrawTo(double x, double y) override;
    void ShowGraf() override;
    void SetRangeLow(model::Scale scale, double value) override;
    void SetRangeHigh(model::Scale scale, double value) override;
    // Keeps the values instead of copying them, and paints only what the
    // width can show.
    void DrawSeries(std::shared_ptr<const model::SeriesValues> values, std::size_t count) override;

    // Draws the whole chart on a painter whose device is already begun, its
    // top left at (x, y) device pixels, one screen pixel becoming
    // scale * device dpi / screen dpi device pixels. The painter's state is
    // kept. x and y then advance by the printed width and height. The screen
    // dpi is the widget's logical vertical dpi unless given.
    void CopyToOpenPrinter(QPainter& painter, int& x, int& y, double scale, ColorMode mode);
    void CopyToOpenPrinter(QPainter& painter, int& x, int& y, double scale, ColorMode mode, double screenDpi);

    // Repaints with the frames of a clock the window shares with its other
    // widgets, instead of a clock of its own. The clock must outlive the
    // chart.
    void SetFrameClock(FrameClock& clock);

    // Read access for the program's tests.
    ScaleRange Range(model::Scale scale) const { return scale == model::Scale::Scale1X ? m_xRange : m_yRange; }
    ItemStore const& Items() const { return m_items; }
    PixelRect DataArea() const;
    // What a new picture can change: the data area and the bands of its
    // scales, across the whole width. The margins beyond only ever show the
    // background, so the controls the window lays over them need not repaint
    // with every frame.
    QRect PictureRect() const;
    // Whether the last paint wrote the data area and the series in one pass
    // over the pixels (for the program's tests).
    bool LastPaintInOnePass() const { return m_lastPaintInOnePass; }
    AxisMapping Mapping(model::Scale scale) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void hideEvent(QHideEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    // What the screen's image holds in the band of a scale that was last
    // painted whole: the background, but for these rectangles of marks and
    // labels.
    struct HeldBand {
        bool valid { false };
        ImagePlace place;
        QRgb background { 0 };
        QRect band;
        std::vector<QRect> ink;
    };
    // What the screen's image holds of the chart since the last paint.
    struct HeldChart {
        HeldArea area;
        std::array<HeldBand, 2> bands;
        void Forget();
    };
    // Paints the chart in screen pixels of a widget-sized canvas. Tells
    // whether the data area and the series went in one pass.
    // Labels outside the region, when given, are left out. With what the
    // device holds given, only what changes is written.
    bool PaintChart(QPainter& painter, ColorMode mode, QRegion const* region = nullptr, HeldChart* held = nullptr) const;
    // Fills the margins around the data area with the background. Of a
    // scale's band that the image holds, only the marks and labels.
    void FillMargins(QPainter& painter, std::optional<ColumnWriter> const& writer, QColor background, HeldChart const* held) const;
    // Paints the scales' marks and labels; `ink`, when given, gathers the
    // rectangles they were drawn in.
    void PaintScales(QPainter& painter, PixelRect area, ColorMode mode, QColor background, QRegion const* region,
        std::vector<QRect>* ink) const;
    // After a paint of the region: what the image now holds in each band.
    void KeepBands(std::optional<ColumnWriter> const& writer, QColor background, QRegion const& region, std::vector<QRect> const& ink,
        HeldChart& held) const;
    // What a frame repaints: the data area, and a scale whose ticks moved or
    // whose labels changed since it was last shown.
    QRegion FrameRegion() const;
    // Where a scale's ticks and labels lie.
    QRect ScaleBand(model::Scale scale) const;
    // A tick of a scale: the column or row of its mark, and its label.
    struct TickMark {
        int pixel { 0 };
        std::string label;
        bool operator==(TickMark const&) const = default;
    };
    std::vector<TickMark> const& Ticks(model::Scale scale) const;
    struct PlacedTicks {
        bool valid { false };
        ScaleRange range;
        PixelRect area;
        QFont font;
        std::vector<TickMark> marks;
    };
    // The font of the tick labels, made from the widget's font.
    struct LabelFace {
        QFont base;
        QFont font;
        QFontMetricsF metrics;
        // Asked for many times a frame, and costly to ask the font.
        double ascent { 0.0 };
        double height { 0.0 };
        std::array<double, 0x7f> advance {};
    };
    LabelFace const& Face() const;
    double LabelWidth(std::string const& text) const;
    QPoint ClampToDataArea(QPoint point) const;

    void RequestRepaint();

    // Turns a held series into ordinary items, for items added after it.
    void ExpandSeries();

    ItemStore m_items;
    // A series line drawn before any other item, held by reference.
    std::shared_ptr<const model::SeriesValues> m_series;
    std::size_t m_seriesCount { 0 };
    FrameClock m_ownClock;
    FrameClock* m_clock { &m_ownClock };
    QMetaObject::Connection m_frameConnection;
    // Whether the picture changed since the last frame.
    bool m_changed { false };
    model::Color m_seriesColor { model::kBlack };
    ScaleRange m_xRange;
    ScaleRange m_yRange;
    bool m_lastPaintInOnePass { false };
    // What the screen's image holds since the last frame.
    HeldChart m_held;
    mutable LabelImages m_labelImages;
    mutable PlacedTicks m_xTicks;
    mutable PlacedTicks m_yTicks;
    mutable std::optional<LabelFace> m_face;
    // The series' pixel lines of the last paint, their room kept.
    mutable std::vector<PixelLine> m_traced;
    // The ticks the scales on the screen show.
    std::optional<std::vector<TickMark>> m_shownX;
    std::optional<std::vector<TickMark>> m_shownY;
    // The corners of the zoom rectangle while a drag is under way.
    std::optional<QPoint> m_dragStart;
    QPoint m_dragEnd;
};

}
