#include "vibtool/commands/Export.h"

#include "vibtool/commands/Outcome.h"
#include "vibtool/io/TerminalProgress.h"

#include "core/base/Posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::vibtool {

char ListSeparatorFor(char decimalSign)
{
    return decimalSign == ',' ? ';' : ',';
}

CsvExport::CsvExport(Output& out, char separator, BadLineReport& bad, HeaderRow headerRow)
    : m_out(out)
    , m_separator(separator)
    , m_bad(bad)
{
    if (headerRow == HeaderRow::Leave)
        return;
    std::string header = "date";
    for (std::string_view column : { "time", "number", "X", "Y" }) {
        header += separator;
        header += column;
    }
    header += "\r\n";
    m_out.Append(header);
}

void CsvExport::OnReading(ReadingAt const& at)
{
    std::int64_t const day = at.moment >= 0 ? at.moment / kSecondsPerDay : (at.moment - kSecondsPerDay + 1) / kSecondsPerDay;
    if (day != m_date.day)
        m_date.Set(day);
    char* const row = m_rows.get() + m_used;
    m_used += static_cast<std::size_t>(WriteRow(row, m_date, m_separator, at.reading) - row);
    if (m_used >= kRowsBlock)
        Flush();
}

void CsvExport::Flush()
{
    if (m_used > 0)
        m_out.Append(std::string_view(m_rows.get(), m_used));
    m_used = 0;
}

int RunExport(Options const& options, char decimalSign)
{
    auto output = OpenOutput(options);
    if (!output)
        return kFailed;
    int const fd = output->Get();
    char const separator = options.separator.value_or(ListSeparatorFor(decimalSign));
    // Each file is read once, dated from its first and last readings. A
    // file holding more midnights than those show is found only once it
    // has been read: then what was written is taken back and the files are
    // exported again, dated by a pass over each. Into output that cannot
    // be taken back (a pipe) the dating is checked first by a pass over the
    // files that makes no rows.
    auto const start = RewritableFrom(fd);
    Inputs inputs = Collect(options, options.quiet, Dating::FromEnds);
    if (!start) {
        // A pipe takes large blocks in fewer steps when it holds more.
        if (auto const status = base::posix::StatusOf(fd); status && S_ISFIFO(status->st_mode))
            ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
        BadLineReport untold;
        std::vector<InputError> unread;
        std::string misdated;
        Output none([](std::string&&) { return true; });
        {
            TerminalProgress progress("reading dates", options.quiet);
            ExportFiles(inputs.files, none, ',', untold, unread, progress.Callback(), &misdated, { .pass = ExportBlocks::Pass::DatesOnly });
        }
        if (!misdated.empty())
            inputs = Collect(options, options.quiet);
    }
    BadLineReport bad;
    bool failed = false;
    int error = 0;
    std::string misdated;
    {
        Output out(fd);
        TerminalProgress progress("export", options.quiet);
        ExportFiles(inputs.files, out, separator, bad, inputs.errors, progress.Callback(), &misdated);
        failed = !out.Flush();
        error = out.Error();
    }
    if (!misdated.empty() && !failed) {
        if (!Rewind(fd, *start)) {
            failed = true;
            error = errno;
        } else {
            inputs = Collect(options, options.quiet);
            bad = BadLineReport();
            Output out(fd);
            TerminalProgress progress("export", options.quiet);
            ExportFiles(inputs.files, out, separator, bad, inputs.errors, progress.Callback());
            failed = !out.Flush();
            error = out.Error();
        }
    }
    return Finish(*output, inputs.errors, bad, failed, error);
}

}
