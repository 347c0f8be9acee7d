#include "ui/app/SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <atomic>

namespace ostrel::app {

namespace {

// How long the login manager may take to answer before the lock is given up.
constexpr int kAnswerTimeoutMs = 10000;

QString UniqueConnectionName()
{
    static std::atomic<int> next { 0 };
    return QStringLiteral("ostrel-sleep-inhibitor-%1").arg(++next);
}

}

SleepInhibitor::SleepInhibitor(QString busAddress, QObject* parent)
    : QObject(parent)
    , m_busAddress(std::move(busAddress))
    , m_connectionName(UniqueConnectionName())
{
}

SleepInhibitor::~SleepInhibitor()
{
    m_lock = {};
    if (m_connected)
        QDBusConnection::disconnectFromBus(m_connectionName);
}

bool SleepInhibitor::Connect()
{
    if (!m_connected) {
        // The system bus is where DBUS_SYSTEM_BUS_ADDRESS says, as for any
        // D-Bus program, or at its usual place.
        const QString address = m_busAddress.isEmpty() ? qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS") : m_busAddress;
        const QDBusConnection connection = address.isEmpty()
            ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, m_connectionName)
            : QDBusConnection::connectToBus(address, m_connectionName);
        m_connected = true;
        if (!connection.isConnected())
            return false;
    }
    const QDBusConnection connection(m_connectionName);
    // The lock travels as a file descriptor, which the connection must carry.
    return connection.isConnected() && connection.connectionCapabilities().testFlag(QDBusConnection::UnixFileDescriptorPassing);
}

void SleepInhibitor::Acquire()
{
    if (m_wanted)
        return;
    m_wanted = true;
    if (m_pending || Held() || !Connect())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QString::fromLatin1(kWhat) << QString::fromLatin1(kWho) << QString::fromUtf8(kWhy) << QString::fromLatin1(kMode);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection(m_connectionName).asyncCall(call, kAnswerTimeoutMs), this);
    m_pending = true;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answer) {
        answer->deleteLater();
        m_pending = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *answer;
        // An error (no login manager, the lock refused) leaves recording
        // as it is. Released meanwhile: the answer's descriptor just closes.
        if (reply.isError() || !m_wanted)
            return;
        m_lock = reply.value();
    });
}

void SleepInhibitor::Release()
{
    m_wanted = false;
    m_lock = {};
}

}
