#include "vibtool/commands/Outcome.h"

#include "vibtool/io/TerminalProgress.h"

#include "core/base/Posix.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace ostrel::vibtool {

void TellErrors(std::vector<InputError> const& errors)
{
    for (auto const& error : errors)
        std::fprintf(stderr, "ostrel-vibtool: %s: %s\n", error.path.c_str(), error.message.c_str());
}

int CommandOutput::Get() const
{
    return m_file ? m_file.Get() : STDOUT_FILENO;
}

bool CommandOutput::Close()
{
    return !m_file || m_file.Close() == 0;
}

std::optional<CommandOutput> OpenOutput(Options const& options)
{
    if (!options.output || *options.output == "-")
        return CommandOutput();
    auto file = base::posix::OpenFile(*options.output, O_WRONLY | O_CREAT | O_TRUNC);
    if (!file) {
        std::fprintf(stderr, "ostrel-vibtool: cannot create %s: %s\n", options.output->c_str(),
            std::strerror(file.GetError().number));
        return std::nullopt;
    }
    return CommandOutput(std::move(*file));
}

Inputs Collect(Options const& options, bool quiet, Dating dating)
{
    TerminalProgress progress("reading dates", quiet);
    return CollectInputs(options.inputs, options.date, progress.Callback(), dating);
}

int Finish(std::vector<InputError> const& errors, BadLineReport& bad, bool outputFailed)
{
    std::fputs(bad.Take().c_str(), stderr);
    TellErrors(errors);
    if (outputFailed) {
        std::fprintf(stderr, "ostrel-vibtool: writing the output failed: %s\n", std::strerror(errno));
        return kFailed;
    }
    if (!errors.empty())
        return kFailed;
    return bad.Count() > 0 ? kProblems : kAllWell;
}

}
