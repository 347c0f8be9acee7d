#pragma once

#include "core/model/Chart.h"
#include "support/ReferenceConversions.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The recorder's handlers written out step by step as they read, for tests
// and fuzz targets to check the program's against: handling a packet (with
// its redraws and the hourly save), the redraw, clearing graph and data and
// loading a file. It keeps its own log text and plot series lines, reads
// and writes every number with the reference conversions and shares no code
// with the program but the chart it draws on.
namespace ostrel::testing {

// A failure of a reference handler, with the message the user would see
// (which may hold any byte of a field, NUL included).
class ReferenceFailure : public std::exception {
public:
    explicit ReferenceFailure(std::string message)
        : m_message(std::move(message))
    {
    }
    const std::string& Message() const { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

class ReferenceRecorder {
public:
    explicit ReferenceRecorder(model::Chart& chart)
        : m_chart(chart)
    {
    }

    // The window's controls and the regional decimal separator.
    double tolerance { 2.0 };
    bool autoRefresh { true };
    bool autoScale { false };
    double manualHigh { 300.0 };
    double manualLow { 100.0 };
    char separator { '.' };

    // The measurement state.
    std::int32_t maxreading { 0 };
    std::int32_t minreading { 1024 };
    std::int32_t plotcount { 10 };
    std::int32_t autosavedone { 0 };
    std::int32_t lastmaxreading { 0 };
    std::int32_t lastminreading { 0 };
    double maxplotvalue { 0.0 };
    double minplotvalue { 1024.0 };

    // The measurement log's text (lines ended by CR LF), the plot series'
    // lines and the two display fields.
    std::string log;
    std::vector<std::string> series;
    std::string maxText;
    std::string minText;

    // The plot series as one text, each line ended by CR LF.
    std::string SeriesText() const
    {
        std::string text;
        for (const auto& line : series)
            text += line + "\r\n";
        return text;
    }

    // The log's lines: the pieces between CR LF, without an empty one after
    // the last break.
    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < log.size()) {
            const auto brk = log.find("\r\n", start);
            lines.push_back(log.substr(start, brk == std::string::npos ? std::string::npos : brk - start));
            if (brk == std::string::npos)
                break;
            start = brk + 2;
        }
        return lines;
    }

    // The message a packet is rejected with, naming its first field that is
    // not a number; none when both are numbers.
    std::optional<std::string> Rejection(std::string_view packet) const
    {
        for (const char* marker : { "X", "Y" }) {
            const std::string field = ReferenceTextPart(packet, ReferenceTextPos(marker, packet) + 1, 3);
            if (!ReferenceTextToReal(field, separator))
                return NotANumberMessage(field);
        }
        return std::nullopt;
    }

    // A packet's text (between "X" and ","), handled at the given time of
    // day. A field that is not a number fails before anything changes.
    void HandlePacket(std::string_view packet, int hour, int minute, int second)
    {
        if (auto rejected = Rejection(packet))
            throw ReferenceFailure(std::move(*rejected));
        const std::int32_t x = ReferenceReading(Number(ReferenceTextPart(packet, ReferenceTextPos("X", packet) + 1, 3)));
        const std::int32_t y = ReferenceReading(Number(ReferenceTextPart(packet, ReferenceTextPos("Y", packet) + 1, 3)));
        const double lower = y - tolerance;
        const double upper = x + tolerance;

        series.push_back(ReferenceRealToText(upper, separator));
        if (autoRefresh)
            Refresh();
        series.push_back(ReferenceRealToText(lower, separator));
        if (autoRefresh)
            Refresh();

        lastmaxreading = y;
        if (lastmaxreading > maxreading)
            maxreading = lastmaxreading;
        lastminreading = x;
        if (lastminreading < minreading)
            minreading = lastminreading;
        maxText = std::to_string(maxreading);
        minText = std::to_string(minreading);

        const std::size_t number = series.size() / 2;
        AppendToLog(std::to_string(x) + "  " + std::to_string(y) + "    " + std::to_string(hour) + ": " + std::to_string(minute)
            + ": " + std::to_string(second) + "   " + std::to_string(number));

        // The hourly save, at the first packet of minute 0.
        if (minute > 0) {
            autosavedone = 0;
        } else if (autosavedone == 0) {
            const std::string name = "V_" + std::to_string(hour) + "_0.vib";
            std::ofstream file(name, std::ios::binary | std::ios::trunc);
            if (!file || !(file << log) || !file.flush())
                throw ReferenceFailure("Cannot create file " + name);
            ClearAll();
            autosavedone = 1;
        }
    }

    // "Opdater graf": the horizontal axis from the previous plotcount, the
    // series from the origin, the value axis from the plotted extremes
    // widened by 50 or from the manual bounds. A line that does not read
    // ends it there.
    void Refresh()
    {
        m_chart.ClearGraf();
        m_chart.SetDataCol(0xFF0000);
        m_chart.SetRangeLow(model::Scale::Scale1X, 0);
        m_chart.SetRangeHigh(model::Scale::Scale1X, static_cast<double>(std::int64_t { plotcount } + 1));
        m_chart.MoveTo(0, 0);
        maxplotvalue = 0.0;
        minplotvalue = 1024.0;
        for (std::size_t i = 0; i < series.size(); ++i) {
            const double v = Number(series[i]);
            m_chart.DrawTo(static_cast<double>(i), v);
            if (v > maxplotvalue)
                maxplotvalue = v;
            if (v < minplotvalue)
                minplotvalue = v;
        }
        if (autoScale) {
            m_chart.SetRangeHigh(model::Scale::Scale1Y, maxplotvalue + 50);
            m_chart.SetRangeLow(model::Scale::Scale1Y, minplotvalue - 50);
        } else {
            m_chart.SetRangeHigh(model::Scale::Scale1Y, manualHigh);
            m_chart.SetRangeLow(model::Scale::Scale1Y, manualLow);
        }
        plotcount = static_cast<std::int32_t>(series.size());
        m_chart.ShowGraf();
    }

    // "Slet graf og data", answered Yes.
    void Clear() { ClearAll(); }

    // "Hent data" with a file chosen: the log replaced by the file's lines,
    // two plot lines and the extremes from each, then the graph redrawn with
    // axes fitted to them. A field that does not read stops it there, the
    // fields and the graph left as they were.
    void Load(const std::string& fileName)
    {
        log.clear();
        series.clear();
        maxreading = 0;
        minreading = 1024;
        std::ifstream file(fileName, std::ios::binary);
        if (!file)
            throw ReferenceFailure("Cannot open file " + fileName);
        LoadBytes(std::string { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() });
    }

    // The same once the file's bytes are read.
    void LoadBytes(std::string_view file)
    {
        log.clear();
        series.clear();
        maxreading = 0;
        minreading = 1024;
        const std::string bytes(file.substr(0, file.find('\0')));
        // CR LF, a lone CR and a lone LF each break a line; the log holds
        // CR LF for each.
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\r' || bytes[i] == '\n') {
                if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                    ++i;
                log += "\r\n";
            } else {
                log += bytes[i];
            }
        }

        for (const auto& line : LogLines()) {
            const double a = Number(ReferenceTextPart(line, 1, 3)) + tolerance;
            series.push_back(ReferenceRealToText(a, separator));
            const double b = Number(ReferenceTextPart(line, ReferenceTextPos("  ", line) + 1, 4)) - tolerance;
            series.push_back(ReferenceRealToText(b, separator));
            lastmaxreading = ReferenceReading(b);
            if (lastmaxreading > maxreading)
                maxreading = lastmaxreading;
            lastminreading = ReferenceReading(a);
            if (lastminreading < minreading)
                minreading = lastminreading;
        }
        maxText = std::to_string(maxreading);
        minText = std::to_string(minreading);

        m_chart.ClearGraf();
        m_chart.SetDataCol(0xFF0000);
        m_chart.MoveTo(0, 0);
        for (std::size_t j = 0; j < series.size(); ++j)
            m_chart.DrawTo(static_cast<double>(j), Number(series[j]));
        plotcount = static_cast<std::int32_t>(series.size());
        m_chart.SetRangeLow(model::Scale::Scale1X, 0);
        m_chart.SetRangeHigh(model::Scale::Scale1X, static_cast<double>(series.size()) + 1);
        if (autoScale) {
            m_chart.SetRangeHigh(model::Scale::Scale1Y, static_cast<double>(std::int64_t { maxreading } + 50));
            m_chart.SetRangeLow(model::Scale::Scale1Y, static_cast<double>(std::int64_t { minreading } - 50));
        } else {
            m_chart.SetRangeHigh(model::Scale::Scale1Y, manualHigh);
            m_chart.SetRangeLow(model::Scale::Scale1Y, manualLow);
        }
        m_chart.ShowGraf();
    }

private:
    double Number(std::string_view text) const
    {
        const auto value = ReferenceTextToReal(text, separator);
        if (!value)
            throw ReferenceFailure(NotANumberMessage(text));
        return *value;
    }

    // A line added after the last one: followed by CR LF when the text is
    // empty or ends with a break, else after a CR LF.
    void AppendToLog(const std::string& line)
    {
        if (log.empty() || log.ends_with("\r\n"))
            log += line + "\r\n";
        else
            log += "\r\n" + line;
    }

    // Log, plot series and graph emptied, the extremes and plotcount back
    // at their start, the fields blank; the axes stay.
    void ClearAll()
    {
        log.clear();
        series.clear();
        m_chart.ClearGraf();
        maxreading = 0;
        minreading = 1024;
        plotcount = 10;
        maxText = " ";
        minText = " ";
        m_chart.ShowGraf();
    }

    model::Chart& m_chart;
};

}
