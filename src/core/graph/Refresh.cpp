#include "core/graph/Refresh.h"

#include "core/base/Conversions.h"
#include "core/base/Failure.h"
#include "core/model/PlotSeries.h"

namespace ostrel::graph {

namespace {

constexpr double kAutoScaleMargin = 50.0;

void DrawLiteral(model::Context& context, PlotExtremes& extremes)
{
    context.chart.MoveTo(0.0, 0.0);
    const std::size_t n = context.series.Count();
    for (std::size_t i = 0; i < n; ++i) {
        const double v = base::TextToReal(context.series.Line(i));
        context.chart.DrawTo(static_cast<double>(i), v);
        if (v > extremes.max)
            extremes.max = v;
        if (v < extremes.min)
            extremes.min = v;
    }
}

// The series when its values stand for its lines under the current
// separator, else null.
const model::PlotSeries* KeptValues(model::Context& context)
{
    const auto* series = dynamic_cast<const model::PlotSeries*>(&context.series);
    const char separator = base::DecimalSeparator();
    if (!series || !series->AllNumbers() || (separator != '.' && separator != ','))
        return nullptr;
    return series;
}

void SetValueAxis(model::Context& context, double maxPlotValue, double minPlotValue)
{
    if (context.controls.AutoScale()) {
        context.chart.SetRangeHigh(model::Scale::Scale1Y, maxPlotValue + kAutoScaleMargin);
        context.chart.SetRangeLow(model::Scale::Scale1Y, minPlotValue - kAutoScaleMargin);
    } else {
        context.chart.SetRangeHigh(model::Scale::Scale1Y, context.controls.ManualScaleHigh());
        context.chart.SetRangeLow(model::Scale::Scale1Y, context.controls.ManualScaleLow());
    }
}

void BeginRedraw(model::Context& context)
{
    context.chart.ClearGraf();
    context.chart.SetDataCol(model::kBlue);
    context.chart.SetRangeLow(model::Scale::Scale1X, 0.0);
    context.chart.SetRangeHigh(model::Scale::Scale1X, static_cast<double>(static_cast<std::int64_t>(context.state.plotcount) + 1));
}

}

void DrawWholeSeries(model::Context& context, PlotExtremes& extremes)
{
    const model::PlotSeries* series = KeptValues(context);
    if (!series) {
        DrawLiteral(context, extremes);
        return;
    }
    const std::size_t n = series->Count();
    const std::size_t unreadable = series->FirstUnreadableLine(base::DecimalSeparator());
    if (unreadable < n) {
        // Rare: the separator changed under fractional values. Draw what
        // the step-by-step redraw draws before the line it stops at.
        const auto values = series->Values();
        context.chart.DrawSeries(values, unreadable);
        for (std::size_t i = 0; i < unreadable; ++i) {
            const double v = values->At(i);
            if (v > extremes.max)
                extremes.max = v;
            if (v < extremes.min)
                extremes.min = v;
        }
        base::TextToReal(series->Line(unreadable)); // throws its failure
        return;
    }
    context.chart.DrawSeries(series->Values(), n);
    extremes.max = series->MaxAboveZero();
    extremes.min = series->MinBelow1024();
}

namespace {

// The redraw around a way of drawing the series.
template<typename Draw>
void Redraw(model::Context& context, Draw&& draw)
{
    BeginRedraw(context);
    PlotExtremes extremes;
    try {
        draw(context, extremes);
    } catch (...) {
        context.state.maxplotvalue = extremes.max;
        context.state.minplotvalue = extremes.min;
        throw;
    }
    context.state.maxplotvalue = extremes.max;
    context.state.minplotvalue = extremes.min;
    SetValueAxis(context, extremes.max, extremes.min);
    context.state.plotcount = static_cast<std::int32_t>(context.series.Count());
    context.chart.ShowGraf();
}

}

void Refresh(model::Context& context)
{
    Redraw(context, DrawWholeSeries);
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
