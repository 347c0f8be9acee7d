#pragma once

#include "vibtool/commands/BadLines.h"
#include "vibtool/commands/Options.h"
#include "vibtool/commands/Rows.h"
#include "vibtool/dating/Walk.h"
#include "vibtool/io/Output.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// export: CSV with date, time, number, X and Y of every reading.
namespace ostrel::vibtool {

// The list separator a spreadsheet expects beside a decimal sign: ";"
// where the decimal sign is a comma, else ",".
char ListSeparatorFor(char decimalSign);

// export: CSV with a header row and the columns date, time, number, X and
// Y, a line for each reading, CR LF after each.
enum class HeaderRow {
    Write,
    Leave,
};

class CsvExport final : public ReadingWalker {
public:
    CsvExport(Output& out, char separator, BadLineReport& bad, HeaderRow header = HeaderRow::Write);
    // Hands the rows still held to the output.
    ~CsvExport() override { Flush(); }
    CsvExport(const CsvExport&) = delete;
    CsvExport& operator=(const CsvExport&) = delete;
    void OnReading(ReadingAt const& reading) override;
    void OnBadLine(InputFile const& file, Line const& line) override { m_bad.Add(file, line); }
    // Hands the rows so far to the output.
    void Flush();

private:
    // Rows are put together in place in a block of their own, handed to
    // the output a block at a time.
    static constexpr std::size_t kRowsBlock = 1u << 20;
    Output& m_out;
    char m_separator { ',' };
    BadLineReport& m_bad;
    RowDate m_date;
    std::unique_ptr<char[]> m_rows { new char[kRowsBlock + kLongestRow] };
    std::size_t m_used { 0 };
};

// How export goes through the files: in blocks of about this many bytes,
// each cut after a line break, on this many threads besides the one that
// reads and the one that writes (0: one a processor, at most 4).
struct ExportBlocks {
    std::size_t bytes { 512u << 10 };
    unsigned workers { 0 };
    // DatesOnly: the files are read and dated, no rows are made or
    // written (not even the header row), and bad lines are not told.
    enum class Pass : std::uint8_t {
        Rows,
        DatesOnly,
    } pass { Pass::Rows };
};

// Exports the files in order, each read once: one thread reads the files
// block by block, the workers turn blocks into rows side by side, and the
// rows are written in the files' order, a few blocks ahead at most, so
// memory stays flat. The header row is written first. A block's rows are
// dated from where the rows before it are known to end; when that proves
// wrong (a midnight not yet seen), the block is turned into rows again.
// Files dated from their ends are checked once read through: when one
// proves to be dated wrongly, misdated (when given) is set to its path and
// the export stops, its output wrong.
bool ExportFiles(std::vector<InputFile> const& files, Output& out, char separator, BadLineReport& bad, std::vector<InputError>& errors,
    Progress const& progress = {}, std::string* misdated = nullptr, ExportBlocks blocks = {});

// Runs export as the options ask; the exit status.
int RunExport(Options const& options, char decimalSign);

}
