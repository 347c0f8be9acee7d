#pragma once

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

namespace ostrel::testing {

// Starts the simulated instrument (vibsim) on a pseudo-terminal reached as
// link, logging what it sends to sentLog, with further arguments; succeeds
// once it says it is ready.
inline ::testing::AssertionResult StartSimulator(QProcess& simulator, const std::string& vibsim,
    const std::string& link, const std::string& sentLog, const QStringList& arguments)
{
    QStringList all { QStringLiteral("--link"), QString::fromStdString(link), QStringLiteral("--log"),
        QString::fromStdString(sentLog) };
    all += arguments;
    simulator.start(QString::fromStdString(vibsim), all);
    if (!simulator.waitForReadyRead(10000))
        return ::testing::AssertionFailure() << "the simulated instrument did not start";
    const QByteArray first = simulator.readLine();
    if (!first.startsWith("ready"))
        return ::testing::AssertionFailure() << "the simulated instrument said " << first.toStdString();
    return ::testing::AssertionSuccess();
}

}
