#include "support/PseudoTerminal.h"
#include "support/RealComponent.h"
#include "core/acquisition/SerialPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

using ostrel::acquisition::PortSettings;
using ostrel::acquisition::SerialPort;
using ostrel::testing::PseudoTerminal;

namespace {

// The instrument's packets, one a millisecond, as evenly as the line runs
// them: the reader wakes its owner once for each gathering of them, not for
// each, and hands over every byte in order.
TEST(ReaderPace, WakesTheOwnerAtTheFramePaceWhileReadingsFlow)
{
    PseudoTerminal pty;
    OSTREL_REQUIRE_PTY(pty);
    std::mutex mutex;
    std::condition_variable woken;
    int wakeUps = 0;
    SerialPort port([&] {
        std::lock_guard lock(mutex);
        ++wakeUps;
        woken.notify_one();
    });
    PortSettings settings;
    settings.portName = pty.SlavePath();
    ASSERT_TRUE(port.Open(settings));

    constexpr int kPackets = 1000;
    std::string sent;
    for (int i = 0; i < kPackets; ++i)
        sent += "X" + std::to_string(100 + i % 900) + "Y" + std::to_string(100 + (i * 7) % 900) + ",";
    const auto begin = std::chrono::steady_clock::now();
    std::thread instrument([&] {
        for (int i = 0; i < kPackets; ++i) {
            pty.Write(std::string_view(sent).substr(static_cast<std::size_t>(i) * 9, 9));
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(i + 1));
        }
    });

    // The owner: takes what was gathered each time it is woken.
    std::string received;
    const auto deadline = begin + std::chrono::seconds(20);
    while (received.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        std::unique_lock lock(mutex);
        woken.wait_for(lock, std::chrono::milliseconds(100));
        lock.unlock();
        received += port.TakeReceived();
    }
    instrument.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    port.Close();

    EXPECT_EQ(received, sent);
    std::lock_guard lock(mutex);
    EXPECT_GE(wakeUps, 2);
    // At most once a gathering; a busy machine only makes it fewer.
    EXPECT_LE(wakeUps, static_cast<int>(seconds * 1000.0 / SerialPort::kGatherMilliseconds) + 2) << "in " << seconds << " s";
}

}
