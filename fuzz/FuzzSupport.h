#pragma once

#include "core/model/Context.h"
#include "core/base/LineList.h"
#include "core/model/MeasurementState.h"
#include "core/model/PlotSeries.h"
#include "core/model/Chart.h"
#include "support/ReferenceRecorder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    bool AutoRefresh() override { return autoRefresh; }
    bool AutoScale() override { return autoScale; }
    double ManualScaleHigh() override { return 300.0; }
    double ManualScaleLow() override { return 100.0; }
    void SetMaxReadingText(const std::string& text) override { maxText = text; }
    void SetMinReadingText(const std::string& text) override { minText = text; }

    double tolerance { 2.0 };
    bool autoRefresh { false };
    bool autoScale { false };
    std::string maxText;
    std::string minText;
};

// Minute 5: the hourly save is never due, so no file is written.
class FixedClock final : public base::Clock {
public:
    base::TimeOfDayValue Now() override { return { 14, 5, 9, 0 }; }
};

// The program's handlers on plain values.
struct Workbench {
    Workbench() = default;
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;

    model::MeasurementState state;
    base::TextBlockList log;
    model::PlotSeries series;
    PlainControls controls;
    CountingChart chart;
    FixedClock clock;
    model::Context context { state, log, series, controls, chart, clock };
};

// The recorder's handlers written out step by step, with their own log and
// plot series, drawing on a chart like the workbench's; the controls as
// the workbench starts with them and the decimal separator given.
struct ReferenceBench {
    explicit ReferenceBench(char separator)
    {
        recorder.separator = separator;
        recorder.autoRefresh = false;
    }
    ReferenceBench(const ReferenceBench&) = delete;
    ReferenceBench& operator=(const ReferenceBench&) = delete;

    CountingChart chart;
    testing::ReferenceRecorder recorder { chart };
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

using ostrel::testing::ReferenceReading;
using ostrel::testing::ReferenceRealToText;
using ostrel::testing::ReferenceTextToReal;

}
