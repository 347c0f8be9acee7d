/*
 * Builds the remarks dialog at fixed positions and hands out the text typed in it. Each time it is
 * shown, showEvent places it and then moves the focus into the field. The OK button ends it
 * through accept(), while keyPressEvent keeps the keys that would end a QDialog from reaching the
 * base class.
 */
#include "ui/printing/RemarksDialog.h"

#include "ui/app/WindowFont.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace ostrel::printing {

TForm2::TForm2(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Udskriv "));
    // An ordinary sizeable window with the system's caption buttons:
    // minimise, maximise and close.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
        | Qt::WindowCloseButtonHint);
    setFont(app::WindowFont());
    app::SetOuterSize(*this, QSize(416, 141));

    Label1 = new QLabel(QStringLiteral("Bemærkninger til målingen : "), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(15, 9, 133, 13);

    print_text = new QLineEdit(this);
    print_text->setObjectName(QStringLiteral("print_text"));
    print_text->setGeometry(12, 33, 376, 21);

    ok_knap = new QPushButton(QStringLiteral("OK"), this);
    ok_knap->setObjectName(QStringLiteral("ok_knap"));
    ok_knap->setGeometry(165, 63, 75, 25);
    ok_knap->setFont(app::WindowFont(app::FontWeight::Bold));
    // Not a default button: Enter in the field leaves the dialog open.
    ok_knap->setAutoDefault(false);
    ok_knap->setDefault(false);
    connect(ok_knap, &QPushButton::clicked, this, &TForm2::ok_knapClick);

    setTabOrder(print_text, ok_knap);
}

QString TForm2::RemarkText() const
{
    return print_text->text();
}

void TForm2::ok_knapClick()
{
    accept();
}

void TForm2::FormShow()
{
    print_text->setFocus(Qt::OtherFocusReason);
}

void TForm2::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (parentWidget()) {
        // Centred over the main window.
        const QRect over = parentWidget()->frameGeometry();
        // The middle of the window's own rectangle is taken off so that the centres meet, not a
        // corner and a centre: with the parent's centre at (500, 400) and its own at (200, 60),
        // the window moves to (300, 340).
        move(over.center() - rect().center());
    }
    FormShow();
}

void TForm2::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    // A line edit passes these keys on to its dialog, where QDialog would click a default button
    // on Return or Enter and reject on Escape.
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

}
