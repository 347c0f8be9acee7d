/*
 * Drives a ComPort on the slave side of a pseudo-terminal while the test plays the instrument on
 * the master side. Bytes that arrive wait in the port's queue, which QueuedBytes shows, until the
 * event loop of the owning thread runs or Close hands them on to the chunk handler. Tests of the
 * queue therefore wait without running an event loop, and tests of delivery spin one. The
 * remaining cases cover losing the line, reopening on a new terminal and failing to open at all.
 */
#include "support/RealComponent.h"
#include "ui/acquisition/ComPort.h"

#include "support/PseudoTerminal.h"
#include "core/base/Failure.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using ostrel::acquisition::ComPort;
using ostrel::acquisition::PortSettings;
using ostrel::testing::PatternBytes;
using ostrel::testing::PseudoTerminal;
using ostrel::testing::WaitUntil;

namespace {

constexpr int kWaitLimitMs = 20000;

// A port on a fresh pseudo-terminal, recording every chunk it hands on.
class ComPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_pty.Usable())
            OSTREL_NEEDS_REAL_COMPONENT("this system cannot create a pseudo-terminal: " << m_pty.Error());
        PortSettings settings;
        settings.portName = m_pty.SlavePath();
        m_port.SetSettings(settings);
        // Installed before Open, so the recorder is in place before the first byte can arrive.
        m_port.SetChunkHandler([this](std::string_view chunk) {
            m_chunks.emplace_back(chunk);
            // Once false it stays false, so a single chunk on a wrong thread is remembered. The
            // connected flag below holds only the state at the latest chunk.
            m_onPortThread = m_onPortThread && QThread::currentThread() == m_port.thread();
            m_connectedDuringChunk = m_port.Connected();
        });
        ASSERT_TRUE(m_port.Open().Ok());
    }

    std::string Received() const
    {
        std::string all;
        for (const std::string& chunk : m_chunks)
            all += chunk;
        return all;
    }
    bool WaitForReceived(std::size_t count)
    {
        // qWaitFor runs the event loop while it waits, which delivery depends on; a plain sleep
        // would leave the bytes queued.
        return QTest::qWaitFor([&] { return Received().size() >= count; }, kWaitLimitMs);
    }

    PseudoTerminal m_pty;
    ComPort m_port;
    std::vector<std::string> m_chunks;
    bool m_onPortThread { true };
    bool m_connectedDuringChunk { false };
};

TEST_F(ComPortTest, HandsOnBytesInTheEventLoopOfItsThread)
{
    // The explicit length keeps the NUL inside the string: 3 + 1 + 3 + 2 = 9 bytes. Without it the
    // string would end after "X1,".
    const std::string bytes("X1,\0X2,\r\n", 9);
    ASSERT_TRUE(m_pty.Write(bytes));
    ASSERT_TRUE(WaitForReceived(bytes.size()));
    EXPECT_EQ(Received(), bytes);
    EXPECT_TRUE(m_onPortThread);
    EXPECT_TRUE(m_connectedDuringChunk);
}

TEST_F(ComPortTest, HandsOnBytesWhileAModalDialogRuns)
{
    const std::string bytes = "X12Y34,X56Y78,";
    QDialog dialog;
    bool deliveredWhileModal = false;
    // Replaces the fixture's handler, so m_onPortThread and m_connectedDuringChunk are not updated
    // in this test.
    m_port.SetChunkHandler([&](std::string_view chunk) {
        m_chunks.emplace_back(chunk);
        deliveredWhileModal = QApplication::activeModalWidget() == &dialog;
    });
    // The timer can fire only once exec() below runs its event loop, so the bytes are written
    // while the dialog is already up.
    QTimer::singleShot(0, &dialog, [&] { m_pty.Write(bytes); });
    QTimer check;
    // Compares everything received so far, since the bytes may come in more than one chunk.
    QObject::connect(&check, &QTimer::timeout, &dialog, [&] {
        if (Received() == bytes)
            dialog.accept();
    });
    check.start(5);
    // Only ends the dialog if the bytes never come.
    QTimer::singleShot(kWaitLimitMs, &dialog, &QDialog::reject);

    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(Received(), bytes);
    EXPECT_TRUE(deliveredWhileModal);
}

TEST_F(ComPortTest, BusyOwnerLosesNothingAndGetsEverythingAsOneChunk)
{
    const std::string bytes = PatternBytes(100 * 1024);
    // More than the terminal buffers: the instrument finishes only if the
    // port keeps reading while its owner does nothing.
    ASSERT_EQ(::fcntl(m_pty.Master(), F_SETFL, ::fcntl(m_pty.Master(), F_GETFL) | O_NONBLOCK), 0);
    // Lets the test end the writer even if the port stops reading; otherwise join() could wait
    // forever.
    std::atomic<bool> giveUp { false };
    std::atomic<bool> finished { false };
    std::thread instrument([&] {
        std::string_view rest = bytes;
        while (!rest.empty() && !giveUp) {
            // The 50 ms limit makes the loop look at giveUp again even when the terminal stays
            // full.
            pollfd writable { m_pty.Master(), POLLOUT, 0 };
            ::poll(&writable, 1, 50);
            // A write may take only part: 4096 of the 102400 bytes would leave 98304 for the next
            // round. A failed write returns -1, leaves rest as it is and is tried again.
            const ssize_t written = ::write(m_pty.Master(), rest.data(), rest.size());
            if (written > 0)
                rest.remove_prefix(static_cast<std::size_t>(written));
        }
        finished = rest.empty();
    });
    // The owner is busy: no event loop runs.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const bool wroteAll = WaitUntil([&] { return finished.load(); });
    // Stop and join come before the assertion, because a failed ASSERT returns at once and
    // destroying a thread that is still joinable ends the process.
    giveUp = true;
    instrument.join();
    ASSERT_TRUE(wroteAll) << "the instrument stalled while the owner was busy";
    // The last bytes written may still be in the terminal, so wait until the port has read them
    // too.
    ASSERT_TRUE(WaitUntil([&] { return m_port.QueuedBytes() == bytes.size(); }));
    EXPECT_TRUE(m_chunks.empty());

    // However many reads it took, one wake-up waits, with everything.
    QCoreApplication::processEvents();
    // Gives a second wake-up, if there were one, time to deliver another chunk before the count is
    // checked.
    QTest::qWait(20);
    ASSERT_EQ(m_chunks.size(), 1u);
    EXPECT_EQ(m_chunks.front(), bytes);
}

TEST_F(ComPortTest, CloseHandsOnTheBytesStillQueued)
{
    ASSERT_TRUE(m_pty.Write("X1,X2"));
    ASSERT_TRUE(WaitUntil([&] { return m_port.QueuedBytes() == 5; }));

    // Checked without running the event loop afterwards, so the handler must have been called from
    // within Close itself.
    m_port.Close();
    EXPECT_FALSE(m_port.Connected());
    ASSERT_EQ(m_chunks, std::vector<std::string> { "X1,X2" });
    // Handed on from a closed port, so they start the next log.
    EXPECT_FALSE(m_connectedDuringChunk);

    // The wake-up still waiting finds nothing more.
    QTest::qWait(20);
    EXPECT_EQ(m_chunks.size(), 1u);
    m_port.Close();
    EXPECT_EQ(m_chunks.size(), 1u);
}

TEST_F(ComPortTest, LostLineClosesThePortAndIsSignalledOnce)
{
    QSignalSpy lost(&m_port, &ComPort::LineLost);
    ASSERT_TRUE(m_pty.Write("X1,X2"));
    // Queued before the line goes, so the outcome does not depend on whether the port reads these
    // bytes ahead of the hang-up.
    ASSERT_TRUE(WaitUntil([&] { return m_port.QueuedBytes() == 5; }));
    m_pty.CloseMaster();

    ASSERT_TRUE(QTest::qWaitFor([&] { return lost.count() > 0; }, kWaitLimitMs));
    QTest::qWait(20);
    ASSERT_EQ(lost.count(), 1);
    // The signal's first argument is the errno of the failed read; on Linux, reading a slave whose
    // master is closed gives EIO.
    EXPECT_EQ(lost.front().front().toInt(), EIO);
    EXPECT_FALSE(m_port.Connected());
    EXPECT_EQ(Received(), "X1,X2");

    // Plugged in again: a new terminal.
    PseudoTerminal again;
    ASSERT_TRUE(again.Usable());
    PortSettings settings = m_port.Settings();
    settings.portName = again.SlavePath();
    m_port.SetSettings(settings);
    ASSERT_TRUE(m_port.Open().Ok());
    ASSERT_TRUE(again.Write(",X3,"));
    // Counts from the start of the test: 5 bytes from before the loss and the 4 of ",X3,".
    ASSERT_TRUE(WaitForReceived(9));
    EXPECT_EQ(Received(), "X1,X2,X3,");
    EXPECT_EQ(lost.count(), 1);
}

TEST(ComPort, OpenFailureCarriesTheMessage)
{
    ComPort port;
    PortSettings settings;
    settings.portName = "/nonexistent/ostrel-port";
    port.SetSettings(settings);
    const ostrel::base::Status opened = port.Open();
    ASSERT_FALSE(opened.Ok()) << "opened a missing port";
    // Error 2 is ENOENT, the errno for a path that does not exist.
    EXPECT_EQ(opened.GetError().message, "Unable to open com port (Error: 2)");
    EXPECT_FALSE(port.Connected());
}

}
