/*
 * Turns termination signals into an ordinary end of the event loop. The handler writes a byte into
 * one end of a socket pair; the notifier on the other end wakes the loop, which runs Quit. The
 * sockets belong to the whole process, so only one object may exist at a time.
 */
#include "ui/app/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel::app {

namespace {

// The handler may only write a byte; the event loop does the rest.
int s_signalSockets[2] { -1, -1 };
constexpr int kSignals[] { SIGTERM, SIGINT, SIGHUP };

extern "C" void OnTerminationSignal(int)
{
    // The signal may land between a failed call and the reading of its errno, which write can
    // change.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(s_signalSockets[0], &byte, 1);
    errno = saved;
}

}

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    // Non-blocking, so that a full buffer cannot hang the handler and the loop in Quit ends once
    // the socket is empty. On failure no handler is installed.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, s_signalSockets) != 0)
        return;
    m_notifier = new QSocketNotifier(s_signalSockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::Quit);
    struct sigaction action { };
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // The handlers go first, so that no signal writes to a closed descriptor.
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
    delete m_notifier;
    for (int& fd : s_signalSockets) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TerminationSignals::Quit()
{
    char bytes[16];
    while (::read(s_signalSockets[1], bytes, sizeof bytes) > 0) {
    }
    QCoreApplication::quit();
}

}
