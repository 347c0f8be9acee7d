#include "ui/app/QuietScrollBar.h"

#include <QStyle>

namespace ostrel::app {

void QuietScrollBar::sliderChange(SliderChange)
{
    // A new range and the value kept at its end come as several changes:
    // look once they are all made.
    if (m_checkPending)
        return;
    m_checkPending = true;
    if (m_changing > 0)
        return;
    QMetaObject::invokeMethod(this, [this] {
        if (m_checkPending)
            Check();
    }, Qt::QueuedConnection);
}

void QuietScrollBar::paintEvent(QPaintEvent* event)
{
    initStyleOption(&m_option);
    m_look = LookFor(m_option);
    QScrollBar::paintEvent(event);
}

void QuietScrollBar::Check()
{
    m_checkPending = false;
    if (!m_look) {
        update();
        return;
    }
    // The style option of the last paint, with what moves the slider
    // brought up to date: filling one afresh costs more than the rest of
    // the check, and the rest of the bar repaints by itself when it
    // changes.
    m_option.rect = rect();
    m_option.minimum = minimum();
    m_option.maximum = maximum();
    m_option.sliderPosition = sliderPosition();
    m_option.sliderValue = value();
    m_option.singleStep = singleStep();
    m_option.pageStep = pageStep();
    if (*m_look != LookFor(m_option))
        update();
}

QuietScrollBar::Look QuietScrollBar::LookFor(QStyleOptionSlider const& option) const
{
    return { style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
        value() == minimum(), value() == maximum() };
}

}
