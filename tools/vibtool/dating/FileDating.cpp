/*
 * Finds the day of a file's first reading, although the readings give only a time of day. The
 * moment the file was last written, from its name or its modification time, fixes the day of the
 * last reading, and FirstDayFromReference counts the new days back from there. The scan it needs
 * comes from a full pass or from ReadFileEnds, which reads a piece at each end and lets
 * ScanFromEnds fill it in. The ends can hide midnights, so DatingHolds compares such a scan with
 * that of a full pass.
 */
#include "vibtool/dating/FileDating.h"

#include "core/files/FileNames.h"
#include "core/files/LogLine.h"
#include "vibtool/io/LineReader.h"
#include "vibtool/io/ReadFile.h"

#include <algorithm>

#include <sys/stat.h>

namespace ostrel::vibtool {

std::uint64_t TotalSize(std::vector<InputFile> const& files)
{
    std::uint64_t total = 0;
    for (auto const& file : files)
        total += file.size;
    return total;
}

Moment ReferenceMoment(const std::string& path, std::time_t modified)
{
    if (auto const stamp = files::ParseRecoveredFileName(path))
        return MomentOf(DaysFromCivil(stamp->year, stamp->month, stamp->day), stamp->hour * 3600 + stamp->minute * 60 + stamp->second);
    return LocalMoment(modified);
}

namespace {

// How far a file's last reading may lie after the moment the file was
// written (clocks read a moment apart).
constexpr std::int32_t kClockSlack = 60;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    // Plain division rounds toward zero; this rounds down, so -1 / 86400 gives -1 and a moment
    // before 1970 falls on the right day.
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

}

std::int64_t FirstDayFromReference(Moment reference, FileScan const& scan)
{
    std::int64_t const referenceDay = FloorDiv(reference, kSecondsPerDay);
    if (scan.readings == 0)
        return referenceDay;
    // The last reading lies in the day before reference + kClockSlack,
    // which may be past midnight.
    Moment const latest = reference + kClockSlack;
    std::int64_t const latestDay = FloorDiv(latest, kSecondsPerDay);
    // A file written at 23:59:50 has its limit at 00:00:50 of the next day: a last reading at
    // 00:00:10 lies on that next day, one at 23:59:40 on the day before it.
    std::int64_t const lastDay = scan.lastTime <= latest - latestDay * kSecondsPerDay ? latestDay : latestDay - 1;
    return lastDay - scan.newDays;
}

std::int64_t FirstDayOf(InputFile const& file, FileScan const& scan, std::optional<std::int64_t> firstDay)
{
    // A given date wins, and the file is not looked at.
    if (firstDay)
        return *firstDay;
    struct stat status {};
    std::time_t modified = 0;
    if (::stat(file.path.c_str(), &status) == 0)
        modified = status.st_mtim.tv_sec;
    return FirstDayFromReference(ReferenceMoment(file.path, modified), scan);
}

namespace {

bool IsBreak(char c)
{
    return c == '\r' || c == '\n';
}

// The time of a reading in a line's bytes; lines too long to be read whole
// hold none.
std::optional<std::int32_t> ReadingTime(std::string_view text)
{
    if (text.size() > kLongestLine)
        return std::nullopt;
    auto const reading = ParseLogLine(text);
    if (!reading)
        return std::nullopt;
    return reading->timeOfDay;
}

}

std::optional<std::int32_t> FirstReadingTime(std::string_view head, bool whole)
{
    // A line is a run of bytes between line breaks: empty lines hold no
    // reading, so how the breaks pair up does not matter here.
    std::size_t start = 0;
    while (start < head.size()) {
        if (IsBreak(head[start])) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < head.size() && !IsBreak(head[end]))
            ++end;
        // The line may go on beyond the piece and say something else in full, so its time is not
        // used.
        if (end == head.size() && !whole)
            return std::nullopt;
        if (auto const time = ReadingTime(head.substr(start, end - start)))
            return time;
        start = end;
    }
    return std::nullopt;
}

std::optional<std::int32_t> LastReadingTime(std::string_view tail, bool whole)
{
    std::size_t end = tail.size();
    while (end > 0) {
        if (IsBreak(tail[end - 1])) {
            --end;
            continue;
        }
        // Going backwards, only the lines after the last reading are parsed in vain.
        std::size_t start = end;
        while (start > 0 && !IsBreak(tail[start - 1]))
            --start;
        // A line cut by the start of the bytes may be longer.
        if (start == 0 && !whole)
            return std::nullopt;
        if (auto const time = ReadingTime(tail.substr(start, end - start)))
            return time;
        end = start;
    }
    return std::nullopt;
}

FileScan ScanFromEnds(std::int32_t firstTime, std::int32_t lastTime)
{
    FileScan scan;
    // Stands for "has readings", not for a count: with 0, FirstDayFromReference would ignore the
    // times.
    scan.readings = 1;
    scan.firstTime = firstTime;
    scan.lastTime = lastTime;
    // One midnight at most can show: from 08:00 to 09:00 two days later gives 0.
    scan.newDays = IsNewDay(firstTime, lastTime) ? 1 : 0;
    return scan;
}

EndsFound ReadFileEnds(const std::string& path, FileScan& scan, std::string& error)
{
    auto const opened = OpenToRead(path, Access::Pieces);
    if (!opened) {
        error = Words(opened.GetError());
        return EndsFound::Unreadable;
    }
    int const fd = opened->fd.Get();
    std::uint64_t const size = opened->size;
    // Reads count bytes at offset into a piece.
    auto const read = [&](std::uint64_t offset, std::size_t count, std::string& into) {
        into.resize(count);
        auto const got = ReadAt(fd, offset, into.data(), count);
        if (!got) {
            error = Words(got.GetError());
            return false;
        }
        // A read may bring fewer bytes than asked for; the zero bytes left by the first resize
        // must not be taken for text.
        into.resize(*got);
        return true;
    };
    std::string head;
    std::string tail;
    if (!read(0, static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndBytes)), head))
        return EndsFound::Unreadable;
    // Up to 65536 bytes, head is the whole file and serves for both ends. At 70000 bytes the tail
    // starts at 4464 and overlaps head, which does no harm as each is searched separately.
    bool const whole = size <= kEndBytes;
    if (!whole && !read(size - kEndBytes, kEndBytes, tail))
        return EndsFound::Unreadable;
    auto const first = FirstReadingTime(head, whole);
    auto const last = whole ? LastReadingTime(head, true) : LastReadingTime(tail, false);
    // Here scan and error are left as they were, and the caller can still try a full pass.
    if (!first || !last)
        return EndsFound::NoReading;
    scan = ScanFromEnds(*first, *last);
    return EndsFound::Readings;
}

bool DatingHolds(InputFile const& file, FileScan const& scan)
{
    if (file.dated == Dated::Certainly)
        return true;
    // The number of readings is not compared, as it is just 1 when dated from the ends. A file
    // over two midnights dated with newDays 1 fails against a pass that finds 2.
    return scan.readings > 0 && scan.firstTime == file.scan.firstTime && scan.lastTime == file.scan.lastTime
        && scan.newDays == file.scan.newDays;
}

}
