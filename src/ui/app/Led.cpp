/*
 * Keeps one on/off flag as the lamp's whole state: SetOn changes it, mirrors it in the accessible
 * description and schedules a repaint, which picks the bar's colour from it.
 */
#include "ui/app/Led.h"

#include <QPainter>

namespace ostrel::app {

Led::Led(QWidget* parent)
    : QWidget(parent)
{
    resize(kSize, kSize);
    setAccessibleName(QStringLiteral("Port state"));
    setAccessibleDescription(QStringLiteral("off"));
}

void Led::SetOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    setAccessibleDescription(on ? QStringLiteral("on") : QStringLiteral("off"));
    update();
}

QRect Led::LampRect() const
{
    // At 25 x 25 the bar starts at x = (25 - 17) / 2 = 4 and y = (25 - 7) / 2 = 9.
    return { (width() - kLampWidth) / 2, (height() - kLampHeight) / 2, kLampWidth, kLampHeight };
}

QSize Led::sizeHint() const
{
    return { kSize, kSize };
}

void Led::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.fillRect(LampRect(), m_on ? kOnColour : kOffColour);
}

}
