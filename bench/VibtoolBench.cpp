// ostrel-vibtool over a day of hourly files at the line's full rate: 24
// files of 4,608,000 readings each (about 3.5 GB), written by the program's
// own save path into a temporary folder that is removed afterwards. Runs
// the real program for summary, trend and export and prints the time and
// the peak memory of each, with cat of the same files beside export. The
// CPU time tells what the figures would be without other work on the machine.
// Then, when it may drop the page cache (as root), it runs cat and export
// again with the files read from the disk, each after the cache is dropped,
// and prints how much longer export takes than cat.
//
//   vibtool_bench [--files N] [--rate PACKETS_PER_SECOND] [--folder DIR] [--keep] [--tool PATH]
//
// --tool runs another build of ostrel-vibtool, to compare with it.

#include "core/files/MeasurementFile.h"
#include "core/files/LogLine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Run {
    double seconds { 0.0 };
    double peakMegabytes { 0.0 };
    // User and system time of all its threads.
    double cpuSeconds { 0.0 };
    int status { -1 };
};

// Runs a program with its output to a file (or /dev/null) and measures it.
Run Measure(std::vector<std::string> arguments, std::string const& output)
{
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto const start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Run run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The peak resident memory of the program's own image (VmHWM), read
    // while it runs: the rusage figure of a spawned child also counts the
    // parent's memory from before the exec.
    int status = 0;
    std::string const statusFile = "/proc/" + std::to_string(pid) + "/status";
    double peakKilobytes = 0.0;
    struct rusage usage {};
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (FILE* file = std::fopen(statusFile.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, file))
                if (std::strncmp(line, "VmHWM:", 6) == 0)
                    peakKilobytes = std::max(peakKilobytes, std::atof(line + 6));
            std::fclose(file);
        }
        ::usleep(10000);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMegabytes = peakKilobytes / 1024.0;
    run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void SetModified(std::string const& path, int year, int month, int day, int hour)
{
    std::tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_isdst = -1;
    std::time_t const time = std::mktime(&local);
    struct timespec const times[2] = { { time, 0 }, { time, 0 } };
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

double Gigabytes(std::uint64_t bytes)
{
    return static_cast<double>(bytes) / 1e9;
}

enum class Memory {
    OfTheProgram,
    // The program runs under a shell: its memory is not the shell's.
    NotKnown,
};

void Report(char const* what, Run const& run, std::uint64_t inputBytes, Memory memory = Memory::OfTheProgram)
{
    std::printf("%-40s %6.2f s  %5.0f MB/s  CPU %6.2f s  ", what, run.seconds, inputBytes / 1e6 / run.seconds, run.cpuSeconds);
    if (memory == Memory::OfTheProgram)
        std::printf("peak memory %6.1f MB  exit %d\n", run.peakMegabytes, run.status);
    else
        std::printf("                        exit %d\n", run.status);
}

// Writes what is in the page cache to the disk and drops the cache, so the
// next run reads its files from the disk; false when that is not allowed.
bool DropPageCache()
{
    ::sync();
    int const fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool const dropped = ::write(fd, "3\n", 2) == 2;
    ::close(fd);
    return dropped;
}

}

int main(int argc, char** argv)
{
    int files = 24;
    int rate = 1280;
    bool keep = false;
    std::string folder;
    std::string tool = VIBTOOL_PATH;
    for (int i = 1; i < argc; ++i) {
        std::string const argument = argv[i];
        if (argument == "--files" && i + 1 < argc)
            files = std::atoi(argv[++i]);
        else if (argument == "--rate" && i + 1 < argc)
            rate = std::atoi(argv[++i]);
        else if (argument == "--folder" && i + 1 < argc)
            folder = argv[++i];
        else if (argument == "--keep")
            keep = true;
        else if (argument == "--tool" && i + 1 < argc)
            tool = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--files N] [--rate N] [--folder DIR] [--keep] [--tool PATH]\n", argv[0]);
            return 2;
        }
    }
    bool const ownFolder = folder.empty();
    if (ownFolder) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vibtool-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        folder = pattern;
    }
    std::filesystem::create_directories(folder);

    // An hour of readings per file, around 500 with noise and now and then
    // a peak, written as the hourly save writes it: hour h's file is
    // V_<h+1>_0.vib, saved on the hour, the last one after midnight.
    std::printf("writing %d hourly files at %d readings a second into %s\n", files, rate, folder.c_str());
    auto const writeStart = std::chrono::steady_clock::now();
    std::mt19937 random(1);
    std::uniform_int_distribution<int> noise(-40, 40);
    std::uniform_int_distribution<int> peak(0, 99999);
    std::uint64_t totalBytes = 0;
    std::uint64_t readings = 0;
    std::vector<std::string> paths;
    for (int h = 0; h < files; ++h) {
        std::string log;
        log.reserve(static_cast<std::size_t>(rate) * 3600 * 32);
        std::int32_t number = 0;
        for (int second = 0; second < 3600; ++second) {
            ostrel::base::TimeOfDayValue const time { h % 24, second / 60, second % 60, 0 };
            for (int k = 0; k < rate; ++k) {
                int const x = 480 + noise(random);
                int y = 520 + noise(random);
                if (peak(random) == 0)
                    y = 900 + noise(random);
                log += ostrel::files::LogLine(x, y, time, ++number);
                log += "\r\n";
            }
        }
        readings += static_cast<std::uint64_t>(number);
        std::string const path = folder + "/V_" + std::to_string((h + 1) % 24) + "_0.vib";
        ostrel::files::WriteFileReplacing(path, log);
        SetModified(path, 2026, 12, 12 + (h + 1) / 24, (h + 1) % 24);
        totalBytes += log.size();
        paths.push_back(path);
    }
    std::printf("wrote %llu readings, %.2f GB, in %.1f s\n\n", static_cast<unsigned long long>(readings), Gigabytes(totalBytes),
        std::chrono::duration<double>(std::chrono::steady_clock::now() - writeStart).count());

    std::printf("running %s\n", tool.c_str());
    std::string const output = folder + "/out";
    Report("summary (per hour, --limit 850)", Measure({ tool, "summary", "--quiet", "--limit", "850", folder }, output), totalBytes);
    Report("summary (per minute, table)", Measure({ tool, "summary", "--quiet", "--per", "minute", "--format", "table", folder }, "/dev/null"),
        totalBytes);
    Report("trend to PNG (1600x600, a limit line)",
        Measure({ tool, "trend", "--quiet", "--limit", "850", "-o", folder + "/trend.png", folder }, "/dev/null"), totalBytes);
    Report("check", Measure({ tool, "check", "--quiet", folder }, "/dev/null"), totalBytes);
    Report("export to /dev/null", Measure({ tool, "export", "--quiet", folder }, "/dev/null"), totalBytes);
    Run const exported = Measure({ tool, "export", "--quiet", folder }, output);
    struct stat status {};
    ::stat(output.c_str(), &status);
    Report("export to a file on the same disk", exported, totalBytes);
    std::printf("%-40s %6.2f GB written\n", "", Gigabytes(static_cast<std::uint64_t>(status.st_size)));
    ::unlink(output.c_str());
    std::vector<std::string> cat { "/bin/cat" };
    cat.insert(cat.end(), paths.begin(), paths.end());
    Report("cat of the same files to /dev/null", Measure(cat, "/dev/null"), totalBytes);
    Report("cat of the same files to a file", Measure(cat, output), totalBytes);
    ::unlink(output.c_str());
    // Into a pipe export cannot take back rows, so it dates every file by
    // a pass over it before writing.
    Report("export into a pipe (| cat)", Measure({ "/bin/sh", "-c", "\"$0\" export --quiet \"$1\" | cat", tool, folder }, "/dev/null"),
        totalBytes, Memory::NotKnown);

    // Read from the disk: each run after the page cache is dropped.
    std::printf("\nfiles read from the disk (page cache dropped before each run)\n");
    if (!DropPageCache()) {
        std::printf("cannot drop the page cache (%s; it needs root): the runs above, from the page cache, are all there is\n",
            std::strerror(errno));
    } else {
        for (int round = 1; round <= 2; ++round) {
            DropPageCache();
            Run const catCold = Measure(cat, "/dev/null");
            Report("cat of the files to /dev/null, cold", catCold, totalBytes);
            DropPageCache();
            Run const exportCold = Measure({ tool, "export", "--quiet", folder }, "/dev/null");
            Report("export to /dev/null, cold", exportCold, totalBytes);
            std::printf("%-40s %6.2f times as long as cat (round %d)\n", "", exportCold.seconds / catCold.seconds, round);
        }
        DropPageCache();
        Run const catCold = Measure(cat, output);
        ::unlink(output.c_str());
        Report("cat of the files to a file, cold", catCold, totalBytes);
        DropPageCache();
        Run const exportCold = Measure({ tool, "export", "--quiet", folder }, output);
        ::unlink(output.c_str());
        Report("export to a file, cold", exportCold, totalBytes);
        std::printf("%-40s %6.2f times as long as cat\n", "", exportCold.seconds / catCold.seconds);
    }

    if (ownFolder && !keep)
        std::filesystem::remove_all(folder);
    else
        std::printf("\nfiles kept in %s\n", folder.c_str());
    return 0;
}
