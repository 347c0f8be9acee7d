// The simulated instrument into the program, as a user runs them: every
// packet the instrument sends appears in the log exactly once, in order.

#include "support/RealComponent.h"
#include "ui/acquisition/ComPort.h"
#include "support/PseudoTerminal.h"
#include "ui/app/MainWindow.h"
#include "support/Fakes.h"
#include "support/FakeWindowDialogs.h"
#include "support/Simulator.h"
#include "support/TempDir.h"

#include <QCheckBox>
#include <QProcess>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <functional>
#include <thread>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

struct Reading {
    int x;
    int y;
    bool operator==(const Reading&) const = default;
};

std::vector<Reading> SentReadings(const std::string& path)
{
    std::vector<Reading> readings;
    std::ifstream in(path);
    Reading r {};
    while (in >> r.x >> r.y)
        readings.push_back(r);
    return readings;
}

std::vector<Reading> LoggedReadings(base::LineList& log)
{
    std::vector<Reading> readings;
    log.ForEachLine([&](std::string_view line) {
        Reading r {};
        if (std::sscanf(std::string(line).c_str(), "%d %d", &r.x, &r.y) == 2)
            readings.push_back(r);
    });
    return readings;
}

// The window, and the instrument on a pseudo-terminal linked as COM7 in a
// folder of the test's own.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        PseudoTerminal probe;
        if (!probe.Usable())
            OSTREL_NEEDS_REAL_COMPONENT("no pseudo-terminals: " << probe.Error());
        form.show();
    }

    ::testing::AssertionResult OpenPort()
    {
        auto settings = form.comport1().Settings();
        settings.portName = link;
        form.comport1().SetSettings(settings);
        form.opencomport1Click();
        if (!dialogs.errors.empty())
            return ::testing::AssertionFailure() << dialogs.errors.front();
        return ::testing::AssertionSuccess();
    }

    TempDir folder;
    const std::string link { folder.File("COM7") };
    const std::string sent { folder.File("sent.log") };
    FakeWindowDialogs dialogs;
    app::TForm1 form { &dialogs };
};

TEST_F(EndToEnd, EveryPacketTheInstrumentSendsIsLoggedOnce)
{
    QProcess simulator;
    ASSERT_TRUE(StartSimulator(simulator, VIBSIM_PATH, link, sent,
        { QStringLiteral("--rate"), QStringLiteral("max"), QStringLiteral("--count"), QStringLiteral("6000"),
            QStringLiteral("--seed"), QStringLiteral("5"), QStringLiteral("--split"), QStringLiteral("--noise"),
            QStringLiteral("0.05") }));
    ASSERT_TRUE(OpenPort());
    // Opening the port empties its queue: what the instrument sent before
    // (on a busy machine, a packet or so) is not this recording's.
    const std::size_t sentBeforeOpen = SentReadings(sent).size();

    // Runs until the instrument has sent all and the port is drained.
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return simulator.state() == QProcess::NotRunning;
    }, std::chrono::seconds(60)));
    const std::string summary = simulator.readAllStandardOutput().toStdString();
    const auto expected = SentReadings(sent);
    ASSERT_EQ(expected.size(), 6000u) << summary;
    WaitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return form.Log().Count() >= expected.size();
    }, std::chrono::seconds(10));
    // Everything sent once the port was open is in the log once, in order.
    const auto logged = LoggedReadings(form.Log());
    ASSERT_LE(logged.size(), expected.size());
    const std::size_t missed = expected.size() - logged.size();
    EXPECT_LE(missed, sentBeforeOpen) << "readings sent after the port opened are missing";
    EXPECT_TRUE(std::equal(logged.begin(), logged.end(), expected.begin() + static_cast<std::ptrdiff_t>(missed)))
        << "the log is not what was sent";
    // Nothing was rejected; the instrument leaving at the end is told once.
    for (const auto& error : dialogs.errors)
        EXPECT_EQ(error.rfind("Connection to com port lost (Error: ", 0), 0u) << error;
    EXPECT_LE(dialogs.errors.size(), 1u);
    EXPECT_EQ(form.Series().Count(), 2 * logged.size());
}

TEST_F(EndToEnd, TenSecondsOfABusyWindowLoseNothingAtTheLineRate)
{
    // Twelve and a half seconds of readings at the full rate of the line.
    QProcess simulator;
    ASSERT_TRUE(StartSimulator(simulator, VIBSIM_PATH, link, sent,
        { QStringLiteral("--rate"), QStringLiteral("1280"), QStringLiteral("--count"), QStringLiteral("16000"),
            QStringLiteral("--seed"), QStringLiteral("7") }));
    ASSERT_TRUE(OpenPort());
    QTest::qWait(500);

    // The window's thread does nothing else for ten seconds: some 115 KB
    // arrive meanwhile, far more than the line's own buffer holds.
    const std::size_t loggedBefore = form.Log().Count();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    EXPECT_EQ(form.Log().Count(), loggedBefore) << "packets are handled on the window's thread only";

    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return simulator.state() == QProcess::NotRunning;
    }, std::chrono::seconds(60)));
    const std::string summary = simulator.readAllStandardOutput().toStdString();
    // The instrument never had to drop a packet for want of a reader.
    const std::string complaints = simulator.readAllStandardError().toStdString();
    EXPECT_EQ(complaints.find("dropping"), std::string::npos) << complaints;
    const auto expected = SentReadings(sent);
    ASSERT_EQ(expected.size(), 16000u) << summary;
    QTest::qWait(200);
    QCoreApplication::processEvents();

    // Everything sent after the port opened is in the log once, in order.
    const auto logged = LoggedReadings(form.Log());
    ASSERT_GT(logged.size(), 15000u);
    ASSERT_LE(logged.size(), expected.size());
    const std::size_t first = expected.size() - logged.size();
    EXPECT_LT(first, 2600u) << "more was discarded at opening than the line buffers";
    EXPECT_TRUE(std::equal(logged.begin(), logged.end(), expected.begin() + static_cast<std::ptrdiff_t>(first)))
        << "the log is not the run of readings sent after the port opened";
}

// The user changes the line's settings while the instrument sends at the
// line rate: the open port takes each at once, and no packet is lost, cut or
// repeated.
TEST_F(EndToEnd, SettingsChangedWhileReadingLoseNothing)
{
    QProcess simulator;
    ASSERT_TRUE(StartSimulator(simulator, VIBSIM_PATH, link, sent,
        { QStringLiteral("--rate"), QStringLiteral("1280"), QStringLiteral("--count"), QStringLiteral("6400"),
            QStringLiteral("--seed"), QStringLiteral("11") }));
    ASSERT_TRUE(OpenPort());

    // A pseudo-terminal takes rate, stop bits and flow control; it refuses
    // other character framing, which then leaves the open line as it was.
    struct Change {
        std::function<void(acquisition::SetupChoice&)> apply;
        bool refused;
    };
    const std::vector<Change> changes {
        { [](auto& c) { c.baudRate = 57600; }, false },
        { [](auto& c) { c.stopBits = acquisition::StopBits::Two; }, false },
        { [](auto& c) { c.flow = acquisition::FlowChoice::Hardware; }, false },
        { [](auto& c) { c.dataBits = 7; }, true },
        { [](auto& c) { c.flow = acquisition::FlowChoice::Software; }, false },
        { [](auto& c) { c.parity = acquisition::Parity::Even; }, true },
        { [](auto& c) { c.baudRate = 115200; c.stopBits = acquisition::StopBits::One; c.flow = acquisition::FlowChoice::None; }, false },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        QTest::qWait(400);
        const acquisition::PortSettings before = form.comport1().Settings();
        acquisition::SetupChoice choice = acquisition::ChoiceOf(before);
        changes[i].apply(choice);
        dialogs.setupChoice = choice;
        dialogs.errors.clear();
        form.Button1Click();
        ASSERT_TRUE(form.comport1().Connected());
        if (changes[i].refused) {
            EXPECT_EQ(dialogs.errors, std::vector<std::string> { "SetCommState function failed (Error: 22)" });
            EXPECT_EQ(form.comport1().Settings(), before);
        } else {
            ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors.front();
            EXPECT_EQ(acquisition::ChoiceOf(form.comport1().Settings()), choice);
        }
    }
    dialogs.errors.clear();

    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return simulator.state() == QProcess::NotRunning;
    }, std::chrono::seconds(60)));
    const std::string summary = simulator.readAllStandardOutput().toStdString();
    const auto expected = SentReadings(sent);
    ASSERT_EQ(expected.size(), 6400u) << summary;
    QTest::qWait(200);
    QCoreApplication::processEvents();

    // Everything sent after the port opened is in the log once, in order.
    const auto logged = LoggedReadings(form.Log());
    ASSERT_GT(logged.size(), 5000u);
    ASSERT_LE(logged.size(), expected.size());
    const std::size_t first = expected.size() - logged.size();
    EXPECT_TRUE(std::equal(logged.begin(), logged.end(), expected.begin() + static_cast<std::ptrdiff_t>(first)))
        << "the log is not the run of readings sent after the port opened";
    for (const auto& error : dialogs.errors)
        EXPECT_EQ(error.rfind("Connection to com port lost (Error: ", 0), 0u) << error;
}

}
