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
// writes the columns into the image itself (ColumnWriter), and over the
// picture of the frame before it changes only the pixels that differ.
class LinePainter {
public:
    // Tells in `drawn`, when given, where the lines may have set pixels:
    // columns one pixel wide, whose pixels are all set, and boxes.
    LinePainter(QPainter& painter, ColorMode mode, std::vector<QRect>* drawn = nullptr);

    void Paint(std::span<PixelLine const> lines);

    // The device holds a picture whose lines set at most the pixels given
    // (as `drawn` tells them) and is otherwise white: paint over it rather
    // than over white. The clip bounds are where the painter may draw, in
    // logical pixels.
    void SetPrevious(std::vector<QRect> const* previous, QRect clipBounds);

    // Makes white what the previous picture set, if painting has not yet.
    void EraseAllPrevious();

private:
    void PaintRun(std::span<PixelLine const> run);
    // Where a line between two pixels starts and ends. Drawn one to one
    // without antialiasing, a thin line at whole-pixel coordinates lights
    // the pixels of its ends, the ones the column fills use; scaled (a
    // printer), the line runs through the pixels' centres.
    QPointF EndPoint(int x, int y) const { return m_onWholePixels ? QPointF(x, y) : Centre(x, y); }
    // Frame after frame most pixels of a dense line stay as they were: make
    // white only what the previous picture set and this one does not, and
    // set only what it did not set already.
    void PaintOverPrevious(QRgb pixel);

    QPainter& m_painter;
    ColorMode m_mode { ColorMode::Color };
    std::vector<QRect>* m_drawn { nullptr };
    std::vector<QRect> const* m_previous { nullptr };
    QRect m_clipBounds;
    std::vector<ColumnSpan> m_wasSet;
    std::vector<ColumnSpan> m_mayBeSet;
    std::vector<ColumnSpan> m_isSet;
    std::vector<ColumnSpan> m_white;
    std::vector<ColumnSpan> m_coloured;
    std::optional<ColumnWriter> m_writer;
    // Lines that columns cover are left out where a logical pixel is a
    // device pixel.
    bool m_skipCovered { false };
    bool m_onWholePixels { false };
    std::vector<ColumnSpan> m_columns;
    std::vector<QLineF> m_slanted;
};

}
