// The standard dialogs the window opens speak the user's language through
// Qt's own translations, and stay English where Qt has none.
#include "ui/app/QtTranslations.h"
#include "ui/app/WindowDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLocale>
#include <QMessageBox>
#include <QPrinter>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace ostrel;

// The texts of the buttons of the next modal dialog, which is then closed
// without a choice.
QStringList ButtonsOfNextDialog(const std::function<void()>& open, QString* title = nullptr)
{
    QStringList texts;
    // Queued before open() blocks and run by the dialog's own event loop; open() must therefore
    // show a modal dialog, which is the active one when the timer fires.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (title)
            *title = dialog->windowTitle();
        // The search goes through nested widgets too, so the list can hold more buttons than the
        // expected ones; the tests ask for contained texts.
        for (const auto* button : dialog->findChildren<QAbstractButton*>())
            texts << button->text();
        // Ends the dialog's event loop, which lets open() return with the texts collected.
        dialog->reject();
    });
    open();
    return texts;
}

// The ampersands belong to the button texts as Qt holds them, and the comparison is exact, so they
// are part of the expected values. With translated false, no translator may come back and the
// English texts are expected.
struct LanguageCase {
    const char* locale;
    bool translated;
    const char* yes;
    const char* no;
    const char* cancel;
    const char* printTitle;
};

TEST(QtTranslations, StandardDialogsSpeakTheUsersLanguage)
{
    const LanguageCase cases[] = {
        { "da_DK", true, "&Ja", "&Nej", "Annuller", "Udskriv" },
        { "de_DE", true, "&Ja", "&Nein", "Abbrechen", "Drucken" },
        // Greenlandic: Qt has no translation, so English stays.
        { "kl_GL", false, "&Yes", "&No", "Cancel", "Print" },
    };
    for (const auto& language : cases) {
        SCOPED_TRACE(language.locale);
        const auto translator = app::InstallQtTranslations(QLocale(QString::fromLatin1(language.locale)));
        EXPECT_EQ(translator != nullptr, language.translated);

        app::QtWindowDialogs dialogs(nullptr);
        // The question stays Danish in every pass, being the caller's own text; the buttons are
        // what follows the locale.
        const QStringList question = ButtonsOfNextDialog([&] { dialogs.Confirm("Vil du slette data ?", "Ostrel"); });
        EXPECT_TRUE(question.contains(QString::fromUtf8(language.yes))) << question.join('|').toStdString();
        EXPECT_TRUE(question.contains(QString::fromUtf8(language.no))) << question.join('|').toStdString();

        // The two lambdas have different types, so both are wrapped in std::function to share one
        // list.
        for (auto open : { std::function<void()>([&] { dialogs.OpenFileName("Vibration filer|*.vib"); }),
                 std::function<void()>([&] { dialogs.SaveFileName("Vibration filer|*.vib"); }) }) {
            const QStringList fileDialog = ButtonsOfNextDialog(open);
            EXPECT_TRUE(fileDialog.contains(QString::fromUtf8(language.cancel))) << fileDialog.join('|').toStdString();
        }

        QPrinter printer;
        QString printTitle;
        const QStringList printDialog = ButtonsOfNextDialog([&] { dialogs.ChoosePrinter(printer); }, &printTitle);
        EXPECT_EQ(printTitle, QString::fromUtf8(language.printTitle));
        EXPECT_TRUE(printDialog.contains(QString::fromUtf8(language.cancel))) << printDialog.join('|').toStdString();
    }
}

}
