#pragma once

#include "pipeline/Common.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ostrel::bench::pipeline {

// Watches what the window puts on the screen: a frame is a repaint of the
// window that paints the chart or the log view, and a reading is shown once
// a frame after it was handled has painted both. Its calls stay inline here:
// they run with every event the window handles.
class FrameWatch {
public:
    void Watch(QWidget* chart, QWidget* logViewport)
    {
        m_chart = chart;
        m_log = logViewport;
    }

    // The longest event the window's thread spent on, and what it was.
    void Handled(QEvent::Type type, const char* receiverClass, Clock::duration took, double cpuMs = 0.0)
    {
        if (cpuMs > kLongEventCpuMs) {
            ++m_longEvents;
            m_longEventsCpuMs += cpuMs;
        }
        // A frame's work takes a millisecond or two: an event that ran or
        // waited far longer was held up by the machine.
        if (took > kStall) {
            const auto end = Clock::now();
            m_stalls.push_back({ end - took, end });
        }
        if (took > std::chrono::milliseconds(50) && m_slowEvents.size() < 20) {
            std::string inside;
            for (const auto& [name, spent] : m_nested)
                if (spent > std::chrono::milliseconds(5))
                    inside += "; " + *name + " " + std::to_string(static_cast<int>(1e3 * Seconds(spent))) + " ms";
            char line[512];
            std::snprintf(line, sizeof line, "at %.2f s: %.0f ms (%.0f ms CPU), event %d to %s%s", Seconds(Clock::now() - m_since),
                1e3 * Seconds(took), cpuMs, static_cast<int>(type), receiverClass, inside.c_str());
            m_slowEvents.emplace_back(line);
        }
        m_nested.clear();
        // Keyed by the class name's address, which its meta-object keeps:
        // the names are only spelt out for the report.
        auto& spent = m_cpuByEvent[{ static_cast<int>(type), receiverClass }];
        spent.first += cpuMs;
        ++spent.second;
        if (took > m_longestEvent) {
            m_longestEvent = took;
            m_longestEventName = std::to_string(static_cast<int>(type)) + " to " + receiverClass;
        }
    }
    double LongestEventMs() const { return 1e3 * Seconds(m_longestEvent); }
    // Events that took more CPU time than any frame's work does: a frame
    // costs a millisecond or two, so these are mostly time the machine took
    // from the thread while it counted as running.
    static constexpr double kLongEventCpuMs = 20.0;
    // Longer than that, in wall time, an event or a sleeping thread's
    // wake-up was held up by the machine.
    static constexpr auto kStall = std::chrono::milliseconds(20);
    int LongEvents() const { return m_longEvents; }
    double LongEventsCpuMs() const { return m_longEventsCpuMs; }
    // Time spent in an event nested in the one being handled.
    void Nested(QEvent::Type type, QObject* receiver, Clock::duration took, double cpuMs)
    {
        std::string const& name = NameOf(static_cast<int>(type), receiver);
        m_nested[&name] += took;
        if (type == QEvent::Paint) {
            auto& spent = m_cpuByPaint[&name];
            spent.first += cpuMs;
            ++spent.second;
            m_paintCpu[&name].push_back(cpuMs);
        }
    }
    // CPU time of the window's thread in each widget's paint events, and
    // how many there were.
    std::map<std::string, std::pair<double, int>> CpuByPaint() const { return Spelt(m_cpuByPaint); }
    // The median CPU time of a widget's paint: what a frame costs when the
    // machine does not stall it.
    double MedianPaintCpuMs(std::string const& name) const
    {
        auto const found = std::find_if(m_paintCpu.begin(), m_paintCpu.end(), [&](auto const& entry) { return *entry.first == name; });
        if (found == m_paintCpu.end() || found->second.empty())
            return 0.0;
        std::vector<double> sorted = found->second;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        return sorted[sorted.size() / 2];
    }
    std::vector<std::string> const& SlowEvents() const { return m_slowEvents; }
    // CPU time of the window's thread by the kind of event it handled, and
    // how many there were.
    std::map<std::string, std::pair<double, int>> CpuByEvent() const
    {
        std::map<std::string, std::pair<double, int>> spelt;
        for (auto const& [key, spent] : m_cpuByEvent)
            spelt[std::to_string(key.first) + " to " + key.second] = spent;
        return spelt;
    }
    std::string const& LongestEventName() const { return m_longestEventName; }

    // A reading was handled.
    void Handled()
    {
        const auto now = Clock::now();
        if (!m_chartPending)
            m_chartPending = now;
        if (!m_logPending)
            m_logPending = now;
        if (!m_firstHandled)
            m_firstHandled = now;
        m_lastHandled = now;
    }

    void BeforeEvent(QObject* receiver, QEvent* event)
    {
        switch (event->type()) {
        case QEvent::Timer:
            ++m_timerEvents;
            ++m_timers[&NameOf(0, receiver)];
            break;
        case QEvent::UpdateRequest:
            ++m_depth;
            break;
        case QEvent::Paint:
            ++m_allPaints;
            if (m_countPaints)
                ++m_paints[&NameOf(0, receiver)];
            if (receiver == m_chart)
                m_chartPainted = true;
            else if (receiver == m_log)
                m_logPainted = true;
            break;
        default:
            break;
        }
    }

    void AfterEvent(QEvent::Type type)
    {
        if (type == QEvent::UpdateRequest)
            --m_depth;
        if ((type == QEvent::UpdateRequest || type == QEvent::Paint) && m_depth == 0 && (m_chartPainted || m_logPainted))
            EndFrame();
    }

    void Reset()
    {
        *this = FrameWatch { m_chart, m_log };
    }

    // Readings handled but not yet shown count as lag up to now.
    void Finish()
    {
        const auto now = Clock::now();
        for (auto* pending : { &m_chartPending, &m_logPending })
            if (*pending)
                m_worstLag = std::max(m_worstLag, now - **pending);
    }

    // Counts the paint events of each widget from now on.
    void CountPaints()
    {
        m_countPaints = true;
        m_paints.clear();
    }
    std::map<std::string, int> Paints() const { return Spelt(m_paints); }
    // Paint events of any widget since the watch was made.
    long AllPaints() const { return m_allPaints; }

    int timerEvents() const { return m_timerEvents; }
    std::map<std::string, int> Timers() const { return Spelt(m_timers); }
    int dataFrames() const { return m_dataFrames; }
    double Flowing() const { return m_firstHandled ? Seconds(*m_lastHandled - *m_firstHandled) : 0.0; }
    double WorstLagMs() const { return 1e3 * Seconds(m_worstLag); }
    // When each frame that showed new readings ended, and how far it was
    // behind the first of them.
    struct ShownFrame {
        Clock::time_point end;
        Clock::duration lag;
    };
    std::vector<ShownFrame> const& ShownFrames() const { return m_shownFrames; }
    // Stretches of time in which an event of the window's thread took over
    // 20 ms.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> const& Stalls() const { return m_stalls; }
    double LongestGapMs() const { return 1e3 * Seconds(m_longestGap); }

    FrameWatch() = default;

private:
    FrameWatch(QWidget* chart, QWidget* log)
        : m_chart(chart)
        , m_log(log)
    {
    }

    void EndFrame()
    {
        const auto now = Clock::now();
        bool showed = false;
        Clock::duration lag {};
        if (m_chartPainted && m_chartPending) {
            lag = std::max(lag, now - *m_chartPending);
            m_chartPending.reset();
            showed = true;
        }
        if (m_logPainted && m_logPending) {
            lag = std::max(lag, now - *m_logPending);
            m_logPending.reset();
            showed = true;
        }
        m_chartPainted = m_logPainted = false;
        if (!showed)
            return;
        m_worstLag = std::max(m_worstLag, lag);
        m_shownFrames.push_back({ now, lag });
        if (m_lastDataFrame)
            m_longestGap = std::max(m_longestGap, now - *m_lastDataFrame);
        m_lastDataFrame = now;
        ++m_dataFrames;
    }

    QWidget* m_chart { nullptr };
    QWidget* m_log { nullptr };
    int m_depth { 0 };
    bool m_chartPainted { false };
    bool m_logPainted { false };
    std::optional<Clock::time_point> m_chartPending;
    std::optional<Clock::time_point> m_logPending;
    std::optional<Clock::time_point> m_firstHandled;
    std::optional<Clock::time_point> m_lastHandled;
    std::optional<Clock::time_point> m_lastDataFrame;
    Clock::duration m_worstLag {};
    std::vector<ShownFrame> m_shownFrames;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> m_stalls;
    Clock::duration m_longestGap {};
    int m_dataFrames { 0 };
    int m_timerEvents { 0 };
    bool m_countPaints { false };
    long m_allPaints { 0 };
    // The watch's own bookkeeping is kept out of the program's way: a
    // receiver's name is spelt once, and the tables are keyed by where it
    // is kept.
    std::map<std::tuple<int, QObject*, const char*>, std::string> m_names;
    std::map<std::string const*, int> m_paints;
    std::map<std::string const*, int> m_timers;
    Clock::duration m_longestEvent {};
    std::string m_longestEventName;
    int m_longEvents { 0 };
    double m_longEventsCpuMs { 0.0 };
    std::map<std::string const*, Clock::duration> m_nested;
    std::vector<std::string> m_slowEvents;
    std::map<std::pair<int, const char*>, std::pair<double, int>> m_cpuByEvent;
    std::map<std::string const*, std::pair<double, int>> m_cpuByPaint;
    std::map<std::string const*, std::vector<double>> m_paintCpu;
    Clock::time_point m_since { Clock::now() };

    // The receiver's name, after the event type unless that is 0.
    std::string const& NameOf(int type, QObject* receiver)
    {
        // An address freed and taken again by another kind of object is
        // told apart by its class.
        auto [found, added] = m_names.try_emplace({ type, receiver, receiver->metaObject()->className() });
        if (added)
            found->second = (type ? std::to_string(type) + " " : std::string()) + PaintedName(receiver);
        return found->second;
    }

    template<typename Value>
    static std::map<std::string, Value> Spelt(std::map<std::string const*, Value> const& byName)
    {
        std::map<std::string, Value> spelt;
        for (auto const& [name, value] : byName)
            spelt[*name] = value;
        return spelt;
    }

    static std::string PaintedName(QObject* receiver)
    {
        std::string name = receiver->metaObject()->className();
        if (!receiver->objectName().isEmpty())
            name += " " + receiver->objectName().toStdString();
        else if (receiver->parent() && !receiver->parent()->objectName().isEmpty())
            name += " in " + receiver->parent()->objectName().toStdString();
        return name;
    }
};

// The one watch of the program.
inline FrameWatch& Watch()
{
    static FrameWatch watch;
    return watch;
}

// The application, with every event it delivers shown to the frame watch.
class WatchedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        Watch().BeforeEvent(receiver, event);
        const auto begin = Clock::now();
        const bool nestedPaint = m_depth > 0 && type == QEvent::Paint;
        const double cpuBegin = m_depth == 0 || nestedPaint ? ThreadCpuMs() : 0.0;
        const char* const className = receiver->metaObject()->className();
        ++m_depth;
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        if (m_depth == 0)
            Watch().Handled(type, className, Clock::now() - begin, ThreadCpuMs() - cpuBegin);
        else if (type == QEvent::Paint || type == QEvent::UpdateRequest || type == QEvent::LayoutRequest)
            Watch().Nested(type, receiver, Clock::now() - begin, nestedPaint ? ThreadCpuMs() - cpuBegin : 0.0);
        Watch().AfterEvent(type);
        return result;
    }

private:
    int m_depth { 0 };
};

}
