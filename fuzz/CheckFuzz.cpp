// Checking a measurement file of arbitrary bytes: every line is split off
// as a plain reference splitter does it, each line that ends without CR LF
// is told, a missing last break is told once, a line the checker takes as
// a reading is one the log line writer gives back, and the problems of a
// kind come in line order, a few told and the rest counted.

#include "FuzzSupport.h"

#include "vibtool/commands/Check.h"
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

std::string Written(Reading const& r)
{
    auto const time = r.timeOfDay;
    return std::to_string(r.x) + "  " + std::to_string(r.y) + "    " + std::to_string(time / 3600) + ": " + std::to_string(time / 60 % 60)
        + ": " + std::to_string(time % 60) + "   " + std::to_string(r.number);
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<const char*>(data), size);
    auto const reference = Split(bytes);
    auto const problems = Checker().CheckBytes(bytes);

    std::uint64_t notCrLf = 0;
    std::uint64_t notReading = 0;
    std::optional<std::int32_t> firstTime;
    std::optional<std::int32_t> lastTime;
    for (auto const& line : reference) {
        if (line.broken && !line.crlf)
            ++notCrLf;
        auto const reading = ParseLogLine(line.text);
        if (!reading) {
            ++notReading;
            continue;
        }
        if (!firstTime)
            firstTime = reading->timeOfDay;
        lastTime = reading->timeOfDay;
        // What is read as a reading is what the recorder writes for it.
        auto const again = ParseLogLine(Written(*reading));
        OSTREL_REQUIRE(again && again->x == reading->x && again->y == reading->y && again->timeOfDay == reading->timeOfDay
            && again->number == reading->number);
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
        if (problem.kind == ProblemKind::NotCrLf) {
            auto const& line = reference[problem.line - 1];
            OSTREL_REQUIRE(line.broken && !line.crlf);
        }
    }
    for (auto const& [kind, count] : told)
        OSTREL_REQUIRE(count <= Checker::kToldPerKind);
    OSTREL_REQUIRE(told[ProblemKind::NotCrLf] + counted[ProblemKind::NotCrLf] == notCrLf);
    OSTREL_REQUIRE(told[ProblemKind::NotAReading] + counted[ProblemKind::NotAReading] == notReading);
    bool const unbroken = !reference.empty() && !reference.back().broken;
    OSTREL_REQUIRE(told[ProblemKind::NoFinalBreak] == (unbroken ? 1u : 0u));
    return 0;
}
