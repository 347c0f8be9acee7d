/*
 * Chooses the windows' font and sizes a window with its frame counted in. The font family is
 * looked up once and reused by later calls. SetOuterSize resizes at once, then leaves an event
 * filter on the window that corrects the size when the frame's extent is known.
 */
#include "app/WindowFont.h"

#include <QEvent>
#include <QFontDatabase>
#include <QWidget>

namespace ostrel::app {

namespace {

QString ChosenFamily()
{
    // Liberation Sans has the metrics of the Windows faces these windows
    // were laid out for; DejaVu Sans is on every Debian machine.
    for (const char* family : { "MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arial", "DejaVu Sans" }) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(family)))
            return QString::fromLatin1(family);
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

class OuterSizeKeeper final : public QObject {
public:
    OuterSizeKeeper(QWidget& window, QSize outerSize)
        : QObject(&window)
        , m_outerSize(outerSize)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Move) {
            auto* window = static_cast<QWidget*>(watched);
            // Both sizes are equal while no frame is known, so the filter keeps waiting. A frame
            // adding 2 by 30 turns an outer 300 by 200 into 298 by 170.
            const QSize frame = window->frameGeometry().size() - window->geometry().size();
            if (frame.width() > 0 || frame.height() > 0) {
                window->resize(m_outerSize - frame);
                // Deletion is deferred because this object's own handler is still running.
                deleteLater();
                window->removeEventFilter(this);
            }
        }
        return false;
    }

private:
    QSize m_outerSize;
};

}

QFont WindowFont(FontWeight weight)
{
    static const QString family = ChosenFamily();
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    font.setBold(weight == FontWeight::Bold);
    return font;
}

void SetOuterSize(QWidget& window, QSize outerSize)
{
    window.resize(outerSize);
    window.installEventFilter(new OuterSizeKeeper(window, outerSize));
}

}
