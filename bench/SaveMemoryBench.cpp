// Measures the program's peak resident memory over several hours at the
// line's full rate: the real window with its journal (Qt's offscreen
// platform), every packet framed and handled with automatic redraw on, an
// hourly save at minute 0 of each hour, and at the end "Gem data" of a full
// hour. The clock runs with the packets: 1280 a second.
//
//   save_memory_bench [--hours N]     (3 by default)

#include "BenchPackets.h"
#include "ui/app/MainWindow.h"
#include "core/measurement/Journal.h"
#include "support/FakeWindowDialogs.h"
#include "support/TempDir.h"

#include <QApplication>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace ostrel;
using bench::AppendPackets;

namespace {

constexpr std::size_t kPacketsPerSecond = 1280;
constexpr std::size_t kPacketsPerHour = kPacketsPerSecond * 3600;
// 1017 bytes: what the driver hands over at once.
constexpr std::size_t kChunkPackets = 113;

// A figure of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

double Megabytes(long kilobytes)
{
    return static_cast<double>(kilobytes) / 1024.0;
}

// The time of day of packet n, the first at hh:00:00.000 of startHour.
class PacketClock final : public base::Clock {
public:
    explicit PacketClock(int startHour)
        : m_startHour(startHour)
    {
    }
    base::TimeOfDayValue Now() override
    {
        const std::size_t ms = m_packet++ * 1000 / kPacketsPerSecond;
        const std::size_t seconds = ms / 1000;
        return { static_cast<int>((static_cast<std::size_t>(m_startHour) + seconds / 3600) % 24),
            static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60), static_cast<int>(ms % 1000) };
    }

private:
    int m_startHour { 0 };
    std::size_t m_packet { 0 };
};

void Report(const char* what, double value, const char* unit, const char* target = "")
{
    std::printf("  %-56s %10.1f %-3s %s\n", what, value, unit, target);
}

}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    int hours = 3;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--hours"))
            hours = std::max(1, std::atoi(argv[++i]));

    std::printf("Ostrel Vibrations save memory benchmark: %d hours at the line rate (%zu packets an hour),\n"
                "an hourly save each hour, then \"Gem data\" of a full hour\n",
        hours, kPacketsPerHour);

    testing::TempDir folder;
    testing::WorkingDirectory inFolder(folder.Path());
    testing::FakeWindowDialogs dialogs;
    PacketClock clock(13);
    auto form = std::make_unique<app::TForm1>(&dialogs, &clock, app::Journaling::InWorkingDirectory);
    form->show();
    QCoreApplication::processEvents();
    const long start = StatusKilobytes("VmRSS");

    // From 13:00:00 for the given hours: the first packet saves at once (the
    // program starts armed), then the first packet of each hour's minute 0
    // saves the full hour before it, itself included. The last hour, but its
    // first packet, stays in the log.
    const std::size_t total = static_cast<std::size_t>(hours) * kPacketsPerHour;
    std::string chunk;
    long beforeSaveHigh = 0;
    int hourlyFiles = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (std::size_t handled = 0; handled < total;) {
        const std::size_t n = std::min(kChunkPackets, total - handled);
        chunk.clear();
        AppendPackets(chunk, handled, n);
        const std::size_t hourOfNext = (handled + n - 1) / kPacketsPerHour;
        if (hourOfNext != handled / kPacketsPerHour)
            beforeSaveHigh = std::max(beforeSaveHigh, StatusKilobytes("VmRSS"));
        form->HandleReceivedChunk(chunk);
        QCoreApplication::processEvents();
        handled += n;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        hourlyFiles += entry.path().filename().string().starts_with("V_") ? 1 : 0;
    const long afterHours = StatusKilobytes("VmRSS");
    const long peakHours = StatusKilobytes("VmHWM");

    dialogs.saveName = (folder.Path() / "fuld_time").string();
    form->savedatabuttonClick();
    const long peakAll = StatusKilobytes("VmHWM");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    std::error_code error;
    const auto savedBytes = std::filesystem::file_size(folder.Path() / "fuld_time.vib", error);
    std::printf("results (%.0f s):\n", seconds);
    Report("resident memory, the window before any packet", Megabytes(start), "MB");
    Report("resident memory just before an hourly save (highest)", Megabytes(beforeSaveHigh), "MB");
    Report("resident memory after the hours", Megabytes(afterHours), "MB");
    Report("peak resident memory over the hours, saves included", Megabytes(peakHours), "MB", "<= 320 MB");
    Report("peak resident memory with \"Gem data\" of a full hour", Megabytes(peakAll), "MB", "<= 320 MB");
    Report("hourly files written", hourlyFiles, "");
    Report("lines in the log at the end", static_cast<double>(form->Log().Count()), "");
    Report("bytes saved by \"Gem data\"", static_cast<double>(savedBytes) / 1e6, "MB");
    if (!dialogs.errors.empty())
        std::printf("  failure shown: %s\n", dialogs.errors.back().c_str());
    const bool whole = dialogs.errors.empty() && form->Log().Count() == kPacketsPerHour - 1 && hourlyFiles == hours;
    form.reset();
    return whole ? 0 : 1;
}
