#pragma once

#include "vibtool/commands/BadLines.h"
#include "vibtool/commands/Options.h"
#include "vibtool/dating/Walk.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::vibtool {

// summary: the readings gathered per minute, hour or day (Period).
struct SummaryRow {
    // The period's first moment.
    Moment start { 0 };
    std::uint64_t count { 0 };
    std::int32_t highestY { 0 };
    std::int32_t lowestX { 0 };
    double sumX { 0.0 };
    double sumY { 0.0 };
    // Seconds in which a Y reading lay above the limit.
    std::int64_t secondsAbove { 0 };
    Moment lastSecondAbove { INT64_MIN };
};

class Summary final : public ReadingWalker {
public:
    Summary(Period period, std::optional<double> limit, BadLineReport& bad);
    void OnReading(ReadingAt const& reading) override;
    void OnBadLine(InputFile const& file, Line const& line) override { m_bad.Add(file, line); }

    // The periods with readings, in time order.
    std::vector<SummaryRow> Rows() const;

    // Adds the rows of another summary of the same period and limit whose
    // moments lie shift seconds (whole days) early.
    void Merge(Summary const& other, std::int64_t shift);

private:
    std::int64_t m_length { 3600 };
    std::optional<double> m_limit;
    BadLineReport& m_bad;
    std::map<Moment, SummaryRow> m_rows;
    // The row of the latest reading, kept at hand.
    SummaryRow* m_current { nullptr };
};

// Summarises the files in one pass each: a file's readings are gathered
// from day 0 on and moved to their dates once the file has been read
// through. firstDay as in CollectInputs.
bool SummarizeFiles(std::vector<InputFile> const& files, std::optional<std::int64_t> firstDay, Summary& summary, Period period,
    std::optional<double> limit, BadLineReport& bad, std::vector<InputError>& errors, Progress const& progress = {});

// The rows with a header; means with two decimals and the decimal sign
// given. The seconds above the limit only when a limit is given.
std::string FormatSummary(std::vector<SummaryRow> const& rows, Period period, std::optional<double> limit, TableFormat format,
    char separator, char decimalSign);

// Runs summary as the options ask; the exit status.
int RunSummary(Options const& options, char decimalSign);

}
