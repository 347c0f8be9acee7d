#include "core/graph/ChartMath.h"

#include "core/base/Conversions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>

namespace ostrel::graph {

ScaleRange WithRangeLow(ScaleRange range, double low)
{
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
    std::replace(text.begin(), text.end(), '.', base::DecimalSeparator());
    return text;
}

namespace {

// A round step and the first and last of its multiples within a range.
struct StepChoice {
    double step;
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
    int exponent = static_cast<int>(std::floor(std::log10(halfSpan))) + 2;
    for (int decade = 0; decade < 40; ++decade, --exponent) {
        for (double mantissa : kMantissas) {
            double const step = mantissa * std::pow(10.0, exponent);
            if (!std::isfinite(step))
                continue;
            if (step < resolution || step == 0.0)
                return chosen;
            double const first = std::ceil(lo / step - 1e-9);
            double const last = std::floor(hi / step + 1e-9);
            double const count = last - first + 1.0;
            if (!chosen) {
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
    result.x = WithRangeHigh(WithRangeLow(x.range, x.ToValue(left)), x.ToValue(right));
    result.y = WithRangeHigh(WithRangeLow(y.range, y.ToValue(bottom)), y.ToValue(top));
    return result;
}

int PrintedLength(int screenPixels, double screenDpi, double scale, double deviceDpi)
{
    if (screenDpi <= 0.0)
        return 0;
    double length = std::round(screenPixels / screenDpi * scale * deviceDpi);
    if (!std::isfinite(length))
        return 0;
    return static_cast<int>(std::clamp(length, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// Liang-Barsky.
bool ClipLine(double& x0, double& y0, double& x1, double& y1, double xMin, double yMin, double xMax, double yMax)
{
    double const dx = x1 - x0;
    double const dy = y1 - y0;
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return false;
    // Wholly beyond one edge, however far the ends lie.
    if ((x0 < xMin && x1 < xMin) || (x0 > xMax && x1 > xMax) || (y0 < yMin && y1 < yMin) || (y0 > yMax && y1 > yMax))
        return false;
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
    double const startX = x0;
    double const startY = y0;
    if (enter > 0.0) {
        x0 = startX + enter * dx;
        y0 = startY + enter * dy;
    }
    if (leave < 1.0) {
        x1 = startX + leave * dx;
        y1 = startY + leave * dy;
    }
    return true;
}

int RoundToPixel(double pixel, double lowest, double highest)
{
    return static_cast<int>(std::floor(std::clamp(pixel, lowest, highest) + 0.5));
}

std::vector<PixelLine> TraceItems(std::span<ChartItem const> items, AxisMapping const& x, AxisMapping const& y, PixelRect area)
{
    std::vector<PixelLine> lines;
    if (area.IsEmpty())
        return lines;
    LineTracer tracer(area, lines);
    double penX = 0.0;
    double penY = 0.0;
    for (auto const& item : items) {
        double const fromX = penX;
        double const fromY = penY;
        penX = item.x;
        penY = item.y;
        if (item.kind != ItemKind::Line)
            continue;
        tracer.Add({ x.ToPixel(fromX), y.ToPixel(fromY) }, { x.ToPixel(item.x), y.ToPixel(item.y) }, item.color);
    }
    tracer.Merger().Flush();
    return lines;
}

namespace {

// Traces a series line column by column. Within a column the lines between
// its values only add their lowest and highest rows to the column's span,
// and those rows follow from the column's extremes: every value of a column
// maps into it, and mapping keeps the order of values. So each column costs
// a search for its last value and one look-up of its extremes, and only the
// lines from one column into the next are traced one by one.
class SeriesTracer {
public:
    SeriesTracer(model::SeriesValues const& values, model::Color color, AxisMapping const& x, AxisMapping const& y, PixelRect area, std::vector<PixelLine>& out)
        : m_values(values)
        , m_color(color)
        , m_x(x)
        , m_y(y)
        , m_tracer(area, out)
    {
    }

    void Trace(std::size_t count)
    {
        // From the origin to the first value.
        m_tracer.Add({ m_x.ToPixel(0.0), m_y.ToPixel(0.0) }, PointAt(0), m_color);

        double const firstX = X(0);
        double const lastX = X(count - 1);
        if (!std::isfinite(firstX) || !std::isfinite(lastX)) {
            TraceEach(1, count);
            m_tracer.Merger().Flush();
            return;
        }
        // Indices run one way across the columns; the values before the
        // area's first column in that order, and those past its last column,
        // draw nothing but the one line into or out of the area.
        m_rising = firstX <= lastX;
        double const nearEdge = m_rising ? m_tracer.XMin() : m_tracer.XMax();
        double const farEdge = m_rising ? m_tracer.XMax() : m_tracer.XMin();
        auto const beforeArea = [&](std::size_t i) { return m_rising ? X(i) < nearEdge : X(i) > nearEdge; };
        auto const pastArea = [&](std::size_t i) { return m_rising ? X(i) > farEdge : X(i) < farEdge; };
        std::size_t const first = FirstWhere(0, count, [&](std::size_t i) { return !beforeArea(i); });
        std::size_t const end = FirstWhere(first, count, pastArea);

        if (first >= 1 && first < count)
            m_tracer.Add(PointAt(first - 1), PointAt(first), m_color);
        if (first < end) {
            WalkColumns(first, end - 1);
            if (end < count)
                m_tracer.Add(PointAt(end - 1), PointAt(end), m_color);
        }
        m_tracer.Merger().Flush();
    }

private:
    double X(std::size_t i) const { return m_x.ToPixel(static_cast<double>(i)); }
    PixelPoint PointAt(std::size_t i) const { return { X(i), m_y.ToPixel(m_values.At(i)) }; }

    // The first index in [begin, end) where a condition that turns true
    // once and stays true holds, or end.
    template <typename Condition>
    static std::size_t FirstWhere(std::size_t begin, std::size_t end, Condition condition)
    {
        while (begin < end) {
            std::size_t const middle = begin + (end - begin) / 2;
            if (condition(middle))
                end = middle;
            else
                begin = middle + 1;
        }
        return begin;
    }

    // The lines into each value of [begin, end), one by one.
    void TraceEach(std::size_t begin, std::size_t end)
    {
        for (std::size_t i = begin; i < end; ++i)
            m_tracer.Add(PointAt(i - 1), PointAt(i), m_color);
    }

    // The values first..last all lie within the area's columns.
    void WalkColumns(std::size_t first, std::size_t last)
    {
        std::size_t j = first;
        PixelPoint start = PointAt(j);
        while (true) {
            int const column = m_tracer.Column(start.x);
            std::size_t const k = LastInColumn(j, last, column);
            PixelPoint const end = k == j ? start : PointAt(k);
            if (k > j)
                AddColumn(j, k, column, start, end);
            if (k == last)
                return;
            PixelPoint const next = PointAt(k + 1);
            m_tracer.Add(end, next, m_color);
            j = k + 1;
            start = next;
        }
    }

    // The last index of [first, last] whose value lies in the column of the
    // first one.
    std::size_t LastInColumn(std::size_t first, std::size_t last, int column) const
    {
        auto const inColumn = [&](std::size_t i) { return m_tracer.Column(X(i)) == column; };
        // inColumn holds at low and fails at high (or high is past last).
        std::size_t low = first;
        std::size_t high = last + 1;
        // Where the column ends by the inverse mapping: right or one off.
        double const guess = m_x.ToValue(column + (m_rising ? 0.5 : -0.5));
        if (std::isfinite(guess) && guess >= static_cast<double>(first + 1)) {
            std::size_t const g = guess >= static_cast<double>(last) ? last : static_cast<std::size_t>(guess);
            if (inColumn(g))
                low = g;
            else {
                high = g;
                if (g - 1 > first && inColumn(g - 1))
                    low = g - 1;
            }
        }
        // Gallop, then halve.
        for (std::size_t step = 1; low + 1 < high; step *= 2) {
            std::size_t const probe = low + std::min(step, high - 1 - low);
            if (!inColumn(probe)) {
                high = probe;
                break;
            }
            low = probe;
        }
        while (low + 1 < high) {
            std::size_t const middle = low + (high - low) / 2;
            (inColumn(middle) ? low : high) = middle;
        }
        return low;
    }

    // The lines between the values first..last, all in one column.
    void AddColumn(std::size_t first, std::size_t last, int column, PixelPoint start, PixelPoint end)
    {
        auto const extremes = m_values.RangeExtremes(first, last + 1);
        double const a = m_y.ToPixel(extremes.min);
        double const b = m_y.ToPixel(extremes.max);
        double const low = std::min(a, b);
        double const high = std::max(a, b);
        if (!std::isfinite(low) || !std::isfinite(high)) {
            TraceEach(first + 1, last + 1);
            return;
        }
        // All above or all below the area: every line is cut away.
        if (high < m_tracer.YMin() || low > m_tracer.YMax())
            return;
        // The lines cut at an edge end on its row, so the column covers the
        // rows from the lowest to the highest value, kept within the area.
        m_tracer.Merger().AddRun(column, m_tracer.Row(start.y), m_tracer.Row(low), m_tracer.Row(high), m_tracer.Row(end.y), m_color);
    }

    model::SeriesValues const& m_values;
    model::Color m_color { model::kBlack };
    AxisMapping const& m_x;
    AxisMapping const& m_y;
    LineTracer m_tracer;
    bool m_rising { true };
};

}

std::vector<PixelLine> TraceSeries(model::SeriesValues const& values, std::size_t count, model::Color color, AxisMapping const& x, AxisMapping const& y, PixelRect area)
{
    std::vector<PixelLine> lines;
    TraceSeries(values, count, color, x, y, area, lines);
    return lines;
}

void TraceSeries(model::SeriesValues const& values, std::size_t count, model::Color color, AxisMapping const& x, AxisMapping const& y, PixelRect area,
    std::vector<PixelLine>& lines)
{
    lines.clear();
    count = std::min(count, values.Size());
    if (area.IsEmpty() || count == 0)
        return;
    SeriesTracer(values, color, x, y, area, lines).Trace(count);
}

}
