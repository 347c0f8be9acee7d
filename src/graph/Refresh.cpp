/*
 * Rebuilds the chart from the stored text lines, and empties chart, log and series together.
 * Refresh draws the points first and sets the value axis after the loop, because the extremes it
 * scales by are gathered while drawing; ShowGraf comes last.
 */
#include "graph/Refresh.h"

#include "app/Conversions.h"

namespace ostrel::graph {

namespace {
constexpr double kAutoScaleMargin = 50.0;
}

void Refresh(app::Context& context)
{
    auto& chart = context.chart;
    auto& state = context.state;

    chart.ClearGraf();
    chart.SetDataCol(kBlue);
    chart.SetRangeLow(Scale::Scale1X, 0.0);
    // The 64-bit cast keeps the + 1 from overflowing at the largest 32-bit count. With 4 lines at
    // the last redraw, the axis ends at 5.
    chart.SetRangeHigh(Scale::Scale1X, static_cast<double>(static_cast<std::int64_t>(state.plotcount) + 1));
    chart.MoveTo(0.0, 0.0);

    const std::size_t n = context.series.Count();
    state.maxplotvalue = 0.0;
    state.minplotvalue = 1024.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = app::TextToReal(context.series.Line(i));
        chart.DrawTo(static_cast<double>(i), v);
        if (v > state.maxplotvalue)
            state.maxplotvalue = v;
        if (v < state.minplotvalue)
            state.minplotvalue = v;
    }

    // With extremes 100 and 300 the automatic axis runs from 50 to 350.
    if (context.controls.AutoScale()) {
        chart.SetRangeHigh(Scale::Scale1Y, state.maxplotvalue + kAutoScaleMargin);
        chart.SetRangeLow(Scale::Scale1Y, state.minplotvalue - kAutoScaleMargin);
    } else {
        chart.SetRangeHigh(Scale::Scale1Y, context.controls.ManualScaleHigh());
        chart.SetRangeLow(Scale::Scale1Y, context.controls.ManualScaleLow());
    }
    state.plotcount = static_cast<std::int32_t>(n);
    chart.ShowGraf();
}

void ClearGraphAndData(app::Context& context)
{
    context.log.Clear();
    context.series.Clear();
    context.chart.ClearGraf();
    app::ResetMeasurementState(context.state);
    context.controls.SetMaxReadingText(" ");
    context.controls.SetMinReadingText(" ");
    context.chart.ShowGraf();
}

}
