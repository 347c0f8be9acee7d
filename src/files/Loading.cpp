/*
 * Loads a measurement file into the log, the plotted series and the chart. The normalized text
 * replaces the log first, then each line yields two numbers, shifted by the tolerance, which go
 * into the series and update the running extremes. The chart is rebuilt last, because its curve,
 * horizontal range and automatic value range all come from those results.
 */
#include "files/Loading.h"

#include "app/Conversions.h"
#include "files/MeasurementFile.h"
#include "graph/Refresh.h"

namespace ostrel::files {

using namespace ostrel::app;

std::string FirstField(std::string_view line)
{
    return TextPart(line, 1, 3);
}

std::string SecondField(std::string_view line)
{
    return TextPart(line, TextPos("  ", line) + 1, 4);
}

void LoadMeasurementFile(Context& context, const std::string& fileName)
{
    auto& state = context.state;
    context.log.Clear();
    context.series.Clear();
    // The extremes start crossed, so a first line with both values between 1 and 1023 replaces
    // both; an empty file leaves 0 and 1024 in the display fields.
    state.maxreading = 0;
    state.minreading = 1024;

    context.log.Replace(ReadMeasurementText(fileName));

    context.series.Reserve(2 * context.log.Count());
    context.log.ForEachLine([&](std::string_view line) {
        const double a = TextToReal(FirstField(line)) + context.controls.Tolerance();
        context.series.Append(RealToText(a));
        const double b = TextToReal(SecondField(line)) - context.controls.Tolerance();
        context.series.Append(RealToText(b));
        state.lastmaxreading = TruncToInt(b);
        if (state.lastmaxreading > state.maxreading)
            state.maxreading = state.lastmaxreading;
        state.lastminreading = TruncToInt(a);
        if (state.lastminreading < state.minreading)
            state.minreading = state.lastminreading;
    });
    context.controls.SetMaxReadingText(IntToText(state.maxreading));
    context.controls.SetMinReadingText(IntToText(state.minreading));

    auto& chart = context.chart;
    chart.ClearGraf();
    chart.SetDataCol(graph::kBlue);
    graph::PlotExtremes unused;
    graph::DrawWholeSeries(context, unused);
    const std::size_t m = context.series.Count();
    state.plotcount = static_cast<std::int32_t>(m);
    chart.SetRangeLow(graph::Scale::Scale1X, 0.0);
    // Ten lines give 20 values, so the axis runs from 0 to 21.
    chart.SetRangeHigh(graph::Scale::Scale1X, static_cast<double>(m) + 1.0);
    // Extremes of 400 and 600 give an automatic axis from 350 to 650.
    if (context.controls.AutoScale()) {
        // Integer sums, without wrapping at the 32-bit limits.
        chart.SetRangeHigh(graph::Scale::Scale1Y, static_cast<double>(static_cast<std::int64_t>(state.maxreading) + 50));
        chart.SetRangeLow(graph::Scale::Scale1Y, static_cast<double>(static_cast<std::int64_t>(state.minreading) - 50));
    } else {
        chart.SetRangeHigh(graph::Scale::Scale1Y, context.controls.ManualScaleHigh());
        chart.SetRangeLow(graph::Scale::Scale1Y, context.controls.ManualScaleLow());
    }
    chart.ShowGraf();
}

}
