/*
 * Takes the program's memory and CPU figures from the kernel, prints a figure beside its target
 * and lets the event loop run for a set time. The CPU figures are running totals, so a caller
 * takes one before and one after the work and subtracts.
 */
#include "pipeline/Common.h"

#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace ostrel::bench::pipeline {

long ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

double CpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::map<std::string, double> ThreadsCpuMs()
{
    std::map<std::string, double> threads;
    // Ticks come at the system's rate: at 100 a second, each is worth 10 ms.
    const double msPerTick = 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        // A thread may end between the listing and the read; it is then left out.
        if (!std::getline(stat, line))
            continue;
        // "tid (name) state ppid ...": utime and stime are the 12th and 13th
        // fields after the name.
        const auto open = line.find('(');
        // The last parenthesis, as a thread's name may hold one itself.
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 1; i <= 13 && rest >> field; ++i)
            if (i >= 12)
                ticks += std::stod(field);
        // The thread's number in the key keeps threads of the same name apart.
        threads[line.substr(open + 1, close - open - 1) + " " + task.path().filename().string()] = ticks * msPerTick;
    }
    return threads;
}

double ThreadCpuMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return 1e3 * static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e6;
}

void Report(const char* what, double value, const char* unit, const char* target)
{
    std::printf("  %-58s %12.3f %-6s target %s\n", what, value, unit, target);
}

void Wait(double seconds)
{
    QEventLoop loop;
    // A wait of 0.2 s sets 200 ms; events are handled until the timer fires.
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

}
