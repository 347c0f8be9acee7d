#include "ui/app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace ostrel::app {

QString QtTranslationsFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

std::unique_ptr<QTranslator> InstallQtTranslations(const QLocale& locale, const QString& folder)
{
    auto translator = std::make_unique<QTranslator>();
    // "qt_<language>" gathers the catalogues of Qt's modules (qtbase_da.qm
    // and the rest); the locale's languages are tried in the user's order.
    if (!translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"), folder))
        return nullptr;
    if (!QCoreApplication::installTranslator(translator.get()))
        return nullptr;
    return translator;
}

}
