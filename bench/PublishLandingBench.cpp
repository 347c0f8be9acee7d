// What following the journal through an hourly save costs publish when the
// user typed lines into the log: the journal's content found again in an
// hour's hourly file (1,280 readings a second, 4,608,000 readings) and the
// place after the last reading taken found in it, as JournalSource::Seek
// does it after a restart, a rewind or the save itself. Three files: no
// typed line (the line at the journal's offset is the reading), a heading
// typed at the top (the file known with the typed line left out, and every
// line read up to the reading), and a remark typed just before the last
// reading. The last reading taken is the hour's last but one.
//
// It prints the time of each (the best of three, the file in the page
// cache) and asserts only that each lands where it should.
//
//   publish_landing_bench [--readings N]

#include "vibtool/commands/PublishCursor.h"
#include "vibtool/commands/PublishSource.h"

#include "core/files/LogLine.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace ostrel;
using namespace ostrel::vibtool;

namespace {

// 2026-12-14.
constexpr std::int64_t kDay = 20'801;

std::string LineOf(long i)
{
    int const seconds = 14 * 3600 + static_cast<int>(i / 1280);
    return files::LogLine(static_cast<std::int32_t>(100 + i % 200), static_cast<std::int32_t>(300 + i % 150),
               { seconds / 3600, seconds / 60 % 60, seconds % 60 }, static_cast<std::int32_t>(i + 1))
        + "\r\n";
}

}

int main(int argc, char** argv)
{
    long readings = 4'608'000;
    for (int i = 1; i < argc; ++i) {
        std::string const argument = argv[i];
        if (argument == "--readings" && i + 1 < argc && std::atol(argv[i + 1]) > 10) {
            readings = std::atol(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--readings N]\n", argv[0]);
            return 2;
        }
    }
    char pattern[] = "/tmp/ostrel-landing-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string const folder = pattern;
    int result = 0;
    // The journal's bytes up to the last reading taken, and its prefix.
    long const taken = readings - 1;
    std::uint64_t offset = 0;
    std::string head;
    for (long i = 0; i < taken; ++i) {
        std::string const line = LineOf(i);
        if (head.size() < kPrefixBytes)
            head += line.substr(0, kPrefixBytes - head.size());
        offset += line.size();
    }
    auto const last = files::ParseLogLine(LineOf(taken - 1).substr(0, LineOf(taken - 1).size() - 2));
    StreamPosition position;
    position.prefix = PrefixOf(head);
    position.offset = offset;
    position.stamp = { true, MomentOf(kDay, last->timeOfDay), 0 };
    position.taken = TakenReadings { static_cast<std::uint64_t>(taken), last->number, last->timeOfDay, last->x, last->y };

    struct Case {
        char const* name;
        // The typed line, and before which reading it stands.
        std::string typed;
        long before;
    };
    for (Case const& c : { Case { "no typed line", "", 0 }, Case { "a heading typed at the top", "Hal 2, motor 3: opstart", 0 },
             Case { "a remark typed before the last reading", "motor startet 14:59", taken - 1 } }) {
        std::filesystem::remove_all(folder + "/V_15_0.vib");
        {
            std::ofstream file(folder + "/V_15_0.vib", std::ios::binary);
            std::string block;
            for (long i = 0; i < readings; ++i) {
                if (!c.typed.empty() && i == c.before)
                    block += c.typed + "\r\n";
                block += LineOf(i);
                if (block.size() > (1 << 20)) {
                    file << block;
                    block.clear();
                }
            }
            file << block;
        }
        auto const size = std::filesystem::file_size(folder + "/V_15_0.vib");
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            JournalSource source(folder, "ostrel-vibrations.journal", [] { return MomentOf(kDay, 15 * 3600 + 60); });
            auto const start = std::chrono::steady_clock::now();
            auto const note = source.Seek(position);
            double const ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            best = std::min(best, ms);
            StreamReading next;
            if (note || source.Take(next) != ReadingSource::Took::Reading || next.reading.number != readings) {
                std::printf("%s: did not land after reading %ld%s%s\n", c.name, taken, note ? ": " : "", note ? note->c_str() : "");
                result = 1;
                break;
            }
        }
        std::printf("%-42s %8.1f MB hourly file: found again after reading %ld in %7.1f ms\n", c.name, size / 1e6, taken, best);
    }
    std::filesystem::remove_all(folder);
    return result;
}
