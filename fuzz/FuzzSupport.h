#pragma once

#include "core/model/Context.h"
#include "core/base/LineList.h"
#include "core/model/MeasurementState.h"
#include "core/model/PlotSeries.h"
#include "core/model/Chart.h"
#include "core/files/Loading.h"
#include "support/ReferenceRedraw.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the fuzz targets share: a context on plain values, cheap enough to
// build once per input, and the check that stops the fuzzer on a broken
// invariant.
namespace ostrel::fuzz {

// Stops the run with the broken invariant named; libFuzzer keeps the input.
#define OSTREL_REQUIRE(condition)                                                              \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// A chart that counts its items and sums up their points, so a redraw
// stays cheap and two charts can still be compared.
class CountingChart final : public model::Chart {
public:
    void ClearGraf() override
    {
        items = 0;
        points = 0;
    }
    void SetDataCol(model::Color) override { }
    void MoveTo(double x, double y) override { Add(x, y); }
    void DrawTo(double x, double y) override { Add(x, y); }
    void ShowGraf() override { ++shows; }
    void SetRangeLow(model::Scale scale, double value) override { (scale == model::Scale::Scale1X ? xLow : yLow) = value; }
    void SetRangeHigh(model::Scale scale, double value) override { (scale == model::Scale::Scale1X ? xHigh : yHigh) = value; }

    std::size_t items { 0 };
    // A hash of the points in order.
    std::uint64_t points { 0 };
    int shows { 0 };
    double xLow { 0 }, xHigh { 1 }, yLow { 0 }, yHigh { 1 };

private:
    void Add(double x, double y)
    {
        ++items;
        std::uint64_t bits[2];
        std::memcpy(bits, &x, sizeof x);
        std::memcpy(bits + 1, &y, sizeof y);
        points = (points * 1000003u) ^ bits[0] ^ (bits[1] * 31u);
    }
};

class PlainControls final : public model::WindowControls {
public:
    double Tolerance() override { return tolerance; }
    // With a reference redraw, every redraw the handler would do is the
    // reference's, run here, and the handler is told not to redraw.
    bool AutoRefresh() override
    {
        if (!referenceRedraw)
            return autoRefresh;
        if (autoRefresh)
            referenceRedraw();
        return false;
    }
    bool AutoScale() override { return autoScale; }
    double ManualScaleHigh() override { return 300.0; }
    double ManualScaleLow() override { return 100.0; }
    void SetMaxReadingText(const std::string& text) override { maxText = text; }
    void SetMinReadingText(const std::string& text) override { minText = text; }

    double tolerance { 2.0 };
    bool autoRefresh { false };
    bool autoScale { false };
    std::function<void()> referenceRedraw;
    std::string maxText;
    std::string minText;
};

// Minute 5: the hourly save is never due, so no file is written.
class FixedClock final : public base::Clock {
public:
    base::TimeOfDayValue Now() override { return { 14, 5, 9, 0 }; }
};

// Who draws the graph: the program, from the values the plot series
// keeps, or the step-by-step reference, which reads every line's text
// again; both must leave the same graph.
enum class Drawing { Program, Reference };

struct Workbench {
    explicit Workbench(Drawing drawing)
        : drawing(drawing)
    {
        if (drawing == Drawing::Reference)
            controls.referenceRedraw = [this] { testing::ReferenceRefresh(chart, state, controls, series); };
    }
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;

    // Loads a measurement file, the graph drawn by this bench's drawing.
    void Load(const std::string& fileName)
    {
        if (drawing == Drawing::Program) {
            files::LoadMeasurementFile(context, fileName);
            return;
        }
        files::LoadReadings(context, fileName);
        testing::ReferenceLoadRedraw(chart, state, controls, series);
    }

    Drawing drawing;
    model::MeasurementState state;
    base::TextBlockList log;
    model::PlotSeries series;
    PlainControls controls;
    CountingChart chart;
    FixedClock clock;
    model::Context context { state, log, series, controls, chart, clock };
};

// Tolerances a user might type, from none to absurd; each keeps the plot
// values within the range a redraw can read back.
inline double ToleranceFromByte(std::uint8_t byte)
{
    static constexpr double kTolerances[] = { 0.0, 2.0, 0.5, -1.25, 1000.0, 1e15, -1e300, 2.5e-7 };
    return kTolerances[byte % (sizeof kTolerances / sizeof kTolerances[0])];
}

// Text split at CR LF, without the empty piece after a final break.
inline std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto brk = text.find("\r\n");
        if (brk == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        lines.push_back(text.substr(0, brk));
        text.remove_prefix(brk + 2);
    }
    return lines;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The fuzz targets' own reading of a number text, written apart from the
// program's: the rules step by step (blanks, a sign, digits with an
// optional separator, an exponent whose digits are taken while it is below
// 500, blanks, nothing else), the value rounded once, by strtod. Nothing
// when the text is not a number.
inline std::optional<double> ReferenceTextToReal(std::string_view text, char separator)
{
    text = text.substr(0, text.find('\0'));
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    std::string number;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        number += text[i++];
    std::string digits;
    long fractionDigits = 0;
    bool mantissa = false;
    while (i < n && IsDigit(text[i])) {
        digits += text[i++];
        mantissa = true;
    }
    if (i < n && text[i] == separator) {
        ++i;
        mantissa = true;
        while (i < n && IsDigit(text[i])) {
            digits += text[i++];
            ++fractionDigits;
        }
    }
    if (!mantissa)
        return std::nullopt;
    long exponent = 0;
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negative = false;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            negative = text[i++] == '-';
        long magnitude = 0;
        while (i < n && IsDigit(text[i]) && magnitude < 500)
            magnitude = magnitude * 10 + (text[i++] - '0');
        exponent = negative ? -magnitude : magnitude;
    }
    while (i < n && text[i] == ' ')
        ++i;
    if (i != n)
        return std::nullopt;

    number += digits.empty() ? "0" : digits;
    number += 'e';
    number += std::to_string(exponent - fractionDigits);
    errno = 0;
    const double value = std::strtod(number.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(value))
        return std::nullopt;
    return value;
}

// Truncation toward zero keeping the low 32 bits, for values well within
// 64 bits.
inline std::int32_t LowBitsOfTruncated(double value)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value))));
}

// A reading: truncated toward zero, its low 32 bits; 0 for not-a-number and
// values whose truncation does not fit 64 bits.
inline std::int32_t ReferenceReading(double value)
{
    if (std::isnan(value) || !(std::trunc(value) >= -9223372036854775808.0 && std::trunc(value) < 9223372036854775808.0))
        return 0;
    return LowBitsOfTruncated(value);
}

}
