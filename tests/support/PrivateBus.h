#pragma once

#include "support/RealComponent.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QString>

#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace ostrel::testing {

// A D-Bus daemon of the test's own, listening on a socket in the given
// folder. Started() says whether it runs; Error() why not.
class PrivateBus {
public:
    explicit PrivateBus(const std::string& folder)
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                QStringLiteral("--address=unix:path=%1/bus").arg(QString::fromStdString(folder)) });
        if (!m_daemon.waitForStarted(10000)) {
            m_error = "dbus-daemon could not start: " + m_daemon.errorString().toStdString();
            return;
        }
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) { }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        if (m_address.isEmpty())
            m_error = "dbus-daemon told no address: " + m_daemon.readAllStandardError().toStdString();
    }
    ~PrivateBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool Started() const { return !m_address.isEmpty(); }
    const std::string& Error() const { return m_error; }
    const QString& Address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
    std::string m_error;
};

// Plays the login manager's Inhibit call and records each one. Each lock
// handed out is the write end of a pipe; the holder has let it go when that
// end is closed everywhere, which the read end kept here shows.
class FakeLoginManager final : public QDBusVirtualObject {
public:
    struct Call {
        QString what;
        QString who;
        QString why;
        QString mode;
    };

    // Takes the name org.freedesktop.login1 on the bus at this address.
    explicit FakeLoginManager(const QString& address)
        : m_connection(QDBusConnection::connectToBus(address, QStringLiteral("fake-login1")))
    {
        m_registered = m_connection.registerService(QStringLiteral("org.freedesktop.login1"))
            && m_connection.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), this);
    }
    ~FakeLoginManager() override
    {
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-login1"));
        for (int readEnd : m_readEnds)
            ::close(readEnd);
    }

    bool Registered() const { return m_registered; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.login1.Manager") || message.member() != QLatin1String("Inhibit"))
            return false;
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() == 4)
            calls.push_back({ arguments[0].toString(), arguments[1].toString(), arguments[2].toString(), arguments[3].toString() });
        if (refuse) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("refused")));
            return true;
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        m_readEnds.push_back(ends[0]);
        connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
        ::close(ends[1]);
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    int LocksHandedOut() const { return static_cast<int>(m_readEnds.size()); }
    // Whether lock `index` has been let go.
    bool Released(std::size_t index) const
    {
        pollfd end { m_readEnds.at(index), POLLIN, 0 };
        return ::poll(&end, 1, 0) == 1 && (end.revents & POLLHUP);
    }

    std::vector<Call> calls;
    bool refuse { false };

private:
    QDBusConnection m_connection;
    bool m_registered { false };
    std::vector<int> m_readEnds;
};

}

// Leaves a test that needs its own D-Bus daemon when there is none: skipped
// with the reason, or failed under CI (tools/ensure-packages installs
// dbus-daemon).
#define OSTREL_REQUIRE_BUS(bus)                                                                          \
    if (!(bus).Started())                                                                                \
    OSTREL_NEEDS_REAL_COMPONENT((bus).Error())
