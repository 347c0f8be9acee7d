#pragma once

#include "core/model/PlotSeries.h"

#include "core/model/Chart.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The arithmetic of the line chart, free of any window toolkit: bounds,
// the data area, value-to-pixel mapping, ticks, zooming, printed sizes and
// turning the drawing items into pixel lines.
namespace ostrel::graph {

// The narrowest range a scale keeps between its two bounds.
inline constexpr double kMinRange = 1e-10;
// Fewest ticks a scale shows along its range.
inline constexpr int kMinTicks = 3;

// The two bounds of a scale. RangeLow lies at the left (horizontal) or
// bottom (vertical) edge, RangeHigh at the opposite one; low > high mirrors
// the axis.
struct ScaleRange {
    double low { 0.0 };
    double high { 1.0 };
    bool operator==(ScaleRange const&) const = default;
};

// The range after setting RangeLow: when the new low comes closer than
// kMinRange to RangeHigh, RangeHigh becomes low + kMinRange.
ScaleRange WithRangeLow(ScaleRange range, double low);
// The range after setting RangeHigh: when the new high comes closer than
// kMinRange to RangeLow, RangeLow becomes high - kMinRange.
ScaleRange WithRangeHigh(ScaleRange range, double high);

// Distances of the data area from the widget's edges, in pixels.
struct Margins {
    int left { 50 };
    int right { 20 };
    int top { 20 };
    int bottom { 40 };
};

// A rectangle of whole pixels: columns left .. left + width - 1, rows
// top .. top + height - 1.
struct PixelRect {
    int left { 0 };
    int top { 0 };
    int width { 0 };
    int height { 0 };

    int LastColumn() const { return left + width - 1; }
    int LastRow() const { return top + height - 1; }
    bool IsEmpty() const { return width <= 0 || height <= 0; }
    bool Contains(int x, int y) const { return x >= left && x <= LastColumn() && y >= top && y <= LastRow(); }
    bool operator==(PixelRect const&) const = default;
};

// The data area of a widget of the given size; never negative in size.
PixelRect DataAreaFor(int widgetWidth, int widgetHeight, Margins margins = {});

// Maps the values of one scale linearly onto pixel positions: RangeLow onto
// lowPixel, RangeHigh onto highPixel. Works for mirrored ranges; a range or
// pixel span of zero width maps everything onto lowPixel.
struct AxisMapping {
    ScaleRange range;
    double lowPixel { 0.0 };
    double highPixel { 0.0 };

    double ToPixel(double value) const;
    double ToValue(double pixel) const;
    bool operator==(AxisMapping const&) const = default;
};

// RangeLow at the first column of the area, RangeHigh at its last column.
AxisMapping HorizontalMapping(ScaleRange range, PixelRect area);
// RangeLow at the last row of the area (bottom), RangeHigh at its top row.
AxisMapping VerticalMapping(ScaleRange range, PixelRect area);

struct Tick {
    double value { 0.0 };
    std::string label;
};

// How many ticks a scale wants: at least minTicks, and no more than
// maxTicks when the range allows (maxTicks follows the axis length).
struct TickDensity {
    int minTicks { kMinTicks };
    int maxTicks { 10 };
};

// Ticks at multiples of a round step (1, 2 or 5 times a power of ten) that
// lie within the range, ascending in value, labelled with one decimal place.
// The largest such set that stays within maxTicks, and never fewer than
// minTicks where the number format can resolve them. A non-finite range
// gives no ticks; a range too narrow for the magnitude of its values falls
// back to its bounds.
std::vector<Tick> PlaceTicks(ScaleRange range, TickDensity density = {});

// A value with one decimal place and the program's decimal separator.
std::string TickLabel(double value);

// The ranges a zoom rectangle, spanned between two pixel corners, gives both
// scales: the rectangle's left edge becomes RangeLow of the horizontal scale
// and its bottom edge RangeLow of the vertical scale, so a mirrored axis
// stays mirrored. Nothing when the rectangle has no width or no height.
struct ZoomRanges {
    ScaleRange x;
    ScaleRange y;
};
std::optional<ZoomRanges> ZoomToRectangle(AxisMapping const& x, AxisMapping const& y, int x0, int y0, int x1, int y1);

// The length on a printed page, in device pixels and rounded to the nearest
// pixel, of a length of screenPixels on the screen.
int PrintedLength(int screenPixels, double screenDpi, double scale, double deviceDpi);

// One stored drawing step, in value coordinates.
enum class ItemKind : std::uint8_t {
    Move,
    Line,
};

struct ChartItem {
    ItemKind kind { ItemKind::Move };
    model::Color color { model::kBlack };
    double x { 0.0 };
    double y { 0.0 };
    bool operator==(ChartItem const&) const = default;
};

// The pen moves and lines of a chart, in the order they were added. A line
// runs from the pen (the end of the previous item, the origin at first) to
// its own point.
class ItemStore {
public:
    // Removes all items; the colour stays.
    void Clear() { m_items.clear(); }
    void SetColor(model::Color color) { m_color = color; }
    model::Color CurrentColor() const { return m_color; }

    void MoveTo(double x, double y) { m_items.push_back({ ItemKind::Move, m_color, x, y }); }
    void DrawTo(double x, double y) { m_items.push_back({ ItemKind::Line, m_color, x, y }); }

    std::span<ChartItem const> Items() const { return m_items; }
    std::size_t Count() const { return m_items.size(); }

private:
    std::vector<ChartItem> m_items;
    model::Color m_color { model::kBlack };
};

// A 1-pixel line between two pixel centres, both ends included.
struct PixelLine {
    int x0 { 0 };
    int y0 { 0 };
    int x1 { 0 };
    int y1 { 0 };
    model::Color color { model::kBlack };
    bool operator==(PixelLine const&) const = default;
};

// Cuts the line (x0, y0)-(x1, y1) to the rectangle [xMin, xMax] x
// [yMin, yMax]. False when no part of it lies inside. An end within the
// rectangle keeps its exact position.
bool ClipLine(double& x0, double& y0, double& x1, double& y1, double xMin, double yMin, double xMax, double yMax);

// The whole pixel nearest to a position, kept within lowest..highest.
int RoundToPixel(double pixel, double lowest, double highest);

// Gathers connected lines within one pixel column into one vertical line.
class ColumnMerger {
public:
    explicit ColumnMerger(std::vector<PixelLine>& out)
        : m_out(out)
    {
    }

    void Add(PixelLine const& line)
    {
        if (line.x0 != line.x1) {
            Flush();
            m_out.push_back(line);
            return;
        }
        AddRun(line.x0, line.y0, line.y1, line.y1, line.y1, line.color);
    }

    // The same as adding a chain of connected vertical lines in one column
    // that starts at startRow, covers the rows lowRow..highRow and ends at
    // endRow.
    void AddRun(int column, int startRow, int lowRow, int highRow, int endRow, model::Color color)
    {
        bool const continues = m_active && m_color == color && m_column == column && m_lastRow == startRow;
        if (!continues) {
            Flush();
            m_active = true;
            m_color = color;
            m_column = column;
            m_minRow = startRow;
            m_maxRow = startRow;
        }
        m_minRow = std::min(m_minRow, lowRow);
        m_maxRow = std::max(m_maxRow, highRow);
        m_lastRow = endRow;
    }

    void Flush()
    {
        if (m_active)
            m_out.push_back({ m_column, m_minRow, m_column, m_maxRow, m_color });
        m_active = false;
    }

private:
    std::vector<PixelLine>& m_out;
    bool m_active { false };
    model::Color m_color { model::kBlack };
    int m_column { 0 };
    int m_minRow { 0 };
    int m_maxRow { 0 };
    int m_lastRow { 0 };
};

// A point in pixels, before rounding.
struct PixelPoint {
    double x { 0.0 };
    double y { 0.0 };
};

// Turns lines between points in pixels into pixel lines: clipped to the
// area, rounded to whole pixels and merged within columns.
class LineTracer {
public:
    LineTracer(PixelRect area, std::vector<PixelLine>& out)
        : m_xMin(area.left)
        , m_xMax(area.LastColumn())
        , m_yMin(area.top)
        , m_yMax(area.LastRow())
        , m_merger(out)
    {
    }

    void Add(PixelPoint from, PixelPoint to, model::Color color)
    {
        if (!std::isfinite(from.x) || !std::isfinite(from.y) || !std::isfinite(to.x) || !std::isfinite(to.y))
            return;
        if (!ClipLine(from.x, from.y, to.x, to.y, m_xMin, m_yMin, m_xMax, m_yMax))
            return;
        m_merger.Add({ Column(from.x), Row(from.y), Column(to.x), Row(to.y), color });
    }

    int Column(double x) const { return RoundToPixel(x, m_xMin, m_xMax); }
    int Row(double y) const { return RoundToPixel(y, m_yMin, m_yMax); }

    double XMin() const { return m_xMin; }
    double XMax() const { return m_xMax; }
    double YMin() const { return m_yMin; }
    double YMax() const { return m_yMax; }
    ColumnMerger& Merger() { return m_merger; }

private:
    double m_xMin { 0.0 };
    double m_xMax { 0.0 };
    double m_yMin { 0.0 };
    double m_yMax { 0.0 };
    ColumnMerger m_merger;
};

// The pixel lines that draw the items, clipped to the area. Runs of
// connected lines that stay within one pixel column are merged into one
// vertical line from their lowest to their highest point, so the output
// grows with the number of columns rather than with the number of items,
// and no spike is lost. Lines with a non-finite end are left out.
std::vector<PixelLine> TraceItems(std::span<ChartItem const> items, AxisMapping const& x, AxisMapping const& y, PixelRect area);

// The same pixel lines as TraceItems gives for the items that draw a series
// line: a pen move to the origin, then a line through (i, value i) for each
// of the first count values, all in the given colour. Every value counts, so
// each pixel column shows its first, lowest, highest and last value, but the
// cost follows the number of columns, not the count. The values are finite,
// as a plot series holds them.
std::vector<PixelLine> TraceSeries(model::SeriesValues const& values, std::size_t count, model::Color color, AxisMapping const& x, AxisMapping const& y, PixelRect area);
// The same into lines, emptied first: a caller that traces every frame
// keeps their room from one frame to the next.
void TraceSeries(model::SeriesValues const& values, std::size_t count, model::Color color, AxisMapping const& x, AxisMapping const& y, PixelRect area,
    std::vector<PixelLine>& lines);

}
