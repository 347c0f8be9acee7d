// The main window under a real window manager (openbox on Xvfb): framed,
// its outer size is 1023 x 700 and the status line at its bottom is wholly
// inside the client area that the title bar leaves.
#include "ui/app/MainWindow.h"
#include "support/Fakes.h"
#include "support/FakeWindowDialogs.h"
#include "support/RealComponent.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

constexpr const char* kChildMarker = "OSTREL_TEST_UNDER_WINDOW_MANAGER";

// A program of the X session, ended when the session ends.
struct SessionProcess {
    std::unique_ptr<QProcess> process { std::make_unique<QProcess>() };
    ~SessionProcess()
    {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
};

// Xvfb on a display of its own choosing, with openbox managing it.
class XSession {
public:
    // Empty when the session runs, else why it does not.
    QString Start(const TempDir& folder)
    {
        for (const char* program : { "Xvfb", "openbox", "xprop" })
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                return QStringLiteral("%1 is not installed (tools/ensure-packages installs it)").arg(QLatin1String(program));

        // Xvfb writes the display it took to file descriptor 3.
        const QString displayFile = QString::fromStdString(folder.File("display"));
        m_server.process->start(QStringLiteral("sh"),
            { QStringLiteral("-c"), QStringLiteral("exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>\"$0\""),
                displayFile });
        QElapsedTimer waited;
        waited.start();
        while (m_display.isEmpty() && waited.elapsed() < 20000) {
            if (m_server.process->state() == QProcess::NotRunning)
                return QStringLiteral("Xvfb ended at once: ") + QString::fromLocal8Bit(m_server.process->readAllStandardError());
            QTest::qWait(50);
            QFile file(displayFile);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray number = file.readAll().trimmed();
                if (!number.isEmpty())
                    m_display = QStringLiteral(":") + QString::fromLatin1(number);
            }
        }
        if (m_display.isEmpty())
            return QStringLiteral("Xvfb gave no display within 20 s");

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        m_manager.process->setProcessEnvironment(environment);
        m_manager.process->start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
        // The window manager is in charge once it announces itself on the
        // root window.
        waited.restart();
        while (waited.elapsed() < 20000) {
            if (m_manager.process->state() == QProcess::NotRunning)
                return QStringLiteral("openbox ended at once: ") + QString::fromLocal8Bit(m_manager.process->readAllStandardError());
            QProcess probe;
            probe.setProcessEnvironment(environment);
            probe.start(QStringLiteral("xprop"), { QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK") });
            probe.waitForFinished(5000);
            if (probe.readAllStandardOutput().contains("window id"))
                return {};
            QTest::qWait(100);
        }
        return QStringLiteral("openbox did not take the display within 20 s");
    }

    const QString& Display() const { return m_display; }

private:
    // Declared first, ended last: the manager goes before its server.
    SessionProcess m_server;
    SessionProcess m_manager;
    QString m_display;
};

// Runs in the child, on the X display: shows the window and measures it
// once the window manager has framed it.
void CheckFramedWindow()
{
    FakeWindowDialogs dialogs;
    FixedClock clock;
    app::TForm1 form(&dialogs, &clock);
    form.statuslabel->setText(QStringLiteral("Afviste pakker: 1, senest: 'abc' is not a valid floating point value"));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 20000));
    QElapsedTimer waited;
    waited.start();
    // The frame as the window system has it.
    QWindow* window = form.windowHandle();
    ASSERT_NE(window, nullptr);
    auto outer = [&] { return window->frameGeometry().size(); };
    while (waited.elapsed() < 10000 && !(window->frameMargins().top() > 0 && outer() == QSize(1023, 700)))
        QTest::qWait(50);

    const int titleBar = window->frameMargins().top();
    ASSERT_GT(titleBar, 0) << "the window manager gave the window no title bar";
    EXPECT_EQ(outer(), QSize(1023, 700));
    const QRect status = form.statuslabel->geometry();
    SCOPED_TRACE(::testing::Message() << "client area " << form.width() << " x " << form.height() << ", title bar "
                                    << titleBar << ", status line " << status.top() << " to " << status.bottom());
    EXPECT_TRUE(form.rect().contains(status)) << "the status line is cut off";
    EXPECT_GE(status.height(), form.statuslabel->fontMetrics().height());
    EXPECT_GT(status.top(), form.savedatabutton->geometry().bottom()) << "the status line covers the buttons";
}

TEST(UnderAWindowManager, StatusLineIsWhollyVisibleBelowTheTitleBar)
{
    if (qEnvironmentVariableIsSet(kChildMarker)) {
        CheckFramedWindow();
        return;
    }
    TempDir folder;
    XSession session;
    const QString problem = session.Start(folder);
    if (!problem.isEmpty())
        OSTREL_NEEDS_REAL_COMPONENT("no X server with a window manager: " << problem.toStdString());

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildMarker), QStringLiteral("1"));
    environment.insert(QStringLiteral("DISPLAY"), session.Display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // On X the toolkit talks to D-Bus, whose library keeps a buffer to the
    // end; a leak check (the sanitizer build) is told to pass over it only.
    const std::string suppressions = folder.File("lsan-suppressions");
    WriteBytes(suppressions, "leak:libdbus-1.so\n");
    const QString lsan = environment.value(QStringLiteral("LSAN_OPTIONS"));
    environment.insert(QStringLiteral("LSAN_OPTIONS"),
        (lsan.isEmpty() ? QString() : lsan + QLatin1Char(':')) + QStringLiteral("suppressions=")
            + QString::fromStdString(suppressions));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=UnderAWindowManager.StatusLineIsWhollyVisibleBelowTheTitleBar") });
    ASSERT_TRUE(child.waitForFinished(120000)) << "the window did not finish under the window manager";
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

}
