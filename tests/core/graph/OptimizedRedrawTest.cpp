// The redraw that keeps the plot series as values must leave exactly what
// the recorder's handlers written out step by step leave, every line of the
// plot series read from its text at every redraw: the same chart calls,
// bounds, state, log, series and fields, and the same failures, whatever
// happens in between.

#include "core/base/Conversions.h"
#include "core/base/Failure.h"
#include "core/model/PlotSeries.h"
#include "core/files/Loading.h"
#include "core/graph/Refresh.h"
#include "core/measurement/PacketHandler.h"
#include "support/Fakes.h"
#include "support/ReferenceRecorder.h"
#include "support/SeparatorGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <random>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// The reference: its own log, plot series lines and handlers, drawing on a
// chart of its own.
struct ReferenceWorkbench {
    RecordingChart chart;
    // Declared after the chart because its initializer names the chart, and members are set up in
    // declaration order.
    ReferenceRecorder recorder { chart };
};

// The program's handlers, whose redraws draw the values the plot series
// keeps.
struct ValueWorkbench {
    model::MeasurementState state;
    base::TextBlockList log;
    model::PlotSeries series;
    FakeControls controls;
    RecordingChart chart;
    FixedClock clock;
    // Stays last, since its initializer names the six members above. Handlers get only this
    // context, and the tests set up and read back the same members directly.
    model::Context context { state, log, series, controls, chart, clock };
};

// The message of the reference's failure in running f, or "<no failure>".
template<typename Function>
std::string ReferenceFailureMessage(Function&& function)
{
    // Only ReferenceFailure is caught, so an exception of another type leaves the function and is
    // not turned into a message to compare.
    try {
        function();
    } catch (const ReferenceFailure& failure) {
        return failure.Message();
    }
    // FailureMessage and ErrorMessage have to give these same words when nothing fails, as the
    // tests compare the strings as they are.
    return "<no failure>";
}

// One packet in six has no Y between its two pieces. The pieces mix plain digits with signs,
// exponents, blanks, an empty text and both decimal separators, so a piece such as "1,9" can be a
// number under one separator and not under the other.
std::string RandomPacket(std::mt19937& random)
{
    static const char* const fields[] = { "012", "345", "-12", "1E2", "0A2", "", "7", " 8 ", "999", "000", "1,9", "1.9",
        "9E9", "-0", "5,", ",5" };
    const auto pick = [&] { return std::string(fields[random() % std::size(fields)]); };
    switch (random() % 6) {
    case 0:
        return pick() + pick(); // no Y
    default:
        return pick() + "Y" + pick();
    }
}

// Each seed is one session of 400 steps. A step draws one operation, does it on both sides and
// compares all that is left, so a difference is caught at the step that made it, and the seed and
// step number are enough to run it again.
TEST(OptimizedRedraw, MatchesTheStepByStepRedrawOverRandomSessions)
{
    TempDir folder;
    // Relative file names such as load.vib resolve in the temporary folder from here on.
    WorkingDirectory cwd(folder.Path());
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Odd seeds start with the comma, even ones with the point. This has to come before the
        // reference takes over the separator below.
        SeparatorGuard separator(seed % 2 ? ',' : '.');
        ReferenceWorkbench literal;
        ReferenceRecorder& reference = literal.recorder;
        ValueWorkbench kept;
        // The reference has settings of its own, so they start as copies of the program's. Later
        // steps must change both sides together.
        reference.separator = base::DecimalSeparator();
        reference.tolerance = kept.controls.tolerance;
        reference.autoRefresh = kept.controls.autoRefresh;
        reference.autoScale = kept.controls.autoScale;
        reference.manualHigh = kept.controls.manualHigh;
        reference.manualLow = kept.controls.manualLow;
        for (int step = 0; step < 400; ++step) {
            std::string failureLiteral, failureKept;
            // The bounds below are cumulative shares of 100: 70 packets, 8 redraws, 2 clearings, 4
            // tolerances, 3 scaling and refresh switches, 2 manual bounds, 3 separator changes, 3
            // zooms and 5 loads. A new operation has to take its share from another.
            const int operation = static_cast<int>(random() % 100);
            if (operation < 70) {
                const std::string packet = RandomPacket(random);
                const int hour = static_cast<int>(random() % 24);
                // Minute 0 comes up once in twenty draws, not once in sixty, so the turn of the
                // hour is met more often. Otherwise the minute is 1 to 59.
                const int minute = random() % 20 == 0 ? 0 : 1 + static_cast<int>(random() % 59);
                // The program's handler reads the time from the clock, while the reference gets it
                // as arguments, so the clock is set before either runs.
                kept.clock.now = { hour, minute, 5, 0 };
                failureLiteral = ReferenceFailureMessage([&] { reference.HandlePacket(packet, hour, minute, 5); });
                // A rejection is given back, a failed redraw or save thrown:
                // the reference throws both.
                failureKept = FailureMessage([&] {
                    if (const auto handled = measurement::HandlePacket(kept.context, packet); !handled)
                        throw base::Failure(handled.GetError().message);
                });
            } else if (operation < 78) {
                failureLiteral = ReferenceFailureMessage([&] { reference.Refresh(); });
                // Refresh gives its error back as a result, hence ErrorMessage here and not
                // FailureMessage.
                failureKept = ErrorMessage(graph::Refresh(kept.context));
            } else if (operation < 80) {
                // Neither failure text is set on this path. Both stay empty and compare equal, and
                // the checks below judge the clearing by what it leaves.
                reference.Clear();
                graph::ClearGraphAndData(kept.context);
            } else if (operation < 84) {
                const double tolerances[] = { 0, 2, 2.5, -1.25, 0.1, 1e-7 };
                // The chained assignment makes one draw serve both sides; a draw for each would
                // set them apart.
                reference.tolerance = kept.controls.tolerance = tolerances[random() % std::size(tolerances)];
            } else if (operation < 87) {
                reference.autoScale = kept.controls.autoScale = !kept.controls.autoScale;
                reference.autoRefresh = kept.controls.autoRefresh = random() % 4 != 0;
            } else if (operation < 89) {
                // The two bounds are drawn independently from 0 to 599, so the upper may lie below
                // the lower, and both sides must treat that alike.
                reference.manualHigh = kept.controls.manualHigh = static_cast<double>(random() % 600);
                reference.manualLow = kept.controls.manualLow = static_cast<double>(random() % 600);
            } else if (operation < 92) {
                // A decimal-separator change: fractional lines stop reading.
                reference.separator = reference.separator == ',' ? '.' : ',';
                // The program's separator is set for the whole process, the reference's is a
                // field, so both have to be switched.
                base::SetDecimalSeparator(reference.separator);
            } else if (operation < 95) {
                // A zoom lasts until the next redraw sets the bounds again.
                const double low = static_cast<double>(random() % 50), high = low + static_cast<double>(random() % 50);
                for (RecordingChart* chart : { &literal.chart, &kept.chart }) {
                    chart->SetRangeLow(model::Scale::Scale1X, low);
                    chart->SetRangeHigh(model::Scale::Scale1X, high);
                }
            } else {
                // Save the log and load it back, sometimes with a bad line.
                WriteBytes("load.vib", reference.log + (random() % 3 == 0 ? "bad line\r\n" : ""));
                // Both sides load one file, written from the reference's log, which the checks of
                // the step before found equal to the kept log. What a bad line leaves behind is
                // compared as well.
                failureLiteral = ReferenceFailureMessage([&] { reference.Load("load.vib"); });
                failureKept = FailureMessage([&] { files::LoadMeasurementFile(kept.context, "load.vib"); });
            }
            // These checks end the test at the first difference, because every later step builds
            // on what this one left.
            ASSERT_EQ(failureKept, failureLiteral) << "step " << step;
            ASSERT_EQ(kept.chart.calls, literal.chart.calls) << "step " << step;
            // The bounds and extremes are compared exactly, with no tolerance, so a kept value has
            // to equal the one read from the line's text.
            ASSERT_EQ(kept.chart.xLow, literal.chart.xLow);
            ASSERT_EQ(kept.chart.xHigh, literal.chart.xHigh);
            ASSERT_EQ(kept.chart.yLow, literal.chart.yLow);
            ASSERT_EQ(kept.chart.yHigh, literal.chart.yHigh);
            ASSERT_EQ(kept.state.plotcount, reference.plotcount);
            ASSERT_EQ(kept.state.maxreading, reference.maxreading);
            ASSERT_EQ(kept.state.minreading, reference.minreading);
            ASSERT_EQ(kept.state.maxplotvalue, reference.maxplotvalue);
            ASSERT_EQ(kept.state.minplotvalue, reference.minplotvalue);
            ASSERT_EQ(kept.state.autosavedone, reference.autosavedone);
            ASSERT_EQ(kept.log.Text(), reference.log);
            // The count is checked first because the loop indexes the reference's lines by the
            // kept count.
            ASSERT_EQ(kept.series.Count(), reference.series.size());
            for (std::size_t i = 0; i < kept.series.Count(); ++i)
                ASSERT_EQ(kept.series.Line(i), reference.series[i]) << "line " << i;
            ASSERT_EQ(kept.controls.maxText, reference.maxText);
            ASSERT_EQ(kept.controls.minText, reference.minText);
            // Only the calls start again for each step; bounds, state, log and series carry over.
            literal.chart.calls.clear();
            kept.chart.calls.clear();
        }
    }
}

// Where the kept values cannot stand for the lines (lines that are not the
// program's number texts, a separator other than "." and ",") the redraw
// reads the lines' texts, and still leaves what the reference leaves.
TEST(OptimizedRedraw, MatchesTheStepByStepRedrawWhereLinesAreReadAsText)
{
    // writtenWith is the separator in force while the lines are appended, redrawnWith the one at
    // the redraw. Where they differ, the values were kept under a separator that no longer
    // applies.
    struct Case {
        const char* name;
        char writtenWith;
        std::vector<const char*> lines;
        char redrawnWith;
    };
    const Case cases[] = {
        { "a line of text stops the redraw", ',', { "14", "342,5", "text", "3" }, ',' },
        { "texts that read", ',', { "0,30", "007", "1E2", "-0" }, ',' },
        { "another separator", '\'', { "14", "1'5", "-2'25" }, '\'' },
        { "a separator switch to an unusual one", '.', { "14", "1.5", "7" }, ';' },
        { "the exponent's letter as separator", '.', { "15", "1E20" }, 'E' },
        { "empty", '.', {}, ';' },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Automatic scaling takes the Y bounds from the extremes of the series, manual scaling
        // from the controls, so each case runs both ways.
        for (bool autoScale : { false, true }) {
            // Set anew in each pass, since the change to redrawnWith further down would otherwise
            // still apply when the next lines are appended.
            SeparatorGuard separator(c.writtenWith);
            ReferenceWorkbench literal;
            ReferenceRecorder& reference = literal.recorder;
            ValueWorkbench kept;
            reference.autoScale = kept.controls.autoScale = autoScale;
            for (const char* line : c.lines) {
                // Lines go straight into both series, past the packet handlers, so they can hold
                // any text.
                reference.series.push_back(line);
                kept.series.Append(line);
            }
            base::SetDecimalSeparator(c.redrawnWith);
            reference.separator = c.redrawnWith;
            const auto failureLiteral = ReferenceFailureMessage([&] { reference.Refresh(); });
            const auto failureKept = ErrorMessage(graph::Refresh(kept.context));
            // When a line stops the redraw, the calls compared include the draws made before it.
            EXPECT_EQ(failureKept, failureLiteral);
            EXPECT_EQ(kept.chart.calls, literal.chart.calls);
            EXPECT_EQ(kept.state.plotcount, reference.plotcount);
            EXPECT_EQ(kept.state.maxplotvalue, reference.maxplotvalue);
            EXPECT_EQ(kept.state.minplotvalue, reference.minplotvalue);
        }
    }
}

TEST(PlotSeries, KeepsArbitraryTextAndRangesOfValues)
{
    SeparatorGuard comma(',');
    model::PlotSeries series;
    for (const char* line : { "14", "342,5", "1E-5", "text", "0,30", "-7" })
        series.Append(line);
    // One line that is no number is enough to make this false for the whole series, yet each line
    // still gives back its own text: "0,30" does not become "0,3".
    EXPECT_FALSE(series.AllNumbers());
    EXPECT_EQ(series.Line(1), "342,5");
    EXPECT_EQ(series.Line(3), "text");
    EXPECT_EQ(series.Line(4), "0,30");
    EXPECT_EQ(series.Text(), "14\r\n342,5\r\n1E-5\r\ntext\r\n0,30\r\n-7\r\n");

    model::PlotSeries numbers;
    std::mt19937 random(3);
    std::vector<double> values;
    for (int i = 0; i < 70000; ++i) {
        // The draw is unsigned, so it becomes an int before 1000 is taken off; otherwise values
        // below zero would wrap. The results run from -1000 to 1000.
        values.push_back(static_cast<double>(static_cast<int>(random() % 2001) - 1000));
        numbers.Append(base::RealToText(values.back()));
    }
    const auto kept = numbers.Values();
    for (int check = 0; check < 300; ++check) {
        std::size_t begin = random() % values.size();
        // The end is exclusive and the range holds at least one value: with begin at 69999, the
        // end can only be 70000.
        std::size_t end = begin + 1 + random() % (values.size() - begin);
        const auto extremes = kept->RangeExtremes(begin, end);
        EXPECT_EQ(extremes.min, *std::min_element(values.begin() + begin, values.begin() + end));
        EXPECT_EQ(extremes.max, *std::max_element(values.begin() + begin, values.begin() + end));
    }
    // Clearing starts new values; the old set stays for whoever holds it.
    numbers.Clear();
    EXPECT_EQ(kept->Size(), 70000u);
    EXPECT_EQ(numbers.Count(), 0u);
}

}

namespace {

// Texts such as "007", "+5" and "1E2" would come back as 7, 5 and 100 if the line were written
// anew from its value, so this pins down that the spelling itself survives.
TEST(PlotSeries, WholeNumbersKeepTheirExactText)
{
    model::PlotSeries series;
    for (const char* line : { "0", "-0", "007", "14", "-10", "123456789012345", "1234567890123456", "+5", "1E2" })
        series.Append(line);
    const std::vector<std::string> expected { "0", "-0", "007", "14", "-10", "123456789012345", "1234567890123456", "+5", "1E2" };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(series.Line(i), expected[i]);
}

}
