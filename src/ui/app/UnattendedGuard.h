#pragma once

#include "core/measurement/DiskWatch.h"
#include "core/measurement/SilenceWatch.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

class QTimer;

namespace ostrel::app {

class SleepInhibitor;

// Guards a recording nobody watches: while the port is open it keeps the
// computer awake, notices an instrument gone silent (checked every second)
// and watches the free space of the hourly files' folder (every minute).
// What it finds is one notice for the status line. Its timers run only
// while the port is open, so a closed port costs nothing.
class UnattendedGuard final : public QObject {
    Q_OBJECT
public:
    using LogSize = std::function<std::uintmax_t()>;

    // logBytes gives the measurement log's size; hourlyFolder is where the
    // hourly files and the journal go. With no bus address the inhibitor
    // uses the system bus.
    UnattendedGuard(LogSize logBytes, std::filesystem::path hourlyFolder, QString busAddress = {}, QObject* parent = nullptr);
    ~UnattendedGuard() override;

    // Reads the time from another clock (tests).
    void UseClock(measurement::WatchClock& clock);

    // The user opened a port: a new reception.
    void PortOpened();
    // The line went away; the port is retried, so the computer stays awake.
    void LineLost();
    // The lost port is back: the same reception goes on.
    void PortResumed();
    // The port is closed and nothing waits for it.
    void PortClosed();

    // A chunk of bytes arrived. Says whether the notice changed.
    bool BytesArrived(measurement::ReceivedBytes kind);
    // Runs both checks now, as the timers do.
    void CheckNow();

    // What the status line says; empty while all is well.
    std::string Notice() const;
    SleepInhibitor& Inhibitor() { return *m_inhibitor; }

signals:
    // The notice changed through a timer's check.
    void NoticeChanged();
    // A check its timer ran failed; the guard goes on checking.
    void CheckFailed(std::exception_ptr failure);

private:
    void CheckSilence();
    void CheckDisk();
    void StartTimers();
    void StopTimers();

    LogSize m_logBytes;
    measurement::SystemWatchClock m_systemClock;
    measurement::WatchClock* m_clock { &m_systemClock };
    std::unique_ptr<measurement::SilenceWatch> m_silence;
    measurement::DiskWatch m_disk;
    SleepInhibitor* m_inhibitor { nullptr };
    QTimer* m_silenceTimer { nullptr };
    QTimer* m_diskTimer { nullptr };
};

}
