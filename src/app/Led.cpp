/*
 * Draws a round lamp in one of two colours and gives assistive technology the same state as "on"
 * or "off". SetOn stores the state and schedules a repaint; paintEvent reads it later to choose
 * the colour.
 */
#include "app/Led.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace ostrel::app {

namespace {

const QColor kOffColour { 139, 0, 0 };
const QColor kOnColour { 0, 255, 0 };

}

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

QSize Led::sizeHint() const
{
    return { kSize, kSize };
}

void Led::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // The lamp fits the shorter side, less one pixel at each edge: 25 by 25 gives a diameter of 23
    // at offset 1.
    const qreal diameter = std::min(width(), height()) - 2.0;
    if (diameter <= 0)
        return;
    const QRectF lamp { (width() - diameter) / 2.0, (height() - diameter) / 2.0, diameter, diameter };
    const QColor colour = m_on ? kOnColour : kOffColour;

    // A flat body with a soft highlight towards the upper left.
    painter.setPen(QPen(colour.darker(200), 1.0));
    painter.setBrush(colour);
    painter.drawEllipse(lamp);

    // The glint's centre lies 0.32 of the diameter in from the bounding square's corner, so its
    // 0.22 radius stays inside the lamp.
    const QPointF glint = lamp.topLeft() + QPointF(diameter * 0.32, diameter * 0.32);
    QRadialGradient highlight(glint, diameter * 0.22);
    highlight.setColorAt(0.0, QColor(255, 255, 255, 160));
    highlight.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(highlight);
    painter.drawEllipse(glint, diameter * 0.22, diameter * 0.22);
}

}
