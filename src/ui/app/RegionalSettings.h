#pragma once

#include <QObject>

class QLocale;

namespace ostrel::app {

// The decimal separator of a locale: the first character of its decimal
// symbol, "." when it has none that fits in 8 bits.
char SeparatorOf(const QLocale& locale);

// Feeds the conversions the decimal separator of the user's regional
// settings: once at start and again whenever a locale change is announced.
class RegionalSettings final : public QObject {
    Q_OBJECT
public:
    // Installs itself on the application.
    explicit RegionalSettings(QObject* parent = nullptr);

    // Reads the separator of the current locale now.
    static void Apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}
