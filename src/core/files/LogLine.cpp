/*
 * Turns a reading into log text and gets it back, either as loose fields cut by position or
 * through a strict parse.
 */
#include "core/files/LogLine.h"

namespace ostrel::files {

std::string LogLine(std::int32_t xValue, std::int32_t yValue, const base::TimeOfDayValue& time, std::int32_t number)
{
    std::string line = base::RealToText(xValue);
    line += "  ";
    line += base::RealToText(yValue);
    line += "    ";
    line += base::IntToText(time.hour);
    line += ": ";
    line += base::IntToText(time.minute);
    line += ": ";
    line += base::IntToText(time.second);
    line += "   ";
    line += base::IntToText(number);
    return line;
}

std::string FirstField(std::string_view line)
{
    return base::TextPart(line, 1, 3);
}

std::string SecondField(std::string_view line)
{
    // Positions count from 1: "12  345" has its double blank at 3, so this gives " 345".
    return base::TextPart(line, base::TextPos("  ", line) + 1, 4);
}

std::optional<Reading> ParseLogLine(std::string_view line)
{
    Reading reading;
    char const* const end = line.data() + line.size();
    // Bytes left over after the running number, even a CR, reject the line.
    if (ReadLogLine<Bounds::Checked>(line.data(), end, reading) != end)
        return std::nullopt;
    return reading;
}

}
