/*
 * Gives each reading of a file its moment and passes it to a walker, gathering a FileScan on the
 * way. WalkFile starts from a given day and counts on at each midnight it sees in the times of
 * day. WalkReadings runs it over several files in turn, and ScanFile runs it with a walker that
 * ignores the readings.
 */
#include "vibtool/dating/Walk.h"

#include <algorithm>

namespace ostrel::vibtool {

namespace {

constexpr std::uint64_t kProgressLines = 1u << 16;

}

namespace {

// Gathers what a scan tells while the readings go by.
class Scanner {
public:
    // The first reading sets both ends of the ranges, so that no starting value of FileScan counts
    // as a measurement. WalkFile must compare lastTime before calling this, which overwrites it.
    void Add(Reading const& reading)
    {
        if (m_scan.readings == 0) {
            m_scan.firstTime = reading.timeOfDay;
            m_scan.lowestX = m_scan.highestX = reading.x;
            m_scan.lowestY = m_scan.highestY = reading.y;
        }
        m_scan.lastTime = reading.timeOfDay;
        m_scan.lowestX = std::min(m_scan.lowestX, reading.x);
        m_scan.highestX = std::max(m_scan.highestX, reading.x);
        m_scan.lowestY = std::min(m_scan.lowestY, reading.y);
        m_scan.highestY = std::max(m_scan.highestY, reading.y);
        ++m_scan.readings;
    }
    FileScan& Scan() { return m_scan; }

private:
    FileScan m_scan;
};

class NoWalker final : public ReadingWalker {
public:
    void OnReading(ReadingAt const&) override { }
};

}

std::optional<FileScan> WalkFile(InputFile const& file, std::int64_t firstDay, ReadingWalker& walker, std::string& error,
    Progress const& progress)
{
    LineReader reader(file.path);
    Scanner scanner;
    Line line;
    std::int64_t day = firstDay;
    std::uint64_t untilProgress = kProgressLines;
    std::uint64_t lines = 0;
    Reading reading;
    LineReader::Got got = LineReader::Got::Nothing;
    while ((got = reader.NextParsed(line, reading)) != LineReader::Got::Nothing) {
        ++lines;
        if (--untilProgress == 0) {
            untilProgress = kProgressLines;
            if (progress)
                progress(reader.BytesRead(), 0);
        }
        // A bad line leaves lastTime and day alone: the next reading is compared with the last
        // good one.
        if (got != LineReader::Got::Reading) {
            walker.OnBadLine(file, line);
            continue;
        }
        // From 86390 to 5 is a step back of 86385, a new day; from 7200 to 3600 is exactly 3600
        // and stays in the same day.
        if (scanner.Scan().readings > 0 && IsNewDay(scanner.Scan().lastTime, reading.timeOfDay)) {
            ++day;
            ++scanner.Scan().newDays;
        }
        scanner.Add(reading);
        walker.OnReading({ reading, MomentOf(day, reading.timeOfDay) });
    }
    scanner.Scan().lines = lines;
    scanner.Scan().bytes = reader.BytesRead();
    // Readings handed out before the error stay with the walker; only the scan is withheld.
    if (reader.Error()) {
        error = *reader.Error();
        return std::nullopt;
    }
    return scanner.Scan();
}

std::optional<FileScan> ScanFile(const std::string& path, std::string& error, Progress const& progress)
{
    InputFile file;
    file.path = path;
    NoWalker none;
    // Day 0 will do: it only shifts the moments, which NoWalker ignores, and newDays comes out the
    // same.
    return WalkFile(file, 0, none, error, progress);
}

bool WalkReadings(std::vector<InputFile> const& files, ReadingWalker& walker, std::vector<InputError>& errors, Progress const& progress)
{
    std::uint64_t const total = TotalSize(files);
    std::uint64_t done = 0;
    bool allRead = true;
    for (auto const& file : files) {
        walker.OnFileStart(file);
        std::string error;
        auto const base = done;
        auto const scan = WalkFile(file, file.firstDay, walker, error, [&](std::uint64_t bytes, std::uint64_t) {
            if (progress)
                progress(base + bytes, total);
        });
        // The recorded size counts even when reading failed, so that the next file's progress
        // starts at its place in the total. The walk goes on after a failed file.
        done += file.size;
        if (!scan) {
            errors.push_back({ file.path, error });
            allRead = false;
        }
    }
    if (progress)
        progress(total, total);
    return allRead;
}

}
