#pragma once

#include "vibtool/commands/BadLines.h"
#include "vibtool/commands/Options.h"
#include "vibtool/dating/Inputs.h"

#include "core/base/FileDescriptor.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the subcommands share: the exit status, errors told, the output.
namespace ostrel::vibtool {

inline constexpr int kAllWell = 0;
inline constexpr int kProblems = 1;
inline constexpr int kFailed = 2;

// "ostrel-vibtool: path: message" for each.
void TellErrors(std::vector<InputError> const& errors);

// Where a subcommand writes: the file named by -o, or standard output. A
// plain file, or a name where nothing is yet, is written as a new file
// beside it that takes the name only once it is whole and on the disk, so
// a command that fails never leaves half its output under the name (and
// an earlier file there stays as it was).
class CommandOutput {
public:
    // Standard output.
    CommandOutput() = default;
    // A file opened at its own name (a device, a pipe, a link).
    explicit CommandOutput(base::FileDescriptor file)
        : m_file(std::move(file))
    {
    }
    // A new file at temporary, to take the name target once whole.
    CommandOutput(base::FileDescriptor file, std::string temporary, std::string target)
        : m_file(std::move(file))
        , m_temporary(std::move(temporary))
        , m_target(std::move(target))
    {
    }
    ~CommandOutput() { Abandon(); }
    CommandOutput(CommandOutput&& other) noexcept
        : m_file(std::move(other.m_file))
        , m_temporary(std::exchange(other.m_temporary, {}))
        , m_target(std::move(other.m_target))
        , m_error(other.m_error)
    {
    }
    CommandOutput& operator=(CommandOutput&&) = delete;

    int Get() const;
    // Finishes a named file: closed, and a new file flushed to the disk
    // and given its name. False when the system could not finish it
    // (Error tells why); a new file is then removed.
    bool Close();
    // The output failed: a new file is removed, unnamed.
    void Abandon();
    // The error number of a Close that failed.
    int Error() const { return m_error; }

private:
    base::FileDescriptor m_file;
    std::string m_temporary;
    std::string m_target;
    int m_error { 0 };
};

// Ends a command once its output is written. The output is abandoned when
// writing failed (writeError: why), else closed; a close that fails is a
// failed output too. Tells the bad lines, the errors and a failed output
// (with the system's words); the exit status they give.
int Finish(CommandOutput& output, std::vector<InputError> const& errors, BadLineReport& bad, bool writeFailed, int writeError);

// The output; nothing, told, when the file cannot be made.
std::optional<CommandOutput> OpenOutput(Options const& options);

// The files named, with progress on the terminal.
Inputs Collect(Options const& options, bool quiet, Dating dating = Dating::BeforeHand);

}
