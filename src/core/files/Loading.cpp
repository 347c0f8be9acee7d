#include "core/files/Loading.h"

#include "core/base/Conversions.h"
#include "core/files/MeasurementFile.h"
#include "core/graph/Refresh.h"

namespace ostrel::files {

using namespace ostrel::base;
using namespace ostrel::model;

std::string FirstField(std::string_view line)
{
    return base::TextPart(line, 1, 3);
}

std::string SecondField(std::string_view line)
{
    return base::TextPart(line, base::TextPos("  ", line) + 1, 4);
}

void LoadMeasurementFile(model::Context& context, const std::string& fileName)
{
    auto& state = context.state;
    context.log.Clear();
    context.series.Clear();
    state.maxreading = 0;
    state.minreading = 1024;

    context.log.Replace(ReadMeasurementText(fileName));

    context.series.Reserve(2 * context.log.Count());
    context.log.ForEachLine([&](std::string_view line) {
        const double a = base::TextToReal(FirstField(line)) + context.controls.Tolerance();
        context.series.Append(base::RealToText(a));
        const double b = base::TextToReal(SecondField(line)) - context.controls.Tolerance();
        context.series.Append(base::RealToText(b));
        state.lastmaxreading = base::TruncToInt(b);
        if (state.lastmaxreading > state.maxreading)
            state.maxreading = state.lastmaxreading;
        state.lastminreading = base::TruncToInt(a);
        if (state.lastminreading < state.minreading)
            state.minreading = state.lastminreading;
    });
    context.controls.SetMaxReadingText(base::IntToText(state.maxreading));
    context.controls.SetMinReadingText(base::IntToText(state.minreading));

    auto& chart = context.chart;
    chart.ClearGraf();
    chart.SetDataCol(model::kBlue);
    graph::PlotExtremes unused;
    graph::DrawWholeSeries(context, unused);
    const std::size_t m = context.series.Count();
    state.plotcount = static_cast<std::int32_t>(m);
    chart.SetRangeLow(model::Scale::Scale1X, 0.0);
    chart.SetRangeHigh(model::Scale::Scale1X, static_cast<double>(m) + 1.0);
    if (context.controls.AutoScale()) {
        // Integer sums, without wrapping at the 32-bit limits.
        chart.SetRangeHigh(model::Scale::Scale1Y, static_cast<double>(static_cast<std::int64_t>(state.maxreading) + 50));
        chart.SetRangeLow(model::Scale::Scale1Y, static_cast<double>(static_cast<std::int64_t>(state.minreading) - 50));
    } else {
        chart.SetRangeHigh(model::Scale::Scale1Y, context.controls.ManualScaleHigh());
        chart.SetRangeLow(model::Scale::Scale1Y, context.controls.ManualScaleLow());
    }
    chart.ShowGraf();
}

}
