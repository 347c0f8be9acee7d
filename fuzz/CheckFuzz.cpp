// Checking a measurement file of arbitrary bytes: every line is split off
// as a plain reference splitter does it, each line that ends without CR LF
// is told, a missing last break is told once, the lines the checker takes
// as readings are those a plain reading of the log line format takes, their
// running numbers and times are told where they jump or go back, what the
// log line writer writes for a reading is taken as that reading, and the
// problems of a kind come in line order, a few told and the rest counted.

#include "FuzzSupport.h"
#include "ReferenceLogLine.h"

#include "vibtool/commands/Check.h"
#include "vibtool/dating/FileDating.h"
#include "vibtool/io/LineReader.h"

#include <map>
#include <optional>

using namespace ostrel;
using namespace ostrel::vibtool;

namespace {

struct ReferenceLine {
    std::string text;
    bool crlf { false };
    bool broken { false };
};

// Breaks are CR LF, a lone CR or a lone LF.
std::vector<ReferenceLine> Split(std::string_view bytes)
{
    std::vector<ReferenceLine> lines;
    std::string current;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char const c = bytes[i];
        if (c != '\r' && c != '\n') {
            current.push_back(c);
            continue;
        }
        bool const crlf = c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n';
        if (crlf)
            ++i;
        lines.push_back({ std::move(current), crlf, true });
        current.clear();
    }
    if (!current.empty())
        lines.push_back({ std::move(current), false, false });
    return lines;
}

using LineReading = fuzz::ReferenceLogReading;

std::optional<LineReading> ReadLogLine(std::string_view line)
{
    return fuzz::ReferenceLogLine::Read(line);
}

std::string Written(LineReading const& r)
{
    return std::to_string(r.x) + "  " + std::to_string(r.y) + "    " + std::to_string(r.seconds / 3600) + ": "
        + std::to_string(r.seconds / 60 % 60) + ": " + std::to_string(r.seconds % 60) + "   " + std::to_string(r.number);
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<const char*>(data), size);
    auto const reference = Split(bytes);
    auto const problems = Checker().CheckBytes(bytes);

    std::uint64_t notCrLf = 0;
    std::uint64_t notReading = 0;
    std::uint64_t numberGaps = 0;
    std::uint64_t numberRepeats = 0;
    std::uint64_t timesBack = 0;
    std::optional<LineReading> previous;
    std::optional<std::int32_t> firstTime;
    std::optional<std::int32_t> lastTime;
    for (auto const& line : reference) {
        if (line.broken && !line.crlf)
            ++notCrLf;
        auto const reading = ReadLogLine(line.text);
        if (!reading) {
            ++notReading;
            continue;
        }
        if (!firstTime)
            firstTime = reading->seconds;
        lastTime = reading->seconds;
        if (previous) {
            numberGaps += reading->number > previous->number + 1;
            numberRepeats += reading->number <= previous->number;
            // Back by an hour or less is the clock set back; more is the
            // next day.
            timesBack += reading->seconds < previous->seconds && previous->seconds - reading->seconds <= 3600;
        }
        previous = reading;
        // What the writer gives for a reading is read as that reading.
        OSTREL_REQUIRE(Checker().CheckBytes(Written(*reading) + "\r\n").empty());
        OSTREL_REQUIRE(FirstReadingTime(Written(*reading), true) == reading->seconds);
    }

    // Export dates a file from the first and last readings found at its
    // ends: in a whole file, those of its first and last reading lines.
    OSTREL_REQUIRE(FirstReadingTime(bytes, true) == firstTime);
    OSTREL_REQUIRE(LastReadingTime(bytes, true) == lastTime);

    std::map<ProblemKind, std::uint64_t> told;
    std::map<ProblemKind, std::uint64_t> counted;
    std::map<ProblemKind, std::uint64_t> lastLine;
    for (auto const& problem : problems) {
        OSTREL_REQUIRE(problem.kind != ProblemKind::Unreadable);
        if (problem.line == 0) {
            // "N more like line M"
            counted[problem.kind] += std::stoull(problem.message);
            continue;
        }
        OSTREL_REQUIRE(problem.line <= reference.size());
        OSTREL_REQUIRE(problem.line > lastLine[problem.kind]);
        lastLine[problem.kind] = problem.line;
        ++told[problem.kind];
        auto const& line = reference[problem.line - 1];
        if (problem.kind == ProblemKind::NotCrLf)
            OSTREL_REQUIRE(line.broken && !line.crlf);
        if (problem.kind == ProblemKind::NotAReading)
            OSTREL_REQUIRE(!ReadLogLine(line.text));
    }
    for (auto const& [kind, count] : told)
        OSTREL_REQUIRE(count <= Checker::kToldPerKind);
    OSTREL_REQUIRE(told[ProblemKind::NotCrLf] + counted[ProblemKind::NotCrLf] == notCrLf);
    OSTREL_REQUIRE(told[ProblemKind::NotAReading] + counted[ProblemKind::NotAReading] == notReading);
    OSTREL_REQUIRE(told[ProblemKind::NumberGap] + counted[ProblemKind::NumberGap] == numberGaps);
    OSTREL_REQUIRE(told[ProblemKind::NumberRepeat] + counted[ProblemKind::NumberRepeat] == numberRepeats);
    OSTREL_REQUIRE(told[ProblemKind::TimeBack] + counted[ProblemKind::TimeBack] == timesBack);
    bool const unbroken = !reference.empty() && !reference.back().broken;
    OSTREL_REQUIRE(told[ProblemKind::NoFinalBreak] == (unbroken ? 1u : 0u));
    return 0;
}
