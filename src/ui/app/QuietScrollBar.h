#pragma once

#include <QScrollBar>
#include <QStyleOptionSlider>

#include <optional>
#include <typeinfo>

namespace ostrel::app {

// A scroll bar that repaints only when what it shows changes: while readings
// come in the range grows many times a second, and a long log's slider moves
// by less than a pixel most of those times.
class QuietScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    // The changes made until EndChanges are looked at once, then, with no
    // event of their own: the view moves the bar with every frame.
    void BeginChanges() { ++m_changing; }
    void EndChanges()
    {
        if (--m_changing == 0 && m_checkPending)
            Check();
    }

protected:
    void sliderChange(SliderChange) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        QRect slider;
        bool atMinimum { false };
        bool atMaximum { false };
        bool operator==(Look const&) const = default;
    };

    void Check();
    Look LookFor(QStyleOptionSlider const& option) const;

    // The look last painted, and the style option it was painted with.
    std::optional<Look> m_look;
    QStyleOptionSlider m_option;
    bool m_checkPending { false };
    int m_changing { 0 };
};

// Holds a quiet bar's look while it lives; any other bar goes on as usual.
class BarChanges {
public:
    explicit BarChanges(QScrollBar* bar)
        : m_bar(bar && typeid(*bar) == typeid(QuietScrollBar) ? static_cast<QuietScrollBar*>(bar) : nullptr)
    {
        if (m_bar)
            m_bar->BeginChanges();
    }
    ~BarChanges()
    {
        if (m_bar)
            m_bar->EndChanges();
    }
    BarChanges(BarChanges const&) = delete;
    BarChanges& operator=(BarChanges const&) = delete;

private:
    QuietScrollBar* m_bar { nullptr };
};

}
