/*
 * Gives a subcommand its output and turns the way it went into an exit status. A plain target is
 * written to a temporary file in the same folder, which Close syncs and then renames over the
 * target; other targets and standard output are written directly. Finish ends the output first, so
 * that a failed close counts in the status like a failed write.
 */
#include "vibtool/commands/Outcome.h"

#include "vibtool/io/TerminalProgress.h"

#include "core/base/Posix.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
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
    namespace posix = base::posix;
    if (!m_file)
        return true;
    if (m_temporary.empty()) {
        m_error = m_file.Close();
        return m_error == 0;
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file. The descriptor is closed even after a failed sync, and the first error
    // is the one kept.
    base::Status finished = posix::SyncFile(m_file.Get());
    if (int const closed = m_file.Close(); finished && closed != 0)
        finished = base::Error { posix::SystemMessage(closed), closed };
    if (finished)
        finished = posix::Rename(m_temporary, m_target, posix::ExistingTarget::Replace);
    if (!finished) {
        m_error = finished.GetError().number;
        Abandon();
        return false;
    }
    // The temporary name no longer exists, so Abandon and the destructor must find nothing to
    // remove. Syncing the folder then makes the rename itself outlast a crash.
    m_temporary.clear();
    std::string const folder = std::filesystem::path(m_target).parent_path().string();
    if (base::Status const named = posix::SyncFolder(folder); !named) {
        m_error = named.GetError().number;
        return false;
    }
    return true;
}

void CommandOutput::Abandon()
{
    if (m_temporary.empty())
        return;
    m_file.Reset();
    [[maybe_unused]] base::Status const removed = base::posix::Unlink(m_temporary);
    m_temporary.clear();
}

namespace {

// The new file an output to path is written to first, beside it.
std::string TemporaryBeside(std::string const& path)
{
    std::filesystem::path const target(path);
    return (target.parent_path() / (".ostrel-vibtool-" + std::to_string(::getpid()) + ".tmp")).string();
}

}

std::optional<CommandOutput> OpenOutput(Options const& options)
{
    namespace posix = base::posix;
    if (!options.output || *options.output == "-")
        return CommandOutput();
    std::string const& path = *options.output;
    auto const existing = posix::StatusOf(path, posix::Links::DontFollow);
    // A rename would replace a symbolic link instead of the file it points to, and would part a
    // file from its other hard links, so those are opened in place, as devices are.
    bool const plain = existing ? S_ISREG(existing->st_mode) && existing->st_nlink == 1 : existing.GetError().number == ENOENT;
    if (plain) {
        std::string const temporary = TemporaryBeside(path);
        if (auto file = posix::CreateNewFile(temporary)) {
            // The new file takes over the permissions of the one it replaces: a target with mode
            // 0640 keeps 0640.
            if (existing) {
                [[maybe_unused]] base::Status const moded = posix::ChangeMode(file->Get(), existing->st_mode & 07777);
            }
            return CommandOutput(std::move(*file), temporary, path);
        }
        // A folder the user may not add files to: written in place.
    }
    auto file = posix::OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC);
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

int Finish(CommandOutput& output, std::vector<InputError> const& errors, BadLineReport& bad, bool writeFailed, int writeError)
{
    // A failed command leaves no half of its output under the output's name.
    bool outputFailed = writeFailed;
    int outputError = writeError;
    if (outputFailed) {
        output.Abandon();
    } else if (!output.Close()) {
        outputFailed = true;
        outputError = output.Error();
    }
    // Taken before the printing below, which may change errno.
    int const number = outputError != 0 ? outputError : errno;
    std::fputs(bad.Take().c_str(), stderr);
    TellErrors(errors);
    if (outputFailed) {
        std::fprintf(stderr, "ostrel-vibtool: writing the output failed: %s\n", std::strerror(number));
        return kFailed;
    }
    // Input errors outweigh bad lines: one unreadable file and three bad lines give 2, the bad
    // lines alone give 1.
    if (!errors.empty())
        return kFailed;
    return bad.Count() > 0 ? kProblems : kAllWell;
}

}
