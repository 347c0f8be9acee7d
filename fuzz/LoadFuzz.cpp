// Loading a measurement file of arbitrary bytes: the log gets the file's
// text with its line breaks made CR LF, the plot series and extremes are
// rebuilt from the lines, and a line that does not convert stops loading
// with the documented message.
//
// The recorder's loading written out step by step loads the same file and
// must leave the same log, plot series, extremes, fields and graph.
//
// Input: byte 0 chooses the settings (bit 0 "," as decimal separator, bit 1
// auto scale, bits 2-4 the tolerance, bits 5-7 where the normalizer is
// split in two), the rest is the file.

#include "FuzzFiles.h"
#include "FuzzSupport.h"

#include "core/base/Conversions.h"
#include "core/base/Failure.h"
#include "core/files/Loading.h"
#include "core/files/MeasurementFile.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <optional>
#include <unistd.h>

using namespace ostrel;
using ostrel::fuzz::Workbench;

namespace {

// The input lies in a memory file the loader opens by its name in
// /proc/self/fd, as it opens any file: nothing is written to a disk.
fuzz::MemoryFile s_memory;

// The text up to the first NUL with CR LF, lone CR and lone LF each made
// CR LF.
std::string Normalized(std::string_view bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\0'; ++i) {
        if (bytes[i] == '\r') {
            out += "\r\n";
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else if (bytes[i] == '\n') {
            out += "\r\n";
        } else {
            out += bytes[i];
        }
    }
    return out;
}

// The first three characters of a line.
std::string_view FirstField(std::string_view line)
{
    return line.substr(0, std::min<std::size_t>(3, line.size()));
}

// Four characters from the second blank of the first double blank, or the
// first four when there is none.
std::string_view SecondField(std::string_view line)
{
    const auto blanks = line.find("  ");
    const std::size_t start = blanks == std::string_view::npos ? 0 : blanks + 1;
    if (start >= line.size())
        return {};
    return line.substr(start, 4);
}

// The normalizer fed in two pieces must give the same text; with a small
// capacity it refuses exactly when the text is longer.
void CheckNormalizerInPieces(std::string_view bytes, std::size_t split, const std::string& expected)
{
    split = std::min(split, bytes.size());
    for (const std::size_t capacity : { expected.size(), expected.size() / 2, std::size_t { 1024 } }) {
        std::string out;
        bool pendingCarriageReturn = false;
        bool sawNul = false;
        bool fits = files::AppendNormalized(out, bytes.substr(0, split), pendingCarriageReturn, sawNul, capacity);
        if (fits)
            fits = files::AppendNormalized(out, bytes.substr(split), pendingCarriageReturn, sawNul, capacity);
        if (fits && pendingCarriageReturn) {
            out += "\r\n";
            fits = out.size() <= capacity;
        }
        OSTREL_REQUIRE(fits == (expected.size() <= capacity));
        if (fits)
            OSTREL_REQUIRE(out == expected);
    }
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    s_memory.Open("ostrel-loadfuzz.vib");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t settings = data[0];
    const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);

    const char separator = settings & 1 ? ',' : '.';
    base::SetDecimalSeparator(separator);
    Workbench bench;
    bench.controls.autoScale = settings & 2;
    bench.controls.tolerance = fuzz::ToleranceFromByte(static_cast<std::uint8_t>(settings >> 2));
    const double tolerance = bench.controls.tolerance;
    fuzz::ReferenceBench reference(separator);
    reference.recorder.autoScale = bench.controls.autoScale;
    reference.recorder.tolerance = tolerance;

    const std::string text = Normalized(file);
    CheckNormalizerInPieces(file, (settings >> 5) * file.size() / 7, text);

    // What loading must give, line by line, up to the first bad field.
    std::string series;
    std::size_t seriesLines = 0;
    std::int32_t maxreading = 0;
    std::int32_t minreading = 1024;
    std::optional<std::string> failure;
    const auto lines = fuzz::SplitLines(text);
    for (const auto line : lines) {
        const auto first = fuzz::ReferenceTextToReal(FirstField(line), separator);
        if (!first) {
            failure = "'" + std::string(FirstField(line)) + "' is not a valid floating point value";
            break;
        }
        const double a = *first + tolerance;
        series += fuzz::ReferenceRealToText(a, separator) + "\r\n";
        ++seriesLines;
        const auto second = fuzz::ReferenceTextToReal(SecondField(line), separator);
        if (!second) {
            failure = "'" + std::string(SecondField(line)) + "' is not a valid floating point value";
            break;
        }
        const double b = *second - tolerance;
        series += fuzz::ReferenceRealToText(b, separator) + "\r\n";
        ++seriesLines;
        // The Y reading (second field) raises the maximum, X lowers the minimum.
        maxreading = std::max(maxreading, fuzz::ReferenceReading(b));
        minreading = std::min(minreading, fuzz::ReferenceReading(a));
    }

    s_memory.Set(file);
    bench.state.maxreading = reference.recorder.maxreading = 77;
    bench.state.minreading = reference.recorder.minreading = -77;
    bench.log.Append("a line from before");
    reference.recorder.log = "a line from before\r\n";
    bench.series.Append("1");
    reference.recorder.series = { "1" };
    std::optional<std::string> referenceFailure;
    try {
        reference.recorder.LoadBytes(file);
    } catch (const testing::ReferenceFailure& thrown) {
        referenceFailure = thrown.Message();
    }
    try {
        files::LoadMeasurementFile(bench.context, s_memory.Path());
        OSTREL_REQUIRE(!failure);
        OSTREL_REQUIRE(bench.chart.items == seriesLines + 1);
        OSTREL_REQUIRE(bench.chart.shows == 1);
        OSTREL_REQUIRE(bench.state.plotcount == static_cast<std::int32_t>(seriesLines));
        OSTREL_REQUIRE(bench.chart.xHigh == static_cast<double>(seriesLines) + 1.0);
        OSTREL_REQUIRE(bench.controls.maxText == std::to_string(maxreading));
        OSTREL_REQUIRE(bench.controls.minText == std::to_string(minreading));
        if (bench.controls.autoScale) {
            OSTREL_REQUIRE(bench.chart.yHigh == static_cast<double>(std::int64_t { maxreading } + 50));
            OSTREL_REQUIRE(bench.chart.yLow == static_cast<double>(std::int64_t { minreading } - 50));
        }
    } catch (const base::Failure& thrown) {
        OSTREL_REQUIRE(failure);
        OSTREL_REQUIRE(thrown.Message() == *failure);
        OSTREL_REQUIRE(bench.chart.shows == 0);
    }
    OSTREL_REQUIRE(bench.log.View() == text);
    OSTREL_REQUIRE(bench.log.Count() == lines.size());
    OSTREL_REQUIRE(bench.series.Text() == series);
    OSTREL_REQUIRE(bench.series.Count() == seriesLines);
    OSTREL_REQUIRE(bench.state.maxreading == maxreading);
    OSTREL_REQUIRE(bench.state.minreading == minreading);
    OSTREL_REQUIRE(bench.state.maxreading >= 0);
    OSTREL_REQUIRE(bench.state.minreading <= 1024);

    // The step-by-step loading leaves the same.
    const auto& r = reference.recorder;
    OSTREL_REQUIRE(referenceFailure == failure);
    OSTREL_REQUIRE(r.log == bench.log.View());
    OSTREL_REQUIRE(r.SeriesText() == bench.series.Text());
    OSTREL_REQUIRE(r.maxreading == bench.state.maxreading);
    OSTREL_REQUIRE(r.minreading == bench.state.minreading);
    OSTREL_REQUIRE(r.plotcount == bench.state.plotcount);
    OSTREL_REQUIRE(r.maxText == bench.controls.maxText);
    OSTREL_REQUIRE(r.minText == bench.controls.minText);
    OSTREL_REQUIRE(reference.chart.items == bench.chart.items);
    OSTREL_REQUIRE(reference.chart.points == bench.chart.points);
    OSTREL_REQUIRE(reference.chart.shows == bench.chart.shows);
    OSTREL_REQUIRE(reference.chart.xHigh == bench.chart.xHigh);
    OSTREL_REQUIRE(reference.chart.yHigh == bench.chart.yHigh);
    OSTREL_REQUIRE(reference.chart.yLow == bench.chart.yLow);
    return 0;
}
