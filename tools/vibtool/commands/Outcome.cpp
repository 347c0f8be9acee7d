#include "vibtool/commands/Outcome.h"

#include "vibtool/io/TerminalProgress.h"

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

// The output file, or standard output.
int OpenOutput(Options const& options)
{
    if (!options.output || *options.output == "-")
        return STDOUT_FILENO;
    int const fd = ::open(options.output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        std::fprintf(stderr, "ostrel-vibtool: cannot create %s: %s\n", options.output->c_str(), std::strerror(errno));
    return fd;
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
