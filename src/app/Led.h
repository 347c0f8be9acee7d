#pragma once

#include <QWidget>

namespace ostrel::app {

// A small round lamp showing whether the instrument's port is open: dark red
// when off, bright green when on. Off at start.
class Led final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 25;

    explicit Led(QWidget* parent = nullptr);

    bool IsOn() const { return m_on; }
    void SetOn(bool on);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_on { false };
};

}
