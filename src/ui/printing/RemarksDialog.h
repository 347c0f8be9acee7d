#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel::printing {

// The remarks dialog "Udskriv ": one line of remarks printed under the
// graph. It keeps its text from one print to the next. OK and the close box
// both end it; Enter and Escape do not. An ordinary sizeable window with
// minimise, maximise and close buttons.
class TForm2 final : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    QString RemarkText() const;

    QLineEdit* print_text { nullptr };
    QPushButton* ok_knap { nullptr };
    QLabel* Label1 { nullptr };

public slots:
    void ok_knapClick();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Puts the keyboard focus into the remark field.
    void FormShow();
};

}
