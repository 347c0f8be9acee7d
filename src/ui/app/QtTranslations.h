#pragma once

#include <QString>

#include <memory>

class QLocale;
class QTranslator;

namespace ostrel::app {

// The folder in which Qt keeps its own translations (qtbase_da.qm, ...).
QString QtTranslationsFolder();

// Installs Qt's own translation for the first of the locale's languages that
// Qt has one for, so that the standard dialogs (the question's Yes and No,
// the file and printer dialogs) speak the user's language; our own texts are
// Danish anyway. Gives the installed translator, which stays in force while
// it lives, or nothing when Qt has no translation for any of the languages:
// the dialogs then stay English.
std::unique_ptr<QTranslator> InstallQtTranslations(const QLocale& locale,
    const QString& folder = QtTranslationsFolder());

}
