/*
 * Runs two watches over an open port, one for silence and one for disk space, each polled by its
 * own timer. PortOpened and PortResumed inform both watches and start the timers; LineLost and
 * PortClosed stop them, but only PortClosed releases the inhibitor. A check that reports a change
 * emits NoticeChanged, and Notice then joins the texts of both watches.
 */
#include "ui/app/UnattendedGuard.h"

#include "ui/app/SleepInhibitor.h"

#include <QTimer>

namespace ostrel::app {

UnattendedGuard::UnattendedGuard(LogSize logBytes, std::filesystem::path hourlyFolder, QString busAddress, QObject* parent)
    : QObject(parent)
    , m_logBytes(std::move(logBytes))
    , m_silence(std::make_unique<measurement::SilenceWatch>(*m_clock))
    , m_disk(std::move(hourlyFolder))
    , m_inhibitor(new SleepInhibitor(std::move(busAddress), this))
    , m_silenceTimer(new QTimer(this))
    , m_diskTimer(new QTimer(this))
{
    m_silenceTimer->setInterval(1000);
    m_diskTimer->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(measurement::DiskWatch::kInterval));
    connect(m_silenceTimer, &QTimer::timeout, this, &UnattendedGuard::CheckSilence);
    connect(m_diskTimer, &QTimer::timeout, this, &UnattendedGuard::CheckDisk);
}

UnattendedGuard::~UnattendedGuard() = default;

void UnattendedGuard::UseClock(measurement::WatchClock& clock)
{
    const bool watching = m_silence->Watching();
    // The silence watch gets its clock when it is built, so it is replaced and, if it was
    // watching, opened again. The disk watch is handed the time at each call and can stay. Only a
    // pointer is kept: the clock must outlive its use here.
    m_clock = &clock;
    m_silence = std::make_unique<measurement::SilenceWatch>(clock);
    if (watching)
        m_silence->PortOpened();
}

void UnattendedGuard::PortOpened()
{
    m_silence->PortOpened();
    m_disk.PortOpened(m_clock->Now(), m_logBytes());
    m_inhibitor->Acquire();
    StartTimers();
}

void UnattendedGuard::LineLost()
{
    StopTimers();
    m_silence->PortClosed();
    m_disk.PortClosed();
}

void UnattendedGuard::PortResumed()
{
    m_silence->PortResumed();
    // The disk watch starts again from the present time and log size, as for a new port; only the
    // silence watch is told of a resumption.
    m_disk.PortOpened(m_clock->Now(), m_logBytes());
    m_inhibitor->Acquire();
    StartTimers();
}

void UnattendedGuard::PortClosed()
{
    StopTimers();
    m_silence->PortClosed();
    m_disk.PortClosed();
    m_inhibitor->Release();
}

// Emits no signal, unlike the timed checks: the caller has to act on the result.
bool UnattendedGuard::BytesArrived(measurement::ReceivedBytes kind)
{
    return m_silence->BytesArrived(kind);
}

void UnattendedGuard::CheckNow()
{
    CheckSilence();
    CheckDisk();
}

std::string UnattendedGuard::Notice() const
{
    std::string notice = m_silence->Notice();
    // Silence comes first; the three blanks appear only when both texts do.
    if (!m_disk.Notice().empty())
        notice += (notice.empty() ? "" : "   ") + m_disk.Notice();
    return notice;
}

void UnattendedGuard::CheckSilence()
{
    // An exception must not leave a slot into Qt's event loop, so the signal carries it. One
    // thrown by a directly connected receiver of NoticeChanged is caught here too. The timer keeps
    // running.
    try {
        if (m_silence->Check())
            emit NoticeChanged();
    } catch (...) {
        emit CheckFailed(std::current_exception());
    }
}

void UnattendedGuard::CheckDisk()
{
    try {
        if (m_disk.Check(m_clock->Now(), m_logBytes()))
            emit NoticeChanged();
    } catch (...) {
        emit CheckFailed(std::current_exception());
    }
}

void UnattendedGuard::StartTimers()
{
    m_silenceTimer->start();
    m_diskTimer->start();
}

void UnattendedGuard::StopTimers()
{
    m_silenceTimer->stop();
    m_diskTimer->stop();
}

}
