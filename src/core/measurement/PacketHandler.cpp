/*
 * Turns one packet into two plot values, updated extremes and a numbered log line, then runs the
 * hourly-save check. Both fields are parsed first, and a bad one comes back as an error. A failed
 * redraw leaves by exception instead, which skips the steps after it.
 */
#include "core/measurement/PacketHandler.h"

#include "core/base/Conversions.h"
#include "core/files/LogLine.h"
#include "core/graph/Refresh.h"
#include "core/measurement/HourlySave.h"

namespace ostrel::measurement {

using namespace ostrel::base;
using namespace ostrel::model;

namespace {

// A redraw can fail by a returned error or by a thrown Failure; both leave here as RedrawFailure.
// One that already is a RedrawFailure is caught first, being a Failure too, and passes unchanged.
void RedrawAfterPoint(model::Context& context)
{
    base::Status drawn;
    try {
        drawn = graph::Refresh(context);
    } catch (const RedrawFailure&) {
        throw;
    } catch (const Failure& failure) {
        throw RedrawFailure(failure.Message());
    }
    if (!drawn)
        throw RedrawFailure(drawn.GetError().message);
}

}

base::Result<HourlySaveResult> HandlePacket(model::Context& context, std::string_view packetText)
{
    const auto xField = base::TextPart(packetText, base::TextPos("X", packetText) + 1, 3);
    const auto xReal = base::TryTextToReal(xField);
    if (!xReal)
        return base::Error { base::InvalidRealMessage(xField) };
    const auto yField = base::TextPart(packetText, base::TextPos("Y", packetText) + 1, 3);
    const auto yReal = base::TryTextToReal(yField);
    if (!yReal)
        return base::Error { base::InvalidRealMessage(yField) };
    const std::int32_t xValue = base::TruncToInt(*xReal);
    const std::int32_t yValue = base::TruncToInt(*yReal);

    // Y gives the lower value and X the upper: X 120, Y 80 and a tolerance of 5 give 75 and 125.
    const double lower = yValue - context.controls.Tolerance();
    const double upper = xValue + context.controls.Tolerance();

    context.series.Append(base::RealToText(upper));
    if (context.controls.AutoRefresh())
        RedrawAfterPoint(context);
    context.series.Append(base::RealToText(lower));
    if (context.controls.AutoRefresh())
        RedrawAfterPoint(context);

    model::TrackReading(context.state, xValue, yValue);
    model::ShowExtremes(context.state, context.controls);

    // Read once, so that the log line and the hourly check see the same minute.
    const auto time = context.clock.Now();
    // The series gains two entries a packet, this one's included by now: 14 entries make it number
    // 7.
    const auto number = static_cast<std::int32_t>(context.series.Count() / 2);
    context.log.Append(files::LogLine(xValue, yValue, time, number));

    return HourlySaveCheck(context, time.minute, base::IntToText(time.hour), base::IntToText(time.minute));
}

}
