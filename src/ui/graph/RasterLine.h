#pragma once

#include "core/graph/ChartMath.h"
#include "core/graph/PixelColumns.h"
#include "core/model/Chart.h"

#include <QColor>
#include <QLineF>
#include <QPointF>
#include <QRect>
#include <QTransform>

#include <optional>
#include <span>
#include <vector>

class QPainter;

namespace ostrel::graph {

// How a printed chart uses colour.
enum class ColorMode {
    Color,
    BlackAndWhite,
};

QColor ToQColor(model::Color color);

// The centre of a whole pixel, so lines cover the same pixels as fills on
// screen and when scaled for printing.
QPointF Centre(int x, int y);

// Whether a transform only moves by whole pixels, so that a logical pixel is
// a device pixel.
bool MovesByWholePixels(QTransform const& transform);

// A writer of columns straight into the image the painter draws on, where
// that gives exactly the pixels fillRect would: a raster image of 32-bit
// pixels of its own, a transform that moves by whole pixels only, and
// nothing that blends. Nothing otherwise.
std::optional<ColumnWriter> ColumnWriterFor(QPainter& painter);

// Paints pixel lines with the painter: a line within one column as a fill,
// any other with a 1-pixel pen between pixel centres. Where it can, it
// writes the columns into the image itself (ColumnWriter), together with
// the background under them.
class LinePainter {
public:
    LinePainter(QPainter& painter, ColorMode mode);

    // The area lies under the lines, in a background colour: it is filled
    // before the first lines are painted, or in the same pass as their
    // columns where the columns are written into the image. With what the
    // image holds there given (`held`, kept by the caller from one paint to
    // the next), only the pixels that change are written, and `held` tells
    // afterwards what the image holds.
    void SetBackground(QRect area, QColor colour, HeldArea* held = nullptr);

    void Paint(std::span<PixelLine const> lines);

    // Fills the background if no lines came. Tells whether the background
    // went in one pass with the columns of the first lines.
    bool Finish();

    // Whether the area was painted over what the image held (see
    // SetBackground): then the pixels around it are as the last paint left
    // them.
    bool PaintedOverHeld() const { return m_paintedOverHeld; }

    // Tells that the painter drew over the rectangle, in logical pixels.
    void DrewOver(QRect rect);

private:
    void PaintRun(std::span<PixelLine const> run);
    // Puts a line from one column into the next among the columns, with the
    // very pixels the painter would draw for it, where they are known.
    bool AddSteepLine(PixelLine const& line);
    void FillBackground();
    // Where a line between two pixels starts and ends. Drawn one to one
    // without antialiasing, a thin line at whole-pixel coordinates lights
    // the pixels of its ends, the ones the column fills use; scaled (a
    // printer), the line runs through the pixels' centres.
    QPointF EndPoint(int x, int y) const { return m_onWholePixels ? QPointF(x, y) : Centre(x, y); }

    QPainter& m_painter;
    ColorMode m_mode { ColorMode::Color };
    std::optional<QRect> m_background;
    // The area given to SetBackground, and whether the writer may write all
    // of it.
    QRect m_area;
    bool m_writesArea { false };
    QColor m_backgroundColour;
    bool m_onePass { false };
    bool m_paintedOverHeld { false };
    HeldArea* m_held { nullptr };
    int m_runs { 0 };
    std::optional<ColumnWriter> m_writer;
    // Lines that columns cover are left out where a logical pixel is a
    // device pixel.
    bool m_skipCovered { false };
    bool m_onWholePixels { false };
    std::vector<ColumnSpan> m_columns;
    std::vector<QLineF> m_slanted;
};

}
