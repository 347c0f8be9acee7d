// The view given a line far longer than any reading: a file of one line of
// 100 MB, plain or binary, loaded into the log.

#include "ui/app/LogView.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

using namespace ostrel::app;
using namespace ostrel::model;

namespace {

// The peak resident memory of this process so far, in bytes.
std::size_t PeakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            std::size_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// Ends the test binary with a failure when a step has not come back within
// its time, so that a view that hangs fails the test instead of holding up
// the whole run.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, char const* what)
        : m_thread([this, limit, what] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                std::fprintf(stderr, "Watchdog: %s took more than %lld s\n", what, static_cast<long long>(limit.count()));
                std::fflush(stderr);
                std::_Exit(EXIT_FAILURE);
            }
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished { false };
    std::thread m_thread;
};

enum class Bytes { Plain, Binary };

struct LongLineCase {
    char const* name;
    Bytes bytes;
};

void PrintTo(LongLineCase const& lineCase, std::ostream* out)
{
    *out << lineCase.name;
}

constexpr std::size_t kLineBytes = 100u * 1000u * 1000u;

// One line of `size` bytes: printable ASCII, or every byte value but no
// CR LF pair (which would break the line).
std::string MakeLine(Bytes bytes, std::size_t size)
{
    std::string line(size, '\0');
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        const auto value = static_cast<unsigned char>(state >> 24);
        if (bytes == Bytes::Plain)
            line[i] = static_cast<char>('!' + value % 94);
        else
            line[i] = static_cast<char>(value == '\n' && i > 0 && line[i - 1] == '\r' ? 'n' : value);
    }
    return line;
}

class LogViewLongLineTest : public testing::TestWithParam<LongLineCase> {
protected:
    void Show()
    {
        m_view = new LogView(m_log, &m_window);
        auto* layout = new QVBoxLayout(&m_window);
        layout->addWidget(m_view);
        m_window.resize(640, 480);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        QApplication::setActiveWindow(&m_window);
        m_view->setFocus();
    }

    // Paints the view now, as the window would on its next frame.
    void Paint() { (void)m_view->viewport()->grab(); }

    LogText m_log;
    QWidget m_window;
    LogView* m_view { nullptr };
};

TEST_P(LogViewLongLineTest, ShowsScrollsEditsAndCopiesInBoundedTimeAndMemory)
{
    const std::string line = MakeLine(GetParam().bytes, kLineBytes);
    m_log.Replace(line);
    const std::size_t before = PeakResidentBytes();
    QElapsedTimer clock;

    clock.start();
    {
        Watchdog watchdog(std::chrono::seconds(30), "showing the line");
        Show();
        Paint();
    }
    const qint64 showMs = clock.restart();
    {
        Watchdog watchdog(std::chrono::seconds(30), "going to the end and typing there");
        QTest::keyClick(m_view, Qt::Key_End, Qt::ControlModifier);
        Paint();
        ASSERT_EQ(m_view->CursorPosition(), kLineBytes);
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(m_view, &press);
        Paint();
        QTest::keyClick(m_view, Qt::Key_Home, Qt::ControlModifier);
        Paint();
        QTest::keyClick(m_view, Qt::Key_Down);
        QTest::keyClick(m_view, Qt::Key_PageDown);
        Paint();
    }
    const qint64 editMs = clock.restart();
    const std::size_t afterEditing = PeakResidentBytes();
    {
        Watchdog watchdog(std::chrono::seconds(60), "selecting all and copying");
        m_view->SelectAll();
        Paint();
        m_view->Copy();
        Paint();
    }
    const qint64 copyMs = clock.restart();
    const std::size_t afterCopying = PeakResidentBytes();

    std::printf("[ figures  ] %s line of %zu bytes: shown in %lld ms, ended, typed and moved in %lld ms, "
                "selected and copied in %lld ms; peak memory +%zu MiB after editing, +%zu MiB after copying\n",
        GetParam().name, kLineBytes, static_cast<long long>(showMs), static_cast<long long>(editMs),
        static_cast<long long>(copyMs), (afterEditing - before) >> 20, (afterCopying - before) >> 20);

    // The log keeps every byte, with the typed one at the end.
    ASSERT_EQ(m_log.Size(), kLineBytes + 1);
    EXPECT_EQ(m_log.At(kLineBytes), 'x');
    std::size_t offset = 0;
    bool same = true;
    m_log.ForEachChunk([&](std::string_view piece) {
        const std::size_t compared = std::min(piece.size(), line.size() - std::min(offset, line.size()));
        same = same && piece.substr(0, compared) == std::string_view(line).substr(offset, compared);
        offset += piece.size();
    });
    EXPECT_TRUE(same);
    // The clipboard has the whole line, as Latin-1.
    const QString copied = QApplication::clipboard()->text();
    ASSERT_EQ(static_cast<std::size_t>(copied.size()), kLineBytes + 1);
    EXPECT_EQ(copied.at(copied.size() - 1), QChar('x'));
    EXPECT_EQ(copied.at(12345).unicode(), static_cast<unsigned char>(line[12345]));

    // Showing and editing the line takes memory of its own bounded by the
    // view's size, not by the line.
    EXPECT_LT(afterEditing - before, std::size_t { 64 } << 20);
}

TEST_P(LogViewLongLineTest, MarkStandsForTheBytesNotShown)
{
    struct Length {
        std::size_t bytes;
        bool cut;
    };
    // A line of kShownLineBytes is laid out whole: its end is far below the
    // view. Longer lines end in the mark, in sight.
    for (Length const length : { Length { LogView::kShownLineBytes, false }, Length { LogView::kShownLineBytes + 1, true },
             Length { 3 * LogView::kShownLineBytes, true } }) {
        SCOPED_TRACE(length.bytes);
        const std::string line = MakeLine(GetParam().bytes, length.bytes);
        m_log.Replace("before\r\n" + line + "\r\nafter");
        if (!m_view)
            Show();
        const std::size_t lineStart = 8;
        const std::size_t lineEnd = lineStart + length.bytes;
        m_view->SetCursorPosition(lineEnd);
        Paint();
        const QRect end = m_view->CursorRect();
        if (!length.cut) {
            EXPECT_TRUE(end.isEmpty());
            continue;
        }
        ASSERT_FALSE(end.isEmpty());
        EXPECT_TRUE(m_view->viewport()->rect().contains(end));

        // Up goes to the bytes shown, down comes back after the mark.
        QTest::keyClick(m_view, Qt::Key_Up);
        EXPECT_GE(m_view->CursorPosition(), lineStart);
        EXPECT_LT(m_view->CursorPosition(), lineStart + LogView::kShownLineBytes);
        QTest::keyClick(m_view, Qt::Key_Down);
        EXPECT_EQ(m_view->CursorPosition(), lineEnd);

        // Clicking the mark puts the cursor at the end of the line.
        m_view->SetCursorPosition(lineStart);
        const QPoint onMark(end.left() - 4, end.center().y());
        QWidget* viewport = m_view->viewport();
        QMouseEvent press(QEvent::MouseButtonPress, onMark, viewport->mapToGlobal(onMark), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, onMark, viewport->mapToGlobal(onMark), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &release);
        EXPECT_EQ(m_view->CursorPosition(), lineEnd);

        // Typing in the hidden part edits the log there; the cursor stays
        // in sight after the mark.
        const std::size_t hidden = lineEnd - 5;
        m_view->SetCursorPosition(hidden);
        QKeyEvent type(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(m_view, &type);
        Paint();
        EXPECT_EQ(m_view->CursorPosition(), hidden + 1);
        EXPECT_FALSE(m_view->CursorRect().isEmpty());
        std::string expected = "before\r\n" + line + "\r\nafter";
        expected.insert(hidden, "x");
        ASSERT_TRUE(m_log.Text() == expected);

        // A selection from the line's start into the next line copies every
        // byte, hidden ones too.
        m_view->SetCursorPosition(lineStart);
        m_view->SetCursorPosition(lineEnd + 4, CursorMove::Extend);
        Paint();
        EXPECT_TRUE(m_view->SelectedText() == expected.substr(lineStart, length.bytes + 4));
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, LogViewLongLineTest,
    testing::Values(LongLineCase { "Plain", Bytes::Plain }, LongLineCase { "Binary", Bytes::Binary }),
    [](auto const& info) { return std::string(info.param.name); });

}
