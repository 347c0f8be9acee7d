#pragma once

#include "core/base/Conversions.h"
#include "core/base/LineList.h"
#include "core/model/Chart.h"
#include "core/model/MeasurementState.h"
#include "core/model/WindowControls.h"

#include <cstddef>
#include <cstdint>

// The graph's refresh the plain way, as a recorder would do it that keeps
// its plot series as text: every line read again by TextToReal and drawn
// by its own segment at every redraw. The pipeline benchmark's plain side
// measures what that costs.
namespace ostrel::bench {

// "Opdater graf": the series from the origin, the horizontal axis from the
// previous plotcount, the value axis from the plot values' extremes widened
// by 50 or from the manual bounds.
inline void PlainRefresh(model::Chart& chart, model::MeasurementState& state, model::WindowControls& controls,
    const base::LineList& series)
{
    chart.ClearGraf();
    chart.SetDataCol(0xFF0000);
    chart.SetRangeLow(model::Scale::Scale1X, 0);
    chart.SetRangeHigh(model::Scale::Scale1X, static_cast<double>(std::int64_t { state.plotcount } + 1));
    chart.MoveTo(0, 0);
    const std::size_t n = series.Count();
    state.maxplotvalue = 0.0;
    state.minplotvalue = 1024.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = base::TextToReal(series.Line(i));
        chart.DrawTo(static_cast<double>(i), v);
        if (v > state.maxplotvalue)
            state.maxplotvalue = v;
        if (v < state.minplotvalue)
            state.minplotvalue = v;
    }
    if (controls.AutoScale()) {
        chart.SetRangeHigh(model::Scale::Scale1Y, state.maxplotvalue + 50);
        chart.SetRangeLow(model::Scale::Scale1Y, state.minplotvalue - 50);
    } else {
        chart.SetRangeHigh(model::Scale::Scale1Y, controls.ManualScaleHigh());
        chart.SetRangeLow(model::Scale::Scale1Y, controls.ManualScaleLow());
    }
    state.plotcount = static_cast<std::int32_t>(n);
    chart.ShowGraf();
}

}
