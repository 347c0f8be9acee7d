/*
 * Starts an Xvfb or finds a running X server, and reads CPU time from /proc. Start and Find both
 * set the process id that CpuSeconds uses, but only Start records an owned id, so the destructor
 * ends a server started here and leaves a found one running.
 */
#include "pipeline/XServer.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <sstream>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel::bench::pipeline {

XServer::~XServer()
{
    if (m_ownPid > 0) {
        ::kill(m_ownPid, SIGTERM);
        ::waitpid(m_ownPid, nullptr, 0);
    }
}

bool XServer::Start()
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return false;
    // Xvfb picks a free display and writes its number to this descriptor, which stays open across
    // the exec.
    const std::string fd = std::to_string(pipe[1]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe[1]);
    if (pid < 0) {
        ::close(pipe[0]);
        return false;
    }
    // Recorded before the display number is known, so that the destructor also ends an Xvfb that
    // never reports one.
    m_ownPid = pid;
    std::string number;
    char c = 0;
    // The parent has closed its write end, so an Xvfb that exits without reporting gives end of
    // file here instead of blocking.
    while (::read(pipe[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(pipe[0]);
    if (number.empty())
        return false;
    m_display = ":" + number;
    m_pid = pid;
    ::setenv("DISPLAY", m_display.c_str(), 1);
    return true;
}

void XServer::Find(const std::string& display)
{
    m_display = display;
    const std::string number = display.substr(display.find(':'));
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream commFile(entry.path() / "comm");
        std::string comm;
        std::getline(commFile, comm);
        if (comm != "Xvfb" && comm != "Xorg" && comm != "X" && comm != "Xwayland")
            continue;
        std::ifstream cmdlineFile(entry.path() / "cmdline");
        std::string cmdline((std::istreambuf_iterator<char>(cmdlineFile)), std::istreambuf_iterator<char>());
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        // Spaces on both sides make this a whole-argument match: ":1" is not found in "Xvfb :10 ".
        if ((cmdline + " ").find(" " + number + " ") != std::string::npos) {
            m_pid = std::stoi(name);
            return;
        }
    }
}

double XServer::CpuSeconds() const
{
    return ProcessCpuSeconds(m_pid);
}

double ProcessCpuSeconds(pid_t pid)
{
    if (pid <= 0)
        return -1;
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold spaces or ")", so fields are counted from
    // after the last one.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    // utime and stime are fields 14 and 15; the state (field 3) comes first here.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stod(field);
        if (i == 15)
            system = std::stod(field);
    }
    // Both are in clock ticks: 250 user and 50 system at 100 ticks a second give 3 seconds.
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}
