#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

namespace ostrel::app {

// The port-state lamp: a black 25 x 25 square with a horizontal bar lamp of
// 17 x 7 pixels in its middle, red while the port is closed (off) and lime
// while it is open (on). Off at start.
class Led final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 25;
    static constexpr int kLampWidth = 17;
    static constexpr int kLampHeight = 7;
    static inline const QColor kOffColour { 255, 0, 0 };
    static inline const QColor kOnColour { 0, 255, 0 };

    explicit Led(QWidget* parent = nullptr);

    bool IsOn() const { return m_on; }
    void SetOn(bool on);

    // The bar lamp's rectangle within the widget.
    QRect LampRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_on { false };
};

}
