/*
 * Starts servers and tools as child processes for the tests, watches them and ends them, and
 * probes loopback TCP ports. Start spawns a process and records its pid. Wait is where the child
 * is reaped and its raw status stored, and Running, Stop and WaitUntilReady go through it. That
 * stored status, together with a positive pid, decides whether there is still a child to signal or
 * wait for. RunToEnd builds on the same class for commands that finish by themselves, and ExitCode
 * turns the raw status into one number.
 */
#include "support/BrokerProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostrel::testing {

namespace {

sockaddr_in Loopback(int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}

// Binding to port 0 lets the kernel pick an unused port, which getsockname then reads back. The
// socket is closed again so that a server can bind the number; 0 means that no port was found.
int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The caller owns the returned descriptor and must close it; -1 means no connection. SOCK_CLOEXEC
// keeps it from being inherited by children spawned meanwhile.
int ConnectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in address = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool PortAnswers(int port)
{
    const int fd = ConnectLoopback(port);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

ChildProcess::~ChildProcess()
{
    // A child not yet reaped is killed and collected here, so that a test that fails early leaves
    // no server running.
    if (m_pid > 0 && !m_status)
        Stop(StopSignal::Kill, std::chrono::seconds(10));
}

std::string ChildProcess::Start(const Launch& launch)
{
    // An object can be started again, so the last run's status must go first, or Running and Wait
    // would answer for the old process.
    m_status.reset();
    m_usage = {};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        bool replaced = false;
        // "NAME=value" replaces an inherited variable and a bare "NAME" only removes it. The '='
        // check demands the whole name: a change to "HOME" drops "HOME=/root" but keeps
        // "HOMEPAGE=x".
        for (const std::string& change : launch.environment) {
            const std::string name = change.substr(0, change.find('='));
            replaced = replaced || (variable.starts_with(name) && variable.size() > name.size() && variable[name.size()] == '=');
        }
        if (!replaced)
            environment.emplace_back(variable);
    }
    for (const std::string& change : launch.environment)
        if (change.find('=') != std::string::npos)
            environment.push_back(change);

    // argv and envp point into these strings, so both vectors must be complete before the pointers
    // are taken and must live until the spawn returns.
    std::vector<std::string> arguments = launch.arguments;
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, launch.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order added, so standard output is already open when it is
    // duplicated.
    if (launch.errorFile == launch.outputFile)
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, launch.errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (!launch.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, launch.workingDirectory.c_str());
    // Its own process group, so that a terminal's Ctrl+C reaches only the test.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored and blocked signals are inherited through exec. Resetting them lets SIGTERM end the
    // child whatever the test process has set.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    const int failed = ::posix_spawnp(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        m_pid = -1;
        return launch.arguments.front() + " could not start: " + std::strerror(failed);
    }
    return {};
}

bool ChildProcess::Running()
{
    // Not a pure query: the zero timeout polls once, and a child found ended is reaped and its
    // status stored.
    return m_pid > 0 && !m_status && !Wait(std::chrono::milliseconds(0));
}

std::string ChildProcess::WaitUntilReady(const std::string& name, const std::function<bool()>& ready, std::chrono::seconds timeout,
    const std::function<std::string()>& log)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (!Running())
            return name + " ended at its start: " + log();
        if (std::chrono::steady_clock::now() > deadline) {
            // Stopped before log() is called, so the log holds all the server wrote up to its end.
            Stop(StopSignal::Kill);
            return name + " did not answer within " + std::to_string(timeout.count()) + " s: " + log();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout)
{
    // A reaped pid may be given to another process, so later calls return the stored status
    // instead of waiting again.
    if (m_status || m_pid <= 0)
        return m_status;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t ended = ::wait4(m_pid, &status, WNOHANG, &m_usage);
        if (ended == m_pid) {
            m_status = status;
            return m_status;
        }
        if (ended < 0 && errno != EINTR)
            return std::nullopt;
        // Checked after wait4, so even a timeout of zero looks at the child once.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::optional<int> ChildProcess::Stop(StopSignal signal, std::chrono::milliseconds timeout)
{
    if (m_pid <= 0 || m_status)
        return m_status;
    ::kill(m_pid, signal == StopSignal::Term ? SIGTERM : SIGKILL);
    // A child that outlasts the timeout is killed and given up to 10 s more, so a call with 5 s
    // can take about 15 s.
    if (auto status = Wait(timeout))
        return status;
    ::kill(m_pid, SIGKILL);
    return Wait(std::chrono::seconds(10));
}

std::string RunToEnd(const std::vector<std::string>& arguments, const std::string& workingDirectory,
    std::chrono::milliseconds timeout)
{
    char pattern[] = "/tmp/ostrel-run-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0)
        return "no temporary file for the output of " + arguments.front();
    ::close(fd);
    ChildProcess child;
    std::string error = child.Start({ arguments, pattern, pattern, workingDirectory, {} });
    if (error.empty()) {
        const std::optional<int> status = child.Wait(timeout);
        // On a timeout the child is still running; its destructor kills it when this function
        // returns.
        if (!status)
            error = arguments.front() + " did not end within the time";
        else if (ExitCode(*status) != 0)
            error = arguments.front() + " failed (" + std::to_string(ExitCode(*status)) + "): " + ReadWholeFile(pattern);
    }
    ::unlink(pattern);
    return error;
}

// An exit with 3 gives 3, death by SIGKILL (9) gives -9, so a negative result can't be mistaken
// for an exit code.
int ExitCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return -1000;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}
