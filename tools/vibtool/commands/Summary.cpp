/*
 * Condenses readings into one row per minute, hour or day and writes the rows as an aligned table
 * or as CSV. The files are walked in parallel, each into a Summary of its own that counts time
 * from day 0. Once a file is read its first day can be told, and its rows are shifted by that many
 * days and merged into the whole. The parts keep their rows and bad lines apart while they are
 * filled; the merge runs afterwards, in the order of the files.
 */
#include "vibtool/commands/Summary.h"

#include "vibtool/commands/Export.h"
#include "vibtool/commands/Outcome.h"
#include "vibtool/io/TerminalProgress.h"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace ostrel::vibtool {

namespace {

std::int64_t PeriodLength(Period period)
{
    switch (period) {
    case Period::Minute:
        return 60;
    case Period::Hour:
        return 3600;
    case Period::Day:
        return kSecondsPerDay;
    }
    return 3600;
}

}

Summary::Summary(Period period, std::optional<double> limit, BadLineReport& bad)
    : m_length(PeriodLength(period))
    , m_limit(limit)
    , m_bad(bad)
{
}

void Summary::OnReading(ReadingAt const& at)
{
    Moment const start = PeriodStart(at.moment, m_length);
    // Consecutive readings mostly share a period, so the map is searched only when the period
    // changes. The pointer outlives later insertions because a std::map does not move its nodes.
    if (!m_current || m_current->start != start) {
        auto [it, added] = m_rows.try_emplace(start);
        m_current = &it->second;
        if (added) {
            m_current->start = start;
            // The extremes start from the first reading, not from the row's zeros: Y values of -5
            // and -3 must give a highest of -3, not 0.
            m_current->highestY = at.reading.y;
            m_current->lowestX = at.reading.x;
        }
    }
    SummaryRow& row = *m_current;
    ++row.count;
    row.highestY = std::max(row.highestY, at.reading.y);
    row.lowestX = std::min(row.lowestX, at.reading.x);
    row.sumX += at.reading.x;
    row.sumY += at.reading.y;
    // A second counts once however many of its readings lie above the limit: moments 100, 100 and
    // 101 give 2. Only the latest such second is remembered, so this relies on equal moments
    // following one another. A reading equal to the limit does not count.
    if (m_limit && at.reading.y > *m_limit && row.lastSecondAbove != at.moment) {
        row.lastSecondAbove = at.moment;
        ++row.secondsAbove;
    }
}

std::vector<SummaryRow> Summary::Rows() const
{
    std::vector<SummaryRow> rows;
    rows.reserve(m_rows.size());
    for (auto const& [start, row] : m_rows)
        rows.push_back(row);
    return rows;
}

void Summary::Merge(Summary const& other, std::int64_t shift)
{
    for (auto const& [start, row] : other.m_rows) {
        // A period new to this summary takes the other's row as a copy, whose own moments must
        // then be shifted like its key. With a shift of two days, a row at 3600 moves to 176400.
        auto [it, added] = m_rows.try_emplace(start + shift, row);
        SummaryRow& into = it->second;
        if (added) {
            into.start += shift;
            // INT64_MIN means that no second lay above the limit. It stays unshifted, to keep that
            // meaning and because a negative shift would overflow it.
            into.lastSecondAbove = row.lastSecondAbove == INT64_MIN ? INT64_MIN : row.lastSecondAbove + shift;
            continue;
        }
        into.count += row.count;
        into.highestY = std::max(into.highestY, row.highestY);
        into.lowestX = std::min(into.lowestX, row.lowestX);
        into.sumX += row.sumX;
        into.sumY += row.sumY;
        into.secondsAbove += row.secondsAbove;
    }
}

bool SummarizeFiles(std::vector<InputFile> const& files, std::optional<std::int64_t> firstDay, Summary& summary, Period period,
    std::optional<double> limit, BadLineReport& bad, std::vector<InputError>& errors, Progress const& progress)
{
    std::uint64_t const total = TotalSize(files);
    // Each file by itself, side by side; then in order into the whole.
    std::vector<FilePart<Summary>> parts(files.size());
    SharedProgress shared(progress, total);
    ForEachInParallel(files.size(), [&](std::size_t i) {
        auto& part = parts[i];
        // Each task fills its own element of parts, which must not be resized from here on: the
        // walker keeps a reference to the bad line report beside it.
        part.walker.emplace(period, limit, part.bad);
        part.scan = WalkFile(files[i], 0, *part.walker, part.error, shared.ForFile());
    });
    shared.Done();
    bool allRead = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        bad.Append(parts[i].bad);
        // A file that could not be read through adds no rows at all, but its bad lines have been
        // taken over above.
        if (!parts[i].scan) {
            errors.push_back({ files[i].path, parts[i].error });
            allRead = false;
            continue;
        }
        summary.Merge(*parts[i].walker, FirstDayOf(files[i], *parts[i].scan, firstDay) * kSecondsPerDay);
    }
    return allRead;
}

namespace {

std::string Mean(double sum, std::uint64_t count, char decimalSign)
{
    char text[64];
    // A count of zero gives 0.00 instead of a division by zero.
    std::snprintf(text, sizeof text, "%.2f", count ? sum / static_cast<double>(count) : 0.0);
    std::string out(text);
    std::replace(out.begin(), out.end(), '.', decimalSign);
    return out;
}

std::string LimitText(double limit, char decimalSign)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", limit);
    std::string out(text);
    std::replace(out.begin(), out.end(), '.', decimalSign);
    return out;
}

}

std::string FormatSummary(std::vector<SummaryRow> const& rows, Period period, std::optional<double> limit, TableFormat format,
    char separator, char decimalSign)
{
    std::vector<std::vector<std::string>> table;
    std::vector<std::string> header { "date", "time", "count", "highest Y", "lowest X", "mean X", "mean Y" };
    if (limit)
        header.push_back("seconds Y > " + LimitText(*limit, decimalSign));
    table.push_back(header);
    for (auto const& row : rows) {
        // Division truncates towards zero, so negative starts are lowered first to round down. A
        // start of -3600 gives (-3600 - 86399) / 86400 = -1, and the time below becomes 82800,
        // 23:00 of the day before day 0.
        std::int64_t const day = (row.start - (row.start < 0 ? kSecondsPerDay - 1 : 0)) / kSecondsPerDay;
        auto const time = static_cast<std::int32_t>(row.start - day * kSecondsPerDay);
        std::vector<std::string> cells { FormatDate(day), period == Period::Day ? std::string("00:00") : FormatTime(time).substr(0, 5),
            std::to_string(row.count), std::to_string(row.highestY), std::to_string(row.lowestX), Mean(row.sumX, row.count, decimalSign),
            Mean(row.sumY, row.count, decimalSign) };
        // Added under the same condition as its header: the widths below are sized by the header,
        // so a row must not have more cells than it.
        if (limit)
            cells.push_back(std::to_string(row.secondsAbove));
        table.push_back(std::move(cells));
    }

    std::string out;
    if (format == TableFormat::Csv) {
        for (auto const& cells : table) {
            for (std::size_t i = 0; i < cells.size(); ++i) {
                // Cells are not quoted, so the separator has to differ from the decimal sign, or a
                // mean such as 12,50 would fill two columns.
                if (i > 0)
                    out += separator;
                out += cells[i];
            }
            out += "\r\n";
        }
        return out;
    }
    std::vector<std::size_t> widths(header.size(), 0);
    for (auto const& cells : table)
        for (std::size_t i = 0; i < cells.size(); ++i)
            widths[i] = std::max(widths[i], cells[i].size());
    for (auto const& cells : table) {
        std::string line;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0)
                line += "  ";
            // Dates and times to the left, numbers to the right.
            std::string const pad(widths[i] - cells[i].size(), ' ');
            line += i < 2 ? cells[i] + pad : pad + cells[i];
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + '\n';
    }
    return out;
}

int RunSummary(Options const& options, char decimalSign)
{
    // One pass: each file's readings are dated once it has been read.
    Inputs inputs = CollectInputs(options.inputs, options.date, {}, Dating::Later);
    BadLineReport bad;
    Summary summary(options.per, options.limit, bad);
    {
        TerminalProgress progress("summary", options.quiet);
        SummarizeFiles(inputs.files, options.date, summary, options.per, options.limit, bad, inputs.errors, progress.Callback());
    }
    auto output = OpenOutput(options);
    if (!output)
        return kFailed;
    int const fd = output->Get();
    bool failed = false;
    int error = 0;
    {
        Output out(fd);
        out.Append(FormatSummary(summary.Rows(), options.per, options.limit, options.format,
            options.separator.value_or(ListSeparatorFor(decimalSign)), decimalSign));
        failed = !out.Flush();
        error = out.Error();
    }
    return Finish(*output, inputs.errors, bad, failed, error);
}

}
