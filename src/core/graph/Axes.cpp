/*
 * Works out axis bounds from a line count, data extremes or manual settings, and applies them to a
 * chart.
 */
#include "core/graph/Axes.h"

namespace ostrel::graph {

AxisRange HorizontalAxis(std::int64_t count)
{
    return { 0.0, static_cast<double>(count + 1) };
}

AxisRange ValueAxis(model::WindowControls& controls, double highest, double lowest)
{
    // Extremes 100 and 300 give 50 to 350.
    if (controls.AutoScale())
        return { lowest - kAutoScaleMargin, highest + kAutoScaleMargin };
    // Read ahead of the low bound; inside the braces it would come second.
    const double high = controls.ManualScaleHigh();
    return { controls.ManualScaleLow(), high };
}

void SetHorizontalAxis(model::Chart& chart, AxisRange range)
{
    chart.SetRangeLow(model::Scale::Scale1X, range.low);
    chart.SetRangeHigh(model::Scale::Scale1X, range.high);
}

void SetValueAxis(model::Chart& chart, AxisRange range)
{
    chart.SetRangeHigh(model::Scale::Scale1Y, range.high);
    chart.SetRangeLow(model::Scale::Scale1Y, range.low);
}

}
