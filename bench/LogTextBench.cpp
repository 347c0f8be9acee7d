// The measurement log's store at an hour of readings: 4.6 million lines of
// about 25 bytes (1280 readings a second). Prints time per append, per line
// read, per one-character edit at the start, middle and end, and the bytes
// the store takes per line.
#include "core/model/LogText.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using ostrel::model::LogText;

namespace {

constexpr std::size_t kHourOfLines = 4'600'000;

// Readings as the instrument sends them, 23 bytes each before CR LF.
std::vector<std::string> const& Readings()
{
    static const std::vector<std::string> readings = [] {
        std::vector<std::string> lines;
        char line[32];
        for (int i = 0; i < 1000; ++i) {
            std::snprintf(line, sizeof line, "%2d  %3d    %2d:%2d:%2d   %d", i % 90 + 10, (i * 37) % 900 + 100,
                i % 24, i % 60, (i * 7) % 60, i % 10);
            lines.emplace_back(line);
        }
        return lines;
    }();
    return readings;
}

std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

LogText& HourLog()
{
    static LogText* log = [] {
        auto* text = new LogText;
        auto const& readings = Readings();
        for (std::size_t i = 0; i < kHourOfLines; ++i)
            text->Append(readings[i % readings.size()]);
        return text;
    }();
    return *log;
}

// Appends an hour of readings to a new log, timing each append; reports
// what the store takes per line, by its own account and by the heap's.
void AppendAnHour(benchmark::State& state)
{
    auto const& readings = Readings();
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t heapBefore = HeapInUse();
        {
            LogText log;
            state.ResumeTiming();
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < kHourOfLines; ++i)
                log.Append(readings[i % readings.size()]);
            const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
            state.PauseTiming();
            state.counters["ns_per_append"] = spent.count() / static_cast<double>(kHourOfLines);
            const double lines = static_cast<double>(log.Count());
            state.counters["lines"] = lines;
            state.counters["text_bytes_per_line"] = static_cast<double>(log.Size()) / lines;
            state.counters["store_bytes_per_line"] = static_cast<double>(log.MemoryBytes()) / lines;
            state.counters["heap_bytes_per_line"] = static_cast<double>(HeapInUse() - heapBefore) / lines;
            state.counters["store_MiB"] = static_cast<double>(log.MemoryBytes()) / (1024.0 * 1024.0);
        }
        state.ResumeTiming();
    }
}
BENCHMARK(AppendAnHour)->Unit(benchmark::kMillisecond)->Iterations(3);

void ReadRandomLine(benchmark::State& state)
{
    LogText const& log = HourLog();
    std::mt19937_64 random(1);
    std::uniform_int_distribution<std::size_t> pick(0, log.Count() - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(log.Line(pick(random)));
}
BENCHMARK(ReadRandomLine);

// Lines in sight one after another, as a view paints them.
void ReadFiftyConsecutiveLines(benchmark::State& state)
{
    LogText const& log = HourLog();
    std::mt19937_64 random(2);
    std::uniform_int_distribution<std::size_t> pick(0, log.Count() - 51);
    for (auto _ : state) {
        const std::size_t first = pick(random);
        for (std::size_t i = first; i < first + 50; ++i)
            benchmark::DoNotOptimize(log.Line(i));
    }
}
BENCHMARK(ReadFiftyConsecutiveLines)->Unit(benchmark::kMicrosecond);

void FindLineOfOffset(benchmark::State& state)
{
    LogText const& log = HourLog();
    std::mt19937_64 random(3);
    std::uniform_int_distribution<std::size_t> pick(0, log.Size());
    for (auto _ : state)
        benchmark::DoNotOptimize(log.LineOf(pick(random)));
}
BENCHMARK(FindLineOfOffset);

// One typed character and its Backspace at 0 = start, 1 = middle, 2 = end,
// followed by the line lookups a view makes after a keystroke.
void TypeAndEraseOneCharacter(benchmark::State& state)
{
    LogText& log = HourLog();
    const std::size_t line = state.range(0) == 0 ? 0 : state.range(0) == 1 ? log.Count() / 2 : log.Count() - 1;
    const std::size_t offset = log.LineStart(line) + 3;
    std::size_t steps = 0;
    for (auto _ : state) {
        log.Insert(offset, "x");
        benchmark::DoNotOptimize(log.LineOf(offset + 1));
        log.Erase(offset, 1);
        benchmark::DoNotOptimize(log.Line(line));
        if (++steps % 10000 == 0)
            log.ClearHistory();
    }
    log.ClearHistory();
    state.SetLabel(state.range(0) == 0 ? "start" : state.range(0) == 1 ? "middle" : "end");
}
BENCHMARK(TypeAndEraseOneCharacter)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Handing the whole log to a writer as saving does, chunk by chunk, against
// making one copy of it.
void VisitChunksForSaving(benchmark::State& state)
{
    LogText const& log = HourLog();
    for (auto _ : state) {
        std::size_t chunks = 0;
        log.ForEachChunk([&](std::string_view chunk) {
            benchmark::DoNotOptimize(chunk.data());
            ++chunks;
        });
        benchmark::DoNotOptimize(chunks);
    }
}
BENCHMARK(VisitChunksForSaving)->Unit(benchmark::kMicrosecond);

void CopyWholeText(benchmark::State& state)
{
    LogText const& log = HourLog();
    for (auto _ : state)
        benchmark::DoNotOptimize(log.Text());
}
BENCHMARK(CopyWholeText)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
