#pragma once

#include "core/app/NumericField.h"

#include <QLineEdit>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace ostrel::app {

enum class StepDirection {
    Up,
    Down,
};

// The part of the up-and-down button a point lies on. The button is split
// along its diagonal from the top-right to the bottom-left corner: the
// upper-left triangle steps up, the lower-right triangle steps down.
enum class StepHalf {
    None,
    Up,
    Down,
};

// The small up-and-down button at the right end of a NumericEdit. A press on
// a half asks for one step at once; holding the button asks again after
// 400 ms and then every 100 ms, each time only while the pointer is on the
// half first pressed.
class UpDownButton final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFirstRepeatDelayMs = 400;
    static constexpr int kRepeatIntervalMs = 100;

    explicit UpDownButton(QWidget* parent = nullptr);

    // The half under a point in this button's coordinates; None outside it.
    StepHalf HalfAt(QPoint point) const;

    QSize sizeHint() const override;

signals:
    // A press landed on the button (before the first step is asked for).
    void Pressed();
    void StepRequested(ostrel::app::StepDirection direction);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void hideEvent(QHideEvent*) override;
    void changeEvent(QEvent*) override;

private:
    void Repeat();
    void StopRepeating();
    void RequestStep(StepHalf half);

    QTimer m_repeatTimer;
    StepHalf m_pressedHalf { StepHalf::None };
    StepHalf m_pointerHalf { StepHalf::None };
};

// The text editor inside a NumericEdit: it refuses characters the field
// cannot hold, hands Enter and Escape on to the window and turns the Up and
// Down keys into steps. Pasted text is taken as it is.
class NumericLineEdit final : public QLineEdit {
    Q_OBJECT
public:
    NumericLineEdit(NumericKind kind, QWidget* parent = nullptr);

signals:
    void StepRequested(ostrel::app::StepDirection direction);
    // A typed character was refused (the program has just beeped).
    void KeyRefused();

protected:
    void keyPressEvent(QKeyEvent*) override;

private:
    bool AcceptsTypedText(QString const& typed) const;

    NumericKind m_kind { NumericKind::Decimal };
};

// An edit field for a number with an up-and-down button at its right end.
// The value is read from the text every time it is asked for; a step writes
// the stepped value back as text.
class NumericEdit final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kButtonWidth = 15;

    NumericEdit(NumericKind kind, double step, QString const& text = {}, QWidget* parent = nullptr);

    NumericKind Kind() const { return m_kind; }
    double StepSize() const { return m_step; }

    // The current text read as the field's kind of number; 0 when unreadable.
    double Value() const;

    QString Text() const;
    void SetText(QString const& text);

    // Adds the step to (Up) or subtracts it from (Down) the current value.
    void Step(StepDirection direction);

    QLineEdit* Editor() { return m_editor; }
    UpDownButton* Button() { return m_button; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A typed character was refused with a beep.
    void KeyRefused();

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void LayOut();

    NumericKind m_kind { NumericKind::Decimal };
    double m_step { 1.0 };
    NumericLineEdit* m_editor { nullptr };
    UpDownButton* m_button { nullptr };
    // The value of the text as last read, and the separator it was read with.
    mutable std::optional<double> m_cachedValue;
    mutable char m_cachedSeparator { '.' };
};

}
