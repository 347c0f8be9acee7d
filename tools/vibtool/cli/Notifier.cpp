/*
 * Sends a notification as a D-Bus call and waits for the reply; without a bus or on an error reply
 * it starts notify-send instead.
 */
#include "vibtool/cli/Notifier.h"

#include <QtCore/QVariant>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <cstdio>

#include <spawn.h>

extern char** environ;

namespace ostrel::vibtool {

void DesktopNotifier::Notify(std::string const& title, std::string const& body, bool urgent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage message = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "Notify");
        QVariantMap hints;
        // The notification standard wants this hint as a byte, 2 for critical and 1 for normal,
        // hence the uchar.
        hints.insert("urgency", QVariant::fromValue<uchar>(urgent ? 2 : 1));
        message << QString("ostrel-vibtool") << 0u << QString() << QString::fromStdString(title) << QString::fromStdString(body)
                << QStringList() << hints << -1;
        // Blocks the caller for at most two seconds; a timeout also comes back as an error
        // message.
        QDBusMessage const reply = bus.call(message, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ErrorMessage)
            return;
    }
    std::string program = "notify-send";
    std::string urgency = urgent ? "--urgency=critical" : "--urgency=normal";
    std::string t = title;
    std::string b = body;
    char* argv[] = { program.data(), urgency.data(), t.data(), b.data(), nullptr };
    pid_t pid = 0;
    // Only a failed start is noticed here, and the flag keeps the message to one per notifier. The
    // child is not waited for.
    if (::posix_spawnp(&pid, "notify-send", nullptr, nullptr, argv, environ) != 0 && !m_toldNoDesktop) {
        m_toldNoDesktop = true;
        std::fprintf(stderr, "ostrel-vibtool: no desktop to notify (no session bus, no notify-send); events go to the event log\n");
    }
}

}
