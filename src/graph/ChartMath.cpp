/*
 * Does the chart's arithmetic apart from any widget: ranges, value-to-pixel mappings, ticks, zoom,
 * print sizes and the lines to paint. A mapping ties a ScaleRange to the first and last pixel of
 * the data area, and zooming, reduction and tracing work through it. ReduceSeries thins a long
 * series into chart items, and TraceItems then clips such items to the area and merges those
 * within one pixel column. The functions keep no state between calls.
 */
#include "graph/ChartMath.h"

#include "app/Conversions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>

namespace ostrel::graph {

ScaleRange WithRangeLow(ScaleRange range, double low)
{
    // The bound being set wins: when the other lies closer than kMinRange on either side, it is
    // moved to kMinRange above the new one. Bounds far enough apart may stay in reverse order.
    range.low = low;
    if (std::fabs(range.high - low) < kMinRange)
        range.high = low + kMinRange;
    return range;
}

ScaleRange WithRangeHigh(ScaleRange range, double high)
{
    range.high = high;
    if (std::fabs(high - range.low) < kMinRange)
        range.low = high - kMinRange;
    return range;
}

PixelRect DataAreaFor(int widgetWidth, int widgetHeight, Margins margins)
{
    return {
        margins.left,
        margins.top,
        std::max(0, widgetWidth - margins.left - margins.right),
        std::max(0, widgetHeight - margins.top - margins.bottom),
    };
}

namespace {

// Where value lies between low (0) and high (1), computed on halves when the
// full difference would overflow. Nothing for a range without width.
std::optional<double> Fraction(ScaleRange range, double value)
{
    // From -1e308 to 1e308 the span is infinite, but the half span is 1e308, and the value 0 comes
    // out at 0.5.
    double span = range.high - range.low;
    if (span != 0.0 && std::isfinite(span))
        return (value - range.low) / span;
    double halfSpan = range.high * 0.5 - range.low * 0.5;
    if (halfSpan == 0.0 || !std::isfinite(halfSpan))
        return std::nullopt;
    return (value * 0.5 - range.low * 0.5) / halfSpan;
}

}

double AxisMapping::ToPixel(double value) const
{
    auto fraction = Fraction(range, value);
    if (!fraction)
        return lowPixel;
    return lowPixel + *fraction * (highPixel - lowPixel);
}

double AxisMapping::ToValue(double pixel) const
{
    double pixelSpan = highPixel - lowPixel;
    if (pixelSpan == 0.0)
        return range.low;
    double fraction = (pixel - lowPixel) / pixelSpan;
    // Weighted form: exact at both ends and free of overflow for any finite
    // bounds.
    return range.low * (1.0 - fraction) + range.high * fraction;
}

AxisMapping HorizontalMapping(ScaleRange range, PixelRect area)
{
    return { range, static_cast<double>(area.left), static_cast<double>(area.LastColumn()) };
}

AxisMapping VerticalMapping(ScaleRange range, PixelRect area)
{
    // Rows count downward, so the low bound belongs to the last row and the high bound to the top.
    return { range, static_cast<double>(area.LastRow()), static_cast<double>(area.top) };
}

std::string TickLabel(double value)
{
    // Wide enough for the largest finite double in fixed notation.
    std::array<char, 400> buffer {};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 1);
    if (error != std::errc {})
        return {};
    std::string text(buffer.data(), end);
    if (text == "-0.0")
        text = "0.0";
    std::replace(text.begin(), text.end(), '.', app::DecimalSeparator());
    return text;
}

namespace {

// A round step and the first and last of its multiples within a range.
struct StepChoice {
    double step;
    // Counts of the step, not axis values: with step 20, a last multiple of 5 stands for 100.
    double firstMultiple;
    double lastMultiple;
};

// Walks the round steps (5, 2, 1 times a power of ten) downward from above
// the span: the first one giving minTicks multiples within [lo, hi], then
// smaller ones as long as they stay within maxTicks.
std::optional<StepChoice> ChooseStep(double lo, double hi, int minTicks, int maxTicks)
{
    double const halfSpan = hi * 0.5 - lo * 0.5;
    // Below this step, multiples of the step no longer differ as doubles at
    // the magnitude of the bounds.
    double const resolution = std::max(std::fabs(lo), std::fabs(hi)) * 1e-14;

    std::optional<StepChoice> chosen;
    constexpr std::array<double, 3> kMantissas { 5.0, 2.0, 1.0 };
    // Starts well above the span. For 0 to 100 with 3 to 6 ticks, the half span 50 gives exponent
    // 3 and a first step of 5000. Step 50 is the first with 3 multiples, 20 gives 6 and replaces
    // it, 10 would give 11 and ends the search at 20.
    int exponent = static_cast<int>(std::floor(std::log10(halfSpan))) + 2;
    for (int decade = 0; decade < 40; ++decade, --exponent) {
        for (double mantissa : kMantissas) {
            double const step = mantissa * std::pow(10.0, exponent);
            if (!std::isfinite(step))
                continue;
            if (step < resolution || step == 0.0)
                return chosen;
            // The slack keeps a bound that is itself a multiple: 0.3 / 0.1 comes out just below 3,
            // and a plain floor would lose the last tick.
            double const first = std::ceil(lo / step - 1e-9);
            double const last = std::floor(hi / step + 1e-9);
            double const count = last - first + 1.0;
            if (!chosen) {
                // The minimum has priority: the first step that reaches it is taken even when it
                // exceeds maxTicks.
                if (count >= minTicks)
                    chosen = StepChoice { step, first, last };
                continue;
            }
            // Labels show one decimal: finer steps would repeat them.
            if (count > maxTicks || step < 0.1 * (1.0 - 1e-9))
                return chosen;
            chosen = StepChoice { step, first, last };
        }
    }
    return chosen;
}

}

std::vector<Tick> PlaceTicks(ScaleRange range, TickDensity density)
{
    if (!std::isfinite(range.low) || !std::isfinite(range.high))
        return {};
    double const lo = std::min(range.low, range.high);
    double const hi = std::max(range.low, range.high);
    // Adding 0.0 turns minus zero into plain zero.
    auto tick = [](double value) { return Tick { value + 0.0, TickLabel(value) }; };
    if (lo == hi)
        return { tick(lo) };

    // Bounds the work for any density a caller asks for.
    constexpr int kTickLimit = 1000;
    int const minTicks = std::clamp(density.minTicks, 1, kTickLimit);
    int const maxTicks = std::clamp(density.maxTicks, minTicks, kTickLimit);

    auto const chosen = ChooseStep(lo, hi, minTicks, maxTicks);

    std::vector<Tick> ticks;
    auto add = [&](double value) {
        // The slack in ChooseStep can put a multiple just outside the range; clamping brings it
        // back to the bound, and a value equal to the previous tick is skipped.
        value = std::clamp(value, lo, hi);
        if (ticks.empty() || ticks.back().value != value)
            ticks.push_back(tick(value));
    };
    if (!chosen) {
        // Too narrow for round steps at this magnitude: the bounds and the
        // middle, as far as they differ.
        add(lo);
        add(lo + (hi * 0.5 - lo * 0.5));
        add(hi);
        return ticks;
    }
    for (double k = chosen->firstMultiple; k <= chosen->lastMultiple; k += 1.0)
        add(k * chosen->step);
    return ticks;
}

std::optional<ZoomRanges> ZoomToRectangle(AxisMapping const& x, AxisMapping const& y, int x0, int y0, int x1, int y1)
{
    if (x0 == x1 || y0 == y1)
        return std::nullopt;
    double const left = std::min(x0, x1);
    double const right = std::max(x0, x1);
    double const top = std::min(y0, y1);
    double const bottom = std::max(y0, y1);
    ZoomRanges result;
    // Sorting the corners makes the drag direction irrelevant. The high bound is set last, so in a
    // very narrow selection it stays exact and the low one gives way.
    result.x = WithRangeHigh(WithRangeLow(x.range, x.ToValue(left)), x.ToValue(right));
    result.y = WithRangeHigh(WithRangeLow(y.range, y.ToValue(bottom)), y.ToValue(top));
    return result;
}

int PrintedLength(int screenPixels, double screenDpi, double scale, double deviceDpi)
{
    if (screenDpi <= 0.0)
        return 0;
    // 480 pixels at 96 dpi are 5 inches; at scale 1 on a 600 dpi device that makes 3000.
    double length = std::round(screenPixels / screenDpi * scale * deviceDpi);
    if (!std::isfinite(length))
        return 0;
    return static_cast<int>(std::clamp(length, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

namespace {

// Cuts the line (x0, y0)-(x1, y1) to the rectangle [xMin, xMax] x
// [yMin, yMax] (Liang-Barsky). False when no part of it lies inside.
bool ClipLine(double& x0, double& y0, double& x1, double& y1, double xMin, double yMin, double xMax, double yMax)
{
    double const dx = x1 - x0;
    double const dy = y1 - y0;
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return false;
    // The kept part runs from enter to leave as fractions of the line. From x = -10 to 10 with
    // xMin 0, the left edge has p = -20 and q = -10, so enter becomes 0.5 and the line starts at x
    // = 0.
    double enter = 0.0;
    double leave = 1.0;
    // For each edge: p is the rate the line moves outward, q its room.
    std::array<std::pair<double, double>, 4> const edges { {
        { -dx, x0 - xMin },
        { dx, xMax - x0 },
        { -dy, y0 - yMin },
        { dy, yMax - y0 },
    } };
    for (auto [p, q] : edges) {
        if (p == 0.0) {
            if (q < 0.0)
                return false;
            continue;
        }
        double t = q / p;
        if (p < 0.0)
            enter = std::max(enter, t);
        else
            leave = std::min(leave, t);
        if (enter > leave)
            return false;
    }
    // Both ends are computed from the original start, which the next lines overwrite.
    double const startX = x0;
    double const startY = y0;
    x0 = startX + enter * dx;
    y0 = startY + enter * dy;
    x1 = startX + leave * dx;
    y1 = startY + leave * dy;
    return true;
}

int Round(double pixel, double lowest, double highest)
{
    return static_cast<int>(std::floor(std::clamp(pixel, lowest, highest) + 0.5));
}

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
        // A line is joined only if it begins where the last one ended, so the merged span has no
        // gaps: rows 5 to 9 followed by 9 to 2 become 2 to 9.
        bool const continues = m_active && m_color == line.color && m_column == line.x0 && m_lastRow == line.y0;
        if (!continues) {
            Flush();
            m_active = true;
            m_color = line.color;
            m_column = line.x0;
            m_minRow = line.y0;
            m_maxRow = line.y0;
        }
        m_minRow = std::min(m_minRow, line.y1);
        m_maxRow = std::max(m_maxRow, line.y1);
        m_lastRow = line.y1;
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
    Color m_color { kBlack };
    int m_column { 0 };
    int m_minRow { 0 };
    int m_maxRow { 0 };
    int m_lastRow { 0 };
};

}

std::vector<PixelLine> TraceItems(std::span<ChartItem const> items, AxisMapping const& x, AxisMapping const& y, PixelRect area)
{
    std::vector<PixelLine> lines;
    if (area.IsEmpty())
        return lines;
    double const xMin = area.left;
    double const xMax = area.LastColumn();
    double const yMin = area.top;
    double const yMax = area.LastRow();

    ColumnMerger merger(lines);
    double penX = 0.0;
    double penY = 0.0;
    for (auto const& item : items) {
        // The pen moves on even when the item is skipped or falls outside, so the following line
        // starts at the right point.
        double const fromX = penX;
        double const fromY = penY;
        penX = item.x;
        penY = item.y;
        if (item.kind != ItemKind::Line)
            continue;
        double x0 = x.ToPixel(fromX);
        double y0 = y.ToPixel(fromY);
        double x1 = x.ToPixel(item.x);
        double y1 = y.ToPixel(item.y);
        if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
            continue;
        if (!ClipLine(x0, y0, x1, y1, xMin, yMin, xMax, yMax))
            continue;
        merger.Add({
            Round(x0, xMin, xMax),
            Round(y0, yMin, yMax),
            Round(x1, xMin, xMax),
            Round(y1, yMin, yMax),
            item.color,
        });
    }
    // The last column is still held in the merger.
    merger.Flush();
    return lines;
}

std::vector<ChartItem> ReduceSeries(app::SeriesValues const& values, std::size_t count, Color color, AxisMapping const& x)
{
    std::vector<ChartItem> items;
    auto move = [&](double px, double py) { items.push_back({ ItemKind::Move, color, px, py }); };
    auto line = [&](std::size_t i, double v) { items.push_back({ ItemKind::Line, color, static_cast<double>(i), v }); };
    count = std::min(count, values.Size());
    if (count == 0) {
        move(0.0, 0.0);
        return items;
    }

    // The visible index range, widened by one value on either side.
    double low = std::min(x.range.low, x.range.high);
    double high = std::max(x.range.low, x.range.high);
    auto const lastIndex = static_cast<double>(count - 1);
    // Bounds that are not finite fall back to the ends of the series, and a view beyond the last
    // value is reduced to that value.
    if (!std::isfinite(low) || low < 0.0)
        low = 0.0;
    if (!std::isfinite(high) || high > lastIndex)
        high = lastIndex;
    if (low > lastIndex)
        low = lastIndex;
    if (high < low)
        high = low;
    std::size_t const first = static_cast<std::size_t>(std::floor(low));
    std::size_t const last = std::min(count - 1, static_cast<std::size_t>(std::ceil(high)));

    // At index 0 the curve starts with a line from the origin; further on, a move to the first
    // value suffices, as the part before it is outside the view.
    if (first == 0) {
        move(0.0, 0.0);
        line(0, values.At(0));
    } else {
        move(static_cast<double>(first), values.At(first));
    }
    std::size_t const n = last - first;
    if (n == 0)
        return items;
    double const columns = std::fabs(x.ToPixel(static_cast<double>(last)) - x.ToPixel(static_cast<double>(first))) + 1.0;
    // Each group below costs four lines, so grouping starts to pay when there are more than four
    // values per pixel column.
    if (!std::isfinite(columns) || static_cast<double>(n) <= 4.0 * columns) {
        for (std::size_t i = first + 1; i <= last; ++i)
            line(i, values.At(i));
        return items;
    }
    auto const groups = static_cast<std::size_t>(columns);
    items.reserve(items.size() + 4 * groups);
    for (std::size_t g = 0; g < groups; ++g) {
        // With first 0, 10 values and 2 groups, the groups are 1 to 5 and 6 to 10; multiplying
        // before dividing spreads any remainder over the groups.
        std::size_t const begin = first + 1 + g * n / groups;
        std::size_t const end = first + 1 + (g + 1) * n / groups;
        if (begin >= end)
            continue;
        auto const extremes = values.RangeExtremes(begin, end);
        // The first and last values join the group to its neighbours, and the extremes between
        // them keep peaks visible that thinning would otherwise lose. Three of the four share one
        // index and so form a vertical stroke.
        line(begin, values.At(begin));
        line(begin, extremes.min);
        line(begin, extremes.max);
        line(end - 1, values.At(end - 1));
    }
    return items;
}

}
