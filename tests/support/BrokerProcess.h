#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

// Programs the broker and database tests run: the broker, the database, the
// tools that make their files, and the command under test.
namespace ostrel::testing {

// A TCP port on 127.0.0.1 that nothing listens on now (bound and let go).
int FreeLoopbackPort();
// A TCP connection to 127.0.0.1:port: its descriptor, which the caller
// closes, or -1 when nothing accepted it.
int ConnectLoopback(int port);
// Whether something accepts a connection on 127.0.0.1:port.
bool PortAnswers(int port);

enum class StopSignal {
    // SIGTERM: the program ends as it would at a shutdown.
    Term,
    // SIGKILL: the program ends at once, as in a crash or a power cut.
    Kill,
};
// How tests and their names show it.
inline void PrintTo(StopSignal signal, std::ostream* out)
{
    *out << (signal == StopSignal::Term ? "SIGTERM" : "SIGKILL");
}

// One program started by a test, its standard output and error in files.
// Killed when it is still running at the end.
class ChildProcess {
public:
    struct Launch {
        std::vector<std::string> arguments;
        // Standard output and error; the same file for both is allowed.
        std::string outputFile { "/dev/null" };
        std::string errorFile { "/dev/null" };
        // The folder it starts in; empty for the test's own.
        std::string workingDirectory;
        // "NAME=value" sets a variable, "NAME" removes it.
        std::vector<std::string> environment;
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program; an empty result, or why it could not start.
    std::string Start(const Launch& launch);
    bool Running();
    pid_t Pid() const { return m_pid; }

    // Waits until a server just started is ready (ready() holds): empty, or
    // why not: "<name> ended at its start", or "<name> did not answer within
    // N s" (it is then killed), each followed by log().
    std::string WaitUntilReady(const std::string& name, const std::function<bool()>& ready, std::chrono::seconds timeout,
        const std::function<std::string()>& log);
    // Waits for the program to end: its wait status, or nothing at the
    // timeout (it then runs on).
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // Sends the signal and waits; a program still there after the timeout is
    // killed. Its wait status.
    std::optional<int> Stop(StopSignal signal, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The resources it used, once it has ended (its peak resident memory in
    // ru_maxrss, its processor time).
    const rusage& Usage() const { return m_usage; }

private:
    pid_t m_pid { -1 };
    std::optional<int> m_status;
    rusage m_usage {};
};

// Runs a program to its end; an empty result, or what went wrong with its
// output.
std::string RunToEnd(const std::vector<std::string>& arguments, const std::string& workingDirectory = "",
    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The exit code in a wait status, or -signal when a signal ended it.
int ExitCode(int status);

std::string ReadWholeFile(const std::string& path);

}
