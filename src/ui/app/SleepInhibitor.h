#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

namespace ostrel::app {

// Keeps the computer from suspending or idle-sleeping while readings are
// recorded, through the login manager's inhibitor lock on the system bus.
// The lock is a file descriptor: holding it keeps the machine awake, closing
// it lets it sleep again. Where no login manager answers (no system bus, no
// logind, or the lock refused), recording goes on without it and nobody is
// told.
class SleepInhibitor final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kWhat = "sleep:idle";
    static constexpr const char* kWho = "Ostrel Vibrations";
    static constexpr const char* kWhy = "Vibrationsmålinger optages fra instrumentet";
    static constexpr const char* kMode = "block";

    // With no bus address the system bus is used.
    explicit SleepInhibitor(QString busAddress = {}, QObject* parent = nullptr);
    ~SleepInhibitor() override;

    // Asks for the lock, unless it is held or asked for already. The answer
    // comes later through the event loop; the window never waits for it.
    void Acquire();
    // Lets go of the lock, or of an answer still to come.
    void Release();

    bool Wanted() const { return m_wanted; }
    bool Held() const { return m_lock.isValid(); }

private:
    bool Connect();

    QString m_busAddress;
    QString m_connectionName;
    bool m_connected { false };
    bool m_wanted { false };
    bool m_pending { false };
    QDBusUnixFileDescriptor m_lock;
};

}
