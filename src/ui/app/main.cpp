// Ostrel Vibrations: records vibration readings from a measuring instrument
// on a serial line.

#include "ui/app/MainWindow.h"
#include "ui/app/QtTranslations.h"
#include "ui/app/RegionalSettings.h"
#include "ui/app/TerminationSignals.h"
#include "ui/app/WindowDialogs.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include <exception>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel Vibrations"));
    // The standard dialogs in the user's language, English when Qt has no
    // translation for it.
    const auto qtTranslations = ostrel::app::InstallQtTranslations(QLocale());
    // Asked to stop, the program closes as if the user had closed it; a
    // request during start-up takes effect once the window is up.
    ostrel::app::TerminationSignals terminationSignals;

    try {
        ostrel::app::RegionalSettings regionalSettings;
        // Readings are kept in a journal in the working directory as they
        // arrive, so that a crash loses none.
        ostrel::app::TForm1 form1(nullptr, nullptr, ostrel::app::Journaling::InWorkingDirectory);
        form1.show();
        QApplication::exec();
    } catch (...) {
        // A failure during start-up, or one that escapes the event loop, is
        // shown like any other; the program then ends normally.
        ostrel::app::QtWindowDialogs dialogs(nullptr);
        QString message;
        try {
            throw;
        } catch (const std::exception& failure) {
            message = ostrel::app::MessageText(failure.what());
        } catch (...) {
        }
        dialogs.ShowError(message);
    }
    return 0;
}
