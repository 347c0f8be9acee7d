#pragma once

#include "core/model/Context.h"
#include "core/base/Clock.h"
#include "core/base/Failure.h"
#include "core/app/Handlers.h"
#include "core/model/Chart.h"

#include <deque>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::testing {

// A chart that records every call as a line of text, and keeps the items and
// bounds the calls leave.
class RecordingChart final : public model::Chart {
public:
    // One step of the pen: draw is false for a move and true for a line. The color is the one in
    // force at that call, so a later SetDataCol leaves earlier items as they were. Comparison is
    // exact, with no tolerance for rounding.
    struct Item {
        bool draw;
        double x;
        double y;
        model::Color color;
        bool operator==(const Item&) const = default;
    };

    // Empties the items only; the call list, the color, the bounds and the count of shows carry on
    // across a clear.
    void ClearGraf() override
    {
        calls.push_back("ClearGraf");
        items.clear();
    }
    void SetDataCol(model::Color c) override
    {
        std::ostringstream s;
        // Lower-case hexadecimal without a prefix: a color of 255 is recorded as "SetDataCol ff".
        s << "SetDataCol " << std::hex << c;
        calls.push_back(s.str());
        color = c;
    }
    void MoveTo(double x, double y) override
    {
        calls.push_back("MoveTo " + Number(x) + " " + Number(y));
        items.push_back({ false, x, y, color });
    }
    void DrawTo(double x, double y) override
    {
        calls.push_back("DrawTo " + Number(x) + " " + Number(y));
        items.push_back({ true, x, y, color });
    }
    void ShowGraf() override { calls.push_back("ShowGraf"); ++shows; }
    // Any scale other than Scale1X is taken as the y axis, here, in SetRangeHigh and in Name
    // alike. The bounds are stored as given, without checking that low is below high.
    void SetRangeLow(model::Scale scale, double value) override
    {
        calls.push_back(Name(scale) + ".RangeLow " + Number(value));
        (scale == model::Scale::Scale1X ? xLow : yLow) = value;
    }
    void SetRangeHigh(model::Scale scale, double value) override
    {
        calls.push_back(Name(scale) + ".RangeHigh " + Number(value));
        (scale == model::Scale::Scale1X ? xHigh : yHigh) = value;
    }

    static std::string Number(double v)
    {
        std::ostringstream s;
        // Seventeen significant digits tell any two different doubles apart, so expected texts
        // must match exactly: 300 gives "300", but 0.1 gives "0.10000000000000001".
        s.precision(17);
        s << v;
        return s.str();
    }
    static std::string Name(model::Scale scale) { return scale == model::Scale::Scale1X ? "Scale1X" : "Scale1Y"; }

    std::vector<std::string> calls;
    std::vector<Item> items;
    model::Color color { model::kBlack };
    double xLow { 0 }, xHigh { 1 }, yLow { 0 }, yHigh { 1 };
    int shows { 0 };
};

// The window's controls as plain values.
class FakeControls final : public model::WindowControls {
public:
    double Tolerance() override
    {
        // Counted so that a test can tell how often the tolerance was read, not just which value
        // was used.
        ++toleranceReads;
        return tolerance;
    }
    bool AutoRefresh() override { return autoRefresh; }
    bool AutoScale() override { return autoScale; }
    double ManualScaleHigh() override { return manualHigh; }
    double ManualScaleLow() override { return manualLow; }
    void SetMaxReadingText(const std::string& text) override { maxText = text; }
    void SetMinReadingText(const std::string& text) override { minText = text; }

    double tolerance { 2.0 };
    bool autoRefresh { true };
    bool autoScale { false };
    double manualHigh { 300.0 };
    double manualLow { 100.0 };
    std::string maxText;
    std::string minText;
    int toleranceReads { 0 };
};

// A clock that shows a set time.
class FixedClock final : public base::Clock {
public:
    base::TimeOfDayValue Now() override { return now; }
    base::TimeOfDayValue now { 14, 5, 9, 0 };
};

// Dialogs answered from a script.
class ScriptedDialogs final : public app::Dialogs {
public:
    bool Confirm(std::string_view text, std::string_view caption) override
    {
        questions.emplace_back(std::string(caption) + ": " + std::string(text));
        return confirmAnswer;
    }
    std::optional<std::string> SaveFileName(std::string_view filter) override
    {
        // Both file dialogs add to this one list in call order, and an entry does not say which of
        // them it came from.
        filters.emplace_back(filter);
        return saveName;
    }
    std::optional<std::string> OpenFileName(std::string_view filter) override
    {
        filters.emplace_back(filter);
        return openName;
    }

    bool confirmAnswer { true };
    std::optional<std::string> saveName;
    std::optional<std::string> openName;
    std::vector<std::string> questions;
    std::vector<std::string> filters;
};

// Everything a handler works on, in its start-up state.
struct Workbench {
    model::MeasurementState state;
    base::TextBlockList log;
    model::PlotSeries series;
    FakeControls controls;
    RecordingChart chart;
    FixedClock clock;
    // Must stay below the members it is built from: members are initialized in the order of their
    // declaration.
    model::Context context { state, log, series, controls, chart, clock };
};

// The message of the failure that running f throws, or "<no failure>".
template<typename Function>
std::string FailureMessage(Function&& function)
{
    // Only base::Failure is turned into text; any other exception passes through to the test. A
    // value returned by the function is dropped.
    try {
        function();
    } catch (const base::Failure& failure) {
        return failure.Message();
    }
    return "<no failure>";
}

// The message of a result's error, or "<no failure>" when it has none.
inline std::string ErrorMessage(const base::Status& status)
{
    // The error is read only when the status converts to false.
    return status ? "<no failure>" : status.GetError().message;
}


// A clock that first runs what the test gives it, which may throw, then
// tells a fixed time.
class BreakingClock final : public base::Clock {
public:
    base::TimeOfDayValue Now() override
    {
        // An empty std::function would throw when called, hence the test. The function runs again
        // at each reading while it is set, and if it throws, the caller gets no time.
        if (fail)
            fail();
        return { 14, 5, 9, 0 };
    }
    std::function<void()> fail;
};

}
