/*
 * Fills the shared context from a measurement file: first the log, then the series and extremes
 * worked out from the log's lines, and last the graph, which draws on them.
 */
#include "core/files/Loading.h"

#include "core/base/Conversions.h"
#include "core/base/Failure.h"
#include "core/files/LogLine.h"
#include "core/files/MeasurementFile.h"
#include "core/graph/Refresh.h"

namespace ostrel::files {

void LoadReadings(model::Context& context, const std::string& fileName)
{
    auto& state = context.state;
    context.log.Clear();
    context.series.Clear();
    model::ResetExtremes(state);

    context.log.Replace(ReadMeasurementText(fileName));

    // Each line adds two values, so 500 lines need room for 1000.
    context.series.Reserve(2 * context.log.Count());
    context.log.ForEachLine([&](std::string_view line) {
        // The tolerance is added to the first field and taken from the second; the extremes see
        // both without their fractions.
        const double a = base::TextToReal(FirstField(line)) + context.controls.Tolerance();
        context.series.Append(base::RealToText(a));
        const double b = base::TextToReal(SecondField(line)) - context.controls.Tolerance();
        context.series.Append(base::RealToText(b));
        model::TrackReading(state, base::TruncToInt(a), base::TruncToInt(b));
    });
    model::ShowExtremes(state, context.controls);
}

void LoadMeasurementFile(model::Context& context, const std::string& fileName)
{
    LoadReadings(context, fileName);
    // Turns the returned error into the exception that callers of loading expect.
    if (const base::Status drawn = graph::RedrawLoaded(context); !drawn)
        throw base::Failure(drawn.GetError().message);
}

}
