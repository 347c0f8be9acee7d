/*
 * Draws the plot series, sets the axes and empties it all again. Both redraws go through
 * DrawWholeSeries and show the chart last, so a line that does not convert returns its error
 * before the value axis or plotcount changes. Refresh scales by the drawn series' extremes,
 * RedrawLoaded by the reading extremes already in the state.
 */
#include "core/graph/Refresh.h"

#include "core/base/Conversions.h"
#include "core/graph/Axes.h"
#include "core/model/PlotSeries.h"

namespace ostrel::graph {

base::Status DrawWholeSeries(model::Context& context, PlotExtremes& extremes)
{
    const model::PlotSeries& series = context.series;
    const auto reading = series.ReadAs(base::DecimalSeparator());
    context.chart.DrawSeries(reading.values, reading.readable);
    // The series' own extremes serve only for a kept, complete reading; otherwise the loop below
    // finds them.
    if (reading.kept && reading.readable == series.Count()) {
        extremes.max = series.MaxAboveZero();
        extremes.min = series.MinBelow1024();
        return {};
    }
    // From the starting 0 and 1024, values 1500 and 2000 give max 2000 but leave min at 1024.
    for (std::size_t i = 0; i < reading.readable; ++i) {
        const double v = reading.values->At(i);
        if (v > extremes.max)
            extremes.max = v;
        if (v < extremes.min)
            extremes.min = v;
    }
    if (reading.readable < series.Count())
        return base::Error { base::InvalidRealMessage(series.Line(reading.readable)) };
    return {};
}

base::Status Refresh(model::Context& context)
{
    auto& chart = context.chart;
    auto& state = context.state;
    chart.ClearGraf();
    chart.SetDataCol(model::kBlue);
    SetHorizontalAxis(chart, HorizontalAxis(state.plotcount));
    PlotExtremes extremes;
    const base::Status drawn = DrawWholeSeries(context, extremes);
    // Stored before the error check, so a failed redraw still leaves the extremes of the lines
    // before the bad one.
    state.maxplotvalue = extremes.max;
    state.minplotvalue = extremes.min;
    OSTREL_TRY(drawn);
    SetValueAxis(chart, ValueAxis(context.controls, extremes.max, extremes.min));
    state.plotcount = static_cast<std::int32_t>(context.series.Count());
    chart.ShowGraf();
    return {};
}

base::Status RedrawLoaded(model::Context& context)
{
    auto& chart = context.chart;
    auto& state = context.state;
    chart.ClearGraf();
    chart.SetDataCol(model::kBlue);
    PlotExtremes unused;
    OSTREL_TRY(DrawWholeSeries(context, unused));
    const std::size_t m = context.series.Count();
    state.plotcount = static_cast<std::int32_t>(m);
    // Takes the new count, where Refresh takes the one from before.
    SetHorizontalAxis(chart, HorizontalAxis(static_cast<std::int64_t>(m)));
    SetValueAxis(chart, ValueAxis(context.controls, state.maxreading, state.minreading));
    chart.ShowGraf();
    return {};
}

void ClearGraphAndData(model::Context& context)
{
    context.log.Clear();
    context.series.Clear();
    context.chart.ClearGraf();
    model::ResetMeasurementState(context.state);
    context.controls.SetMaxReadingText(" ");
    context.controls.SetMinReadingText(" ");
    context.chart.ShowGraf();
}

}
