/*
 * Turns one packet of text into two plot points, running extremes and a log line. HandlePacket
 * converts both fields before it changes anything, so a field that fails to convert leaves series
 * and log as they were. The hourly check runs last, when the new line is already in the log.
 */
#include "measurement/PacketHandler.h"

#include "app/Conversions.h"
#include "graph/Refresh.h"
#include "measurement/HourlySave.h"

namespace ostrel::measurement {

using namespace ostrel::app;

namespace {

// Gives redraw failures a type of their own, keeping the message, so a caller can tell them from a
// packet that does not convert.
void RedrawAfterPoint(Context& context)
{
    try {
        graph::Refresh(context);
    } catch (const RedrawFailure&) {
        throw;
    } catch (const Failure& failure) {
        throw RedrawFailure(failure.Message());
    }
}

}

std::string LogLine(std::int32_t xValue, std::int32_t yValue, const TimeOfDayValue& time, std::int32_t number)
{
    std::string line = RealToText(xValue);
    line += "  ";
    line += RealToText(yValue);
    line += "    ";
    line += IntToText(time.hour);
    line += ": ";
    line += IntToText(time.minute);
    line += ": ";
    line += IntToText(time.second);
    line += "   ";
    line += IntToText(number);
    return line;
}

HourlySaveResult HandlePacket(Context& context, std::string_view packetText)
{
    // Takes three characters after each letter: X123Y456 gives 123 and 456. With a tolerance of 5
    // the points become 128 and 451.
    const auto xField = TextPart(packetText, TextPos("X", packetText) + 1, 3);
    const std::int32_t xValue = TruncToInt(TextToReal(xField));
    const auto yField = TextPart(packetText, TextPos("Y", packetText) + 1, 3);
    const std::int32_t yValue = TruncToInt(TextToReal(yField));

    const double lower = yValue - context.controls.Tolerance();
    const double upper = xValue + context.controls.Tolerance();

    context.series.Append(RealToText(upper));
    if (context.controls.AutoRefresh())
        RedrawAfterPoint(context);
    context.series.Append(RealToText(lower));
    if (context.controls.AutoRefresh())
        RedrawAfterPoint(context);

    auto& state = context.state;
    state.lastmaxreading = yValue;
    if (state.lastmaxreading > state.maxreading)
        state.maxreading = state.lastmaxreading;
    state.lastminreading = xValue;
    if (state.lastminreading < state.minreading)
        state.minreading = state.lastminreading;
    context.controls.SetMaxReadingText(IntToText(state.maxreading));
    context.controls.SetMinReadingText(IntToText(state.minreading));

    const auto time = context.clock.Now();
    // A packet adds two series lines, so with 6 lines this is number 3.
    const auto number = static_cast<std::int32_t>(context.series.Count() / 2);
    context.log.Append(LogLine(xValue, yValue, time, number));

    return HourlySaveCheck(context, time.minute, IntToText(time.hour), IntToText(time.minute));
}

}
