#pragma once

#include "vibtool/commands/BadLines.h"
#include "vibtool/commands/Options.h"
#include "vibtool/dating/Inputs.h"

#include "core/base/FileDescriptor.h"

#include <optional>
#include <string>
#include <vector>

// What the subcommands share: the exit status, errors told, the output.
namespace ostrel::vibtool {

inline constexpr int kAllWell = 0;
inline constexpr int kProblems = 1;
inline constexpr int kFailed = 2;

// "ostrel-vibtool: path: message" for each.
void TellErrors(std::vector<InputError> const& errors);

// Tells the bad lines and the errors; the exit status they give.
int Finish(std::vector<InputError> const& errors, BadLineReport& bad, bool outputFailed);

// Where a subcommand writes: the file named by -o, or standard output.
class CommandOutput {
public:
    // Standard output.
    CommandOutput() = default;
    explicit CommandOutput(base::FileDescriptor file)
        : m_file(std::move(file))
    {
    }

    int Get() const;
    // Closes a named file; false when the system could not finish it.
    bool Close();

private:
    base::FileDescriptor m_file;
};

// The output; nothing, told, when the file cannot be made.
std::optional<CommandOutput> OpenOutput(Options const& options);

// The files named, with progress on the terminal.
Inputs Collect(Options const& options, bool quiet, Dating dating = Dating::BeforeHand);

}
