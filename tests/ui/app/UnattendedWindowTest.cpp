#include "ui/acquisition/ComPort.h"
#include "support/PseudoTerminal.h"
#include "ui/app/MainWindow.h"
#include "ui/app/SleepInhibitor.h"
#include "ui/app/UnattendedGuard.h"
#include "support/FakeWatchClock.h"
#include "support/FakeWindowDialogs.h"
#include "support/Fakes.h"
#include "support/PrivateBus.h"
#include "support/RealComponent.h"
#include "support/TempDir.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

using namespace ostrel;
using namespace ostrel::testing;
using namespace std::chrono_literals;

namespace {

class UnattendedWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OSTREL_REQUIRE_PTY(device);
        form.autorefresh->setChecked(false);
        form.Guard().UseClock(watchClock);
        auto settings = form.comport1().Settings();
        settings.portName = device.SlavePath();
        form.comport1().SetSettings(settings);
    }
    std::string Status() const { return form.statuslabel->text().toStdString(); }
    // Waits, running the event loop and so the guard's own timers.
    bool StatusBecomes(const std::function<bool(const std::string&)>& condition)
    {
        return WaitUntil([&] {
            QCoreApplication::processEvents();
            return condition(Status());
        }, 10s);
    }
    bool Contains(const std::string& text)
    {
        return StatusBecomes([&](const std::string& status) { return status.find(text) != std::string::npos; });
    }
    bool Lacks(const std::string& text)
    {
        return StatusBecomes([&](const std::string& status) { return status.find(text) == std::string::npos; });
    }
    bool Handled(const std::function<bool()>& condition)
    {
        return WaitUntil([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    }

    PseudoTerminal device;
    FakeWatchClock watchClock { 14, 5, 0 };
    FakeWindowDialogs dialogs;
    FixedClock clock;
    app::TForm1 form { &dialogs, &clock };
};

const std::string kSilent = "Instrumentet har ikke sendt noget i over 10 sekunder; sidste byte kom kl. ";
const std::string kNoise = "Instrumentet sender kun støj, ingen pakker i over 10 sekunder";

// The instrument stops, sends only noise, sends part of a packet, stops
// again and sends a rejected packet: the status line follows, on the
// window's own timer.
TEST_F(UnattendedWindowTest, SilenceAndNoiseAreToldUntilPacketDataComes)
{
    QTest::mouseClick(form.opencomport1, Qt::LeftButton);
    ASSERT_TRUE(form.comport1().Connected());
    ASSERT_TRUE(device.Write("X012Y345,"));
    ASSERT_TRUE(Handled([&] { return form.Log().Count() == 1; }));

    watchClock.Advance(9s);
    QTest::qWait(1500);
    EXPECT_EQ(Status(), "");
    watchClock.Advance(1s);
    EXPECT_TRUE(Contains(kSilent + "14:05:00")) << Status();

    // Bytes outside any packet: the instrument talks, but only noise.
    watchClock.Advance(5s);
    ASSERT_TRUE(device.Write("noise~~~"));
    EXPECT_TRUE(Contains(kNoise + "; sidste byte kom kl. 14:05:15, sidste pakke kl. 14:05:00")) << Status();

    // The start of a packet counts as data.
    ASSERT_TRUE(device.Write("X01"));
    EXPECT_TRUE(Lacks("Instrumentet")) << Status();
    ASSERT_TRUE(form.comdatapacket1().InPacket());

    watchClock.Advance(12s);
    EXPECT_TRUE(Contains(kSilent + "14:05:15")) << Status();
    // So does a packet that is rejected.
    ASSERT_TRUE(device.Write(",XabcYdef,"));
    EXPECT_TRUE(Lacks("Instrumentet")) << Status();
    EXPECT_TRUE(Contains("Afviste pakker: 1"));

    // Closing the port ends the watch.
    watchClock.Advance(30s);
    QTest::mouseClick(form.opencomport1, Qt::LeftButton);
    QTest::qWait(1500);
    EXPECT_EQ(Status().find("Instrumentet"), std::string::npos) << Status();
}

TEST_F(UnattendedWindowTest, NothingEverSentNamesTheOpening)
{
    QTest::mouseClick(form.opencomport1, Qt::LeftButton);
    ASSERT_TRUE(form.comport1().Connected());
    watchClock.Advance(10s);
    EXPECT_TRUE(Contains("Instrumentet har ikke sendt noget, siden porten blev åbnet kl. 14:05:00")) << Status();
}

// The hourly files' folder on a small disk that is nearly full.
TEST_F(UnattendedWindowTest, ShortDiskIsToldWithItsFolderAndFreeSpace)
{
    TempDir dir;
    SmallFilesystem disk(dir.Path() / "disk", 1024 * 1024);
    OSTREL_REQUIRE_MOUNTED(disk);
    WorkingDirectory here(dir.Path() / "disk");
    WriteBytes("yesterday.vib", std::string(1000 * 1000, 'x'));

    QTest::mouseClick(form.opencomport1, Qt::LeftButton);
    ASSERT_TRUE(form.comport1().Connected());
    std::string packets;
    for (int i = 0; i < 200; ++i)
        packets += "X012Y345,";
    ASSERT_TRUE(device.Write(packets));
    ASSERT_TRUE(Handled([&] { return form.Log().Count() == 200; }));
    watchClock.Advance(1min);
    form.Guard().CheckNow();
    const std::string folder = (dir.Path() / "disk").string();
    EXPECT_TRUE(Contains("Der er snart ikke plads på disken: " + folder + " har ")) << Status();
    EXPECT_TRUE(Contains(" fri, og timens automatiske gemning kræver omkring ")) << Status();

    // Room again: the warning goes at the next check.
    std::filesystem::remove("yesterday.vib");
    form.Guard().CheckNow();
    EXPECT_TRUE(Lacks("Der er snart ikke plads")) << Status();
}

// A check of the guard's timers that fails is shown as the program shows a
// failure, and the guard goes on checking: nothing escapes into the event loop.
TEST_F(UnattendedWindowTest, AFailingCheckIsShownAndTheGuardGoesOn)
{
    struct BreakableClock final : measurement::WatchClock {
        explicit BreakableClock(measurement::WatchClock& working)
            : inner(working)
        {
        }
        measurement::WatchInstant Now() override
        {
            if (broken)
                throw std::runtime_error("clock broke");
            return inner.Now();
        }
        measurement::WatchClock& inner;
        bool broken { false };
    } clock { watchClock };
    form.Guard().UseClock(clock);
    QTest::mouseClick(form.opencomport1, Qt::LeftButton);
    ASSERT_TRUE(form.comport1().Connected());
    clock.broken = true;
    form.Guard().CheckNow();
    ASSERT_FALSE(dialogs.errors.empty());
    EXPECT_NE(dialogs.errors.back().find("clock broke"), std::string::npos) << dialogs.errors.back();

    // The clock works again: silence is told as ever.
    clock.broken = false;
    watchClock.Advance(11s);
    form.Guard().CheckNow();
    EXPECT_TRUE(Contains("Instrumentet har ikke sendt noget, siden porten blev åbnet kl. ")) << Status();
}

// The window holds the lock while the port is open, also while a lost line
// is waited for, and lets go when the user closes the port.
TEST(UnattendedSleep, RecordingKeepsTheComputerAwake)
{
    TempDir dir;
    PrivateBus bus(dir.Path().string());
    OSTREL_REQUIRE_BUS(bus);
    FakeLoginManager login(bus.Address());
    ASSERT_TRUE(login.Registered());
    PseudoTerminal device;
    ASSERT_TRUE(device.Usable()) << device.Error();

    // The window's inhibitor takes the system bus from the environment.
    const QByteArray previous = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().toUtf8());
    FakeWindowDialogs dialogs;
    FixedClock clock;
    auto form = std::make_unique<app::TForm1>(&dialogs, &clock);
    // Through a link of the test's own, taken away with the device: the
    // terminal's number may go to another program's terminal at once.
    const std::string link = (dir.Path() / "COM3").string();
    std::filesystem::create_symlink(device.SlavePath(), link);
    auto settings = form->comport1().Settings();
    settings.portName = link;
    form->comport1().SetSettings(settings);
    const auto handled = [](const std::function<bool()>& condition) {
        return WaitUntil([&] {
            QCoreApplication::processEvents();
            return condition();
        }, 10s);
    };

    QTest::mouseClick(form->opencomport1, Qt::LeftButton);
    ASSERT_TRUE(handled([&] { return form->Guard().Inhibitor().Held(); }));
    ASSERT_EQ(login.calls.size(), 1u);
    EXPECT_EQ(login.calls[0].what, "sleep:idle");

    std::filesystem::remove(link);
    device.CloseMaster();
    ASSERT_TRUE(handled([&] { return !form->comport1().Connected(); }));
    QTest::qWait(300);
    EXPECT_FALSE(login.Released(0)) << "the lost line is still waited for";

    QTest::mouseClick(form->opencomport1, Qt::LeftButton); // fails: the device is gone
    EXPECT_TRUE(handled([&] { return login.Released(0); }));
    EXPECT_FALSE(form->Guard().Inhibitor().Held());

    // Ending the program lets go as well.
    PseudoTerminal again;
    settings.portName = again.SlavePath();
    form->comport1().SetSettings(settings);
    QTest::mouseClick(form->opencomport1, Qt::LeftButton);
    ASSERT_TRUE(handled([&] { return login.LocksHandedOut() == 2 && form->Guard().Inhibitor().Held(); }))
        << "locks handed out: " << login.LocksHandedOut() << ", held: " << form->Guard().Inhibitor().Held()
        << ", port open: " << form->comport1().Connected()
        << ", last error: " << (dialogs.errors.empty() ? std::string("none") : dialogs.errors.back());
    form.reset();
    EXPECT_TRUE(handled([&] { return login.Released(1); }));

    if (previous.isNull())
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    else
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", previous);
}

}
