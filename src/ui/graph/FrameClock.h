#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <exception>
#include <functional>

namespace ostrel::graph {

// Paces the repaints of a window: however often its widgets ask for one,
// they repaint together, at most once a period. A request after a quiet
// spell is answered in the next pass of the event loop, so a reading that
// follows a pause shows at once; while readings flow the window repaints
// as often as the port hands them over (some 21 times a second) and never more
// than some 28 times. Nothing ticks while nobody asks.
class FrameClock final : public QObject {
    Q_OBJECT
public:
    static constexpr int kPeriodMilliseconds = 36;

    explicit FrameClock(QObject* parent = nullptr);

    // Told of an exception a widget let escape while it answered a frame;
    // the frame ends there, and the exception goes no further.
    using FailureHandler = std::function<void(std::exception_ptr failure)>;

    // Asks for a frame: Frame() follows once, however many requests come
    // before it.
    void Request();
    void SetFailureHandler(FailureHandler handler) { m_failureHandler = std::move(handler); }
    bool Pending() const { return m_timer.isActive(); }

signals:
    // Widgets that asked repaint now.
    void Frame();

private:
    void Tick();

    QTimer m_timer;
    QElapsedTimer m_sinceFrame;
    FailureHandler m_failureHandler;
};

}
