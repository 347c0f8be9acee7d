#pragma once

#include "BenchPackets.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace ostrel::bench::pipeline {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The program's resident memory, in kilobytes; -1 when unknown.
long ResidentKilobytes();
// CPU time of the whole program so far.
double CpuSeconds();
// CPU time of the calling thread so far.
double ThreadCpuMs();
// CPU time so far of each of the program's threads, in ms, by the thread's
// name and number ("WaylandEventThr 1234").
std::map<std::string, double> ThreadsCpuMs();

// Packets as the instrument sends them: "X123Y456,", realistic readings.
inline std::string Packets(std::size_t first, std::size_t count)
{
    std::string bytes;
    bytes.reserve(count * 9);
    AppendPackets(bytes, first, count);
    return bytes;
}

// One figure beside its target.
void Report(const char* what, double value, const char* unit, const char* target);

// Runs the event loop for a while.
void Wait(double seconds);

}
