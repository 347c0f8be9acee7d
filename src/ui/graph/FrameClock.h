#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace ostrel::graph {

// Paces the repaints of a window: however often its widgets ask for one,
// they repaint together, at most once a period. A request after a quiet
// spell is answered in the next pass of the event loop, so a reading that
// follows a pause shows at once; while readings flow the window repaints
// as often as the port hands them over (25 times a second) and never more
// than some 28 times. Nothing ticks while nobody asks.
class FrameClock final : public QObject {
    Q_OBJECT
public:
    static constexpr int kPeriodMilliseconds = 36;

    explicit FrameClock(QObject* parent = nullptr);

    // Asks for a frame: Frame() follows once, however many requests come
    // before it.
    void Request();
    bool Pending() const { return m_timer.isActive(); }

signals:
    // Widgets that asked repaint now.
    void Frame();

private:
    void Tick();

    QTimer m_timer;
    QElapsedTimer m_sinceFrame;
};

}
