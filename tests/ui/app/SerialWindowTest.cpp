/*
 * Runs the main window against a pseudo-terminal in place of a serial line and checks what the
 * user sees: rows, LED, button caption, status line and error boxes. Bytes written to the terminal
 * reach the window through the event loop, so the tests write, process events until the expected
 * rows are there, and then look at the rest. A lost line is played by removing the link that names
 * the terminal and closing its master side. The test of the hourly save needs no port and hands
 * its packets straight to the window.
 */
#include "support/RealComponent.h"
#include "ui/acquisition/ComPort.h"
#include "support/PseudoTerminal.h"
#include "ui/app/Led.h"
#include "ui/app/MainWindow.h"
#include "support/Fakes.h"
#include "support/FakeWindowDialogs.h"
#include "support/TempDir.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

class SerialWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!device.Usable())
            OSTREL_NEEDS_REAL_COMPONENT("no pseudo-terminal: " << device.Error());
        form.autorefresh->setChecked(false);
        UsePort(device.SlavePath());
    }
    void UsePort(const std::string& name)
    {
        auto settings = form.comport1().Settings();
        settings.portName = name;
        form.comport1().SetSettings(settings);
    }
    bool WaitForLines(std::size_t count)
    {
        // Events are processed before each count, as the rows come in through the event loop. The
        // count is a lower bound: a test that needs an exact number checks it afterwards.
        return WaitUntil([&] {
            QCoreApplication::processEvents();
            return form.Log().Count() >= count;
        });
    }

    // The order matters: the window is given the addresses of dialogs and clock, so it is declared
    // after them and destroyed before them.
    PseudoTerminal device;
    FakeWindowDialogs dialogs;
    FixedClock clock;
    app::TForm1 form { &dialogs, &clock };
};

TEST_F(SerialWindowTest, OpeningShowsReadingsAndClosingSaysSo)
{
    // A row and a reading of 2 from before the opening: the row must go with the cleared lists,
    // while the maximum must survive.
    form.comdatapacket1Packet("001Y002");
    QTest::mouseClick(form.opencomport1, Qt::LeftButton);
    ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors.front();
    EXPECT_TRUE(form.comled->IsOn());
    EXPECT_EQ(form.opencomport1->text(), "Luk Com");
    EXPECT_EQ(form.Log().Count(), 0u); // lists cleared on opening
    EXPECT_EQ(form.State().maxreading, 2); // the extremes stay

    // Noise before the first X is skipped, and the second packet is cut between two writes: X01
    // and 3Y400, join to X013Y400, which gives the row 13 400.
    ASSERT_TRUE(device.Write("noiseX012Y345,X01"));
    ASSERT_TRUE(device.Write("3Y400,"));
    ASSERT_TRUE(WaitForLines(2));
    EXPECT_EQ(form.Log().Line(0), "12  345    14: 5: 9   1");
    EXPECT_EQ(form.Log().Line(1), "13  400    14: 5: 9   2");
    EXPECT_EQ(form.maxreadingedit->text(), "400");

    QTest::mouseClick(form.opencomport1, Qt::LeftButton);
    EXPECT_FALSE(form.comled->IsOn());
    EXPECT_EQ(form.opencomport1->text(), "Åben Com");
    EXPECT_EQ(form.Log().Count(), 0u);
    EXPECT_FALSE(form.comport1().Connected());
}

TEST_F(SerialWindowTest, MissingPortLeavesLedAndCaption)
{
    UsePort("/nonexistent/ttyX");
    // Gives the log a row, so that the count of 0 below shows that even a failed opening clears
    // the lists.
    form.comdatapacket1Packet("001Y002");
    QTest::mouseClick(form.opencomport1, Qt::LeftButton);
    EXPECT_EQ(dialogs.errors, std::vector<std::string> { "Unable to open com port (Error: 2)" });
    EXPECT_FALSE(form.comled->IsOn());
    EXPECT_EQ(form.opencomport1->text(), "Åben eller luk Com");
    EXPECT_EQ(form.Log().Count(), 0u);
}

TEST_F(SerialWindowTest, RejectedPacketsNeverStopReceptionNorFloodBoxes)
{
    QTest::mouseClick(form.opencomport1, Qt::LeftButton);
    // Accepted packets are 1 + 50 = 51, and so are the rejected ones. The burst ends with an
    // accepted packet, so once 51 rows are there the last rejected one has been handled too.
    std::string burst = "X0A2Y345,X014Y300,";
    for (int i = 0; i < 50; ++i)
        burst += "XabcY1,X015Y301,";
    ASSERT_TRUE(device.Write(burst));
    ASSERT_TRUE(WaitForLines(51));
    EXPECT_EQ(form.Log().Count(), 51u);
    // Only the first rejection opens a box; the other 50 show up in the status line's count.
    EXPECT_EQ(dialogs.errors, std::vector<std::string> { "'0A2' is not a valid floating point value." });
    EXPECT_EQ(form.statuslabel->text(), "Afviste pakker: 51, senest: 'abc' is not a valid floating point value");
}

TEST_F(SerialWindowTest, DeviceGoingAwayClosesThePortAndItComesBack)
{
    TempDir folder;
    // The window gets a link instead of the terminal's own path, so the test can take the name
    // away and later give it to another terminal.
    const std::string link = folder.File("COM7");
    std::filesystem::create_symlink(device.SlavePath(), link);
    UsePort(link);
    QTest::mouseClick(form.opencomport1, Qt::LeftButton);
    ASSERT_TRUE(form.comled->IsOn());
    // One rejected packet, one good one and the start of a third: a box, a row, and a remainder
    // that must be dropped when the line is lost.
    ASSERT_TRUE(device.Write("X0A2Y345,X012Y345,X9Y"));
    ASSERT_TRUE(WaitForLines(1));
    // The cable is pulled mid-packet; its name goes with it (the terminal's
    // number may go to another program's terminal at once).
    std::filesystem::remove(link);
    device.CloseMaster();

    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return !form.comled->IsOn();
    }));
    EXPECT_EQ(form.opencomport1->text(), "Åben Com");
    ASSERT_EQ(dialogs.errors.size(), 2u);
    EXPECT_EQ(dialogs.errors[0], "'0A2' is not a valid floating point value.");
    EXPECT_EQ(dialogs.errors[1].rfind("Connection to com port lost (Error: ", 0), 0u) << dialogs.errors[1];
    EXPECT_EQ(form.Log().Count(), 1u); // nothing lost
    EXPECT_TRUE(form.comdatapacket1().Buffer().empty()) << "the half packet can never be completed";

    // The device is back under the same name: the port opens by itself and
    // the log goes on, its first packet whole.
    PseudoTerminal again;
    ASSERT_TRUE(again.Usable());
    std::filesystem::create_symlink(again.SlavePath(), link);
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return form.comled->IsOn();
    }));
    EXPECT_EQ(form.opencomport1->text(), "Luk Com");
    ASSERT_TRUE(again.Write("X020Y030,XabcY1,"));
    ASSERT_TRUE(WaitForLines(2));
    // The rejected packet comes after the one that makes row 2, so the wait for rows can end
    // before it is handled; the pause lets it arrive before the checks.
    QTest::qWait(100);
    EXPECT_EQ(form.Log().Line(1), "20  30    14: 5: 9   2");
    // The outage was one box; the reception goes on with its count.
    EXPECT_EQ(dialogs.errors.size(), 2u);
    EXPECT_EQ(form.statuslabel->text().toStdString(), "Afviste pakker: 2, senest: 'abc' is not a valid floating point value");
}

TEST_F(SerialWindowTest, ChoosingAnotherPortWhileWaitingStopsTheRetries)
{
    TempDir folder;
    const std::string link = folder.File("COM7");
    std::filesystem::create_symlink(device.SlavePath(), link);
    UsePort(link);
    QTest::mouseClick(form.opencomport1, Qt::LeftButton);
    ASSERT_TRUE(form.comled->IsOn());
    std::filesystem::remove(link);
    device.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return !form.comled->IsOn();
    }));

    // While the program waits for COM7, the user chooses another port.
    acquisition::SetupChoice choice = acquisition::ChoiceOf(form.comport1().Settings());
    choice.portName = folder.File("COM8");
    dialogs.setupChoice = choice;
    QTest::mouseClick(form.Button1, Qt::LeftButton);

    // COM7 comes back, and stays alone.
    PseudoTerminal again;
    ASSERT_TRUE(again.Usable());
    std::filesystem::create_symlink(again.SlavePath(), link);
    // An absence cannot be waited for, so the loop runs for 2.5 s to give a retry still aimed at
    // COM7 time to find it.
    QTest::qWait(2500);
    EXPECT_FALSE(form.comport1().Connected());
    EXPECT_FALSE(form.comled->IsOn());
    EXPECT_EQ(form.comport1().Settings().portName, folder.File("COM8"));
}

TEST_F(SerialWindowTest, SetupWithAnotherPortReopensAtOnce)
{
    QTest::mouseClick(form.opencomport1, Qt::LeftButton);
    PseudoTerminal other;
    ASSERT_TRUE(other.Usable());
    acquisition::SetupChoice choice = acquisition::ChoiceOf(form.comport1().Settings());
    choice.portName = other.SlavePath();
    choice.baudRate = 9600;
    dialogs.setupChoice = choice;
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors.front();
    EXPECT_EQ(form.comport1().Settings().portName, other.SlavePath());
    EXPECT_EQ(form.comport1().Settings().baudRate, 9600);
    EXPECT_TRUE(form.comport1().Connected());
    EXPECT_TRUE(form.comled->IsOn());
    EXPECT_EQ(form.opencomport1->text(), "Luk Com");
    ASSERT_TRUE(other.Write("X001Y002,"));
    ASSERT_TRUE(WaitForLines(1));
}

TEST_F(SerialWindowTest, SetupWithNoPortMakesTheNextOpeningFail)
{
    acquisition::SetupChoice choice = acquisition::ChoiceOf(form.comport1().Settings());
    choice.portName.clear();
    dialogs.setupChoice = choice;
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_EQ(form.comport1().Settings().portName, "");
    QTest::mouseClick(form.opencomport1, Qt::LeftButton);
    EXPECT_EQ(dialogs.errors, std::vector<std::string> { "Unable to open com port (Error: 2)" });

    // A failed reopening on a new name while open closes the port and the
    // LED and button say so; the rows after the port stay as they were.
    UsePort(device.SlavePath());
    dialogs.errors.clear();
    QTest::mouseClick(form.opencomport1, Qt::LeftButton);
    ASSERT_TRUE(form.comled->IsOn());
    choice.portName = "/nonexistent/ttyY";
    // Differs from the 115200 in use, so the last check can tell that the failed choice was not
    // taken over.
    choice.baudRate = 9600;
    dialogs.setupChoice = choice;
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_EQ(dialogs.errors, std::vector<std::string> { "Unable to open com port (Error: 2)" });
    EXPECT_FALSE(form.comport1().Connected());
    EXPECT_FALSE(form.comled->IsOn());
    EXPECT_EQ(form.comport1().Settings().baudRate, 115200);
}

TEST(ReceptionFailures, FailedHourlySaveIsRetriedAndStaysVisibleUntilOneSucceeds)
{
    FakeWindowDialogs dialogs;
    FixedClock clock;
    app::TForm1 form(&dialogs, &clock);
    form.autorefresh->setChecked(false);
    TempDir folder;
    // A directory removed while it is the working directory takes no new files, whatever rights
    // the test runs with, so the save is sure to fail. It has to be entered before it is removed.
    const std::filesystem::path gone = folder.Path() / "gone";
    std::filesystem::create_directory(gone);
    clock.now = { 14, 0, 1, 0 };
    {
        WorkingDirectory inGone(gone);
        std::filesystem::remove(gone);
        // Each of the two packets tries the save and fails: 2 attempts in the status line, but one
        // box, and both rows stay in the log.
        form.HandleReceivedChunk("X012Y345,X013Y346,");
    }
    EXPECT_EQ(dialogs.errors, std::vector<std::string> { "Cannot create file V_14_0.vib." });
    EXPECT_EQ(form.Log().Count(), 2u);
    EXPECT_EQ(form.statuslabel->text(), QString::fromUtf8("Automatisk gemning mislykkedes (2 forsøg): Cannot create file V_14_0.vib"));

    WorkingDirectory writable(folder.Path());
    clock.now = { 14, 0, 20, 0 };
    // The third packet, at 14:00:20, tries again and succeeds: the file gets the two kept rows and
    // the new one, and log and status line are emptied.
    form.HandleReceivedChunk("X014Y347,");
    EXPECT_EQ(form.Log().Count(), 0u);
    EXPECT_EQ(ReadBytes("V_14_0.vib"), "12  345    14: 0: 1   1\r\n13  346    14: 0: 1   2\r\n14  347    14: 0: 20   3\r\n");
    EXPECT_EQ(form.statuslabel->text(), "");
    EXPECT_EQ(dialogs.errors.size(), 1u);
}

}
