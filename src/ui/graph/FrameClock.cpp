/*
 * Merges repaint requests into single frames: Request() arms a single-shot timer for what remains
 * of the period since the last frame, and Tick() restarts that measure and emits Frame().
 */
#include "ui/graph/FrameClock.h"

#include <QtGlobal>

#include <algorithm>

namespace ostrel::graph {

FrameClock::FrameClock(QObject* parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &FrameClock::Tick);
}

void FrameClock::Request()
{
    if (m_timer.isActive())
        return;
    // With 10 ms gone since the last frame the wait is 26 ms; after 36 ms or more, or before the
    // first frame, it is 0.
    qint64 wait = 0;
    if (m_sinceFrame.isValid())
        wait = std::max<qint64>(0, kPeriodMilliseconds - m_sinceFrame.elapsed());
    m_timer.start(static_cast<int>(wait));
}

void FrameClock::Tick()
{
    // Restarted before the signal, so the time the slots take counts towards the next period.
    m_sinceFrame.start();
    // Runs from the event loop: nothing may escape into it.
    try {
        emit Frame();
    } catch (...) {
        if (m_failureHandler)
            m_failureHandler(std::current_exception());
        else
            qWarning("A frame failed");
    }
}

}
