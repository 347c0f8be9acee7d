/*
 * Hands the locale's decimal separator to the base conversions as one char, at construction and
 * again on the application's LocaleChange events.
 */
#include "ui/app/RegionalSettings.h"

#include "core/base/Conversions.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>

namespace ostrel::app {

char SeparatorOf(const QLocale& locale)
{
    const QString symbol = locale.decimalPoint();
    // A comma (0x2C) passes; the Arabic separator U+066B does not fit and gives ".".
    if (symbol.isEmpty() || symbol.front().unicode() > 0xFF)
        return '.';
    return static_cast<char>(symbol.front().unicode());
}

RegionalSettings::RegionalSettings(QObject* parent)
    : QObject(parent)
{
    Apply();
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

void RegionalSettings::Apply()
{
    base::SetDecimalSeparator(SeparatorOf(QLocale()));
}

bool RegionalSettings::eventFilter(QObject* watched, QEvent* event)
{
    // A filter on the application sees other objects' events too, hence the test of watched.
    if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance())
        Apply();
    return QObject::eventFilter(watched, event);
}

}
