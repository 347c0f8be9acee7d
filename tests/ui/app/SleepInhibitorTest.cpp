/*
 * Checks a lock against sleep on a private bus, with a fake login manager that records the
 * requests and tells when a lock is let go. Acquire does not wait for the lock: the answer comes
 * through the event loop, so the tests process events before they expect Held to turn true.
 * Letting go is likewise checked from the login manager's side, after more events.
 */
#include "support/PseudoTerminal.h"
#include "ui/app/SleepInhibitor.h"
#include "support/PrivateBus.h"
#include "support/TempDir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::testing;
using namespace std::chrono_literals;

namespace {

bool ProcessUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s)
{
    return WaitUntil([&] {
        QCoreApplication::processEvents();
        return condition();
    }, limit);
}

// Lets the event loop run a while, for what must not happen.
void ProcessFor(std::chrono::milliseconds span)
{
    // The condition is never true, so WaitUntil runs for the whole span and its result carries
    // nothing.
    WaitUntil([] {
        QCoreApplication::processEvents();
        return false;
    }, span);
}

class SleepInhibitorTest : public ::testing::Test {
protected:
    TempDir dir;
    PrivateBus bus { dir.Path().string() };
};

TEST_F(SleepInhibitorTest, AsksOnceForTheLockAndLetsItGo)
{
    OSTREL_REQUIRE_BUS(bus);
    FakeLoginManager login(bus.Address());
    ASSERT_TRUE(login.Registered());
    app::SleepInhibitor inhibitor(bus.Address());

    inhibitor.Acquire();
    // Comes before the answer to the first call and must not send a second request.
    inhibitor.Acquire();
    ASSERT_TRUE(ProcessUntil([&] { return inhibitor.Held(); }));
    // Leaves time for a stray second request to arrive before the calls are counted.
    ProcessFor(200ms);
    ASSERT_EQ(login.calls.size(), 1u);
    EXPECT_EQ(login.calls[0].what, "sleep:idle");
    EXPECT_EQ(login.calls[0].who, "Ostrel Vibrations");
    EXPECT_EQ(login.calls[0].why, QString::fromUtf8("Vibrationsmålinger optages fra instrumentet"));
    EXPECT_EQ(login.calls[0].mode, "block");
    EXPECT_FALSE(login.Released(0));

    inhibitor.Release();
    EXPECT_FALSE(inhibitor.Held());
    EXPECT_TRUE(ProcessUntil([&] { return login.Released(0); }));

    // A new recording asks again.
    inhibitor.Acquire();
    ASSERT_TRUE(ProcessUntil([&] { return inhibitor.Held(); }));
    EXPECT_EQ(login.calls.size(), 2u);
}

TEST_F(SleepInhibitorTest, ReleasedBeforeTheAnswerKeepsNoLock)
{
    OSTREL_REQUIRE_BUS(bus);
    FakeLoginManager login(bus.Address());
    app::SleepInhibitor inhibitor(bus.Address());
    inhibitor.Acquire();
    // No events run between the two calls, so the lock arrives when it is no longer wanted and has
    // to be given back then.
    inhibitor.Release();
    ASSERT_TRUE(ProcessUntil([&] { return login.LocksHandedOut() == 1; }));
    EXPECT_TRUE(ProcessUntil([&] { return login.Released(0); }));
    EXPECT_FALSE(inhibitor.Held());
}

TEST_F(SleepInhibitorTest, GoesOnWithoutALoginManager)
{
    OSTREL_REQUIRE_BUS(bus);
    {
        // A bus with nobody holding the name.
        app::SleepInhibitor inhibitor(bus.Address());
        inhibitor.Acquire();
        ProcessFor(500ms);
        EXPECT_FALSE(inhibitor.Held());
        inhibitor.Release();
    }
    {
        // A login manager that refuses the lock.
        FakeLoginManager login(bus.Address());
        login.refuse = true;
        app::SleepInhibitor inhibitor(bus.Address());
        inhibitor.Acquire();
        // Waits for the request first, so that the 200 ms after it are left for the refusal to
        // come back.
        ASSERT_TRUE(ProcessUntil([&] { return login.calls.size() == 1; }));
        ProcessFor(200ms);
        EXPECT_FALSE(inhibitor.Held());
    }
    {
        // No bus at all.
        app::SleepInhibitor inhibitor(QStringLiteral("unix:path=") + QString::fromStdString(dir.File("nothing-here")));
        inhibitor.Acquire();
        ProcessFor(200ms);
        EXPECT_FALSE(inhibitor.Held());
    }
}

}
