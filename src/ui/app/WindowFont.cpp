#include "ui/app/WindowFont.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QFontDatabase>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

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
        , m_window(window)
        , m_outerSize(outerSize)
    {
        // A window manager frames the window some time after it is shown,
        // and tells no event of it: look until the frame is there, soon at
        // first and then less and less often, so that a screen without a
        // window manager costs a dozen looks.
        m_poll.setInterval(kFirstLookMs);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            if (!FitToFrame() && m_waited.elapsed() > kLongestWaitMs)
                Done();
            else if (!m_done)
                m_poll.setInterval(std::min(2 * m_poll.interval(), kLongestLookIntervalMs));
        });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !m_poll.isActive()) {
            m_waited.start();
            m_poll.start(kFirstLookMs);
        }
        if (event->type() == QEvent::Show || event->type() == QEvent::Move || event->type() == QEvent::Resize)
            FitToFrame();
        return false;
    }

private:
    static constexpr qint64 kLongestWaitMs = 5000;
    static constexpr int kFirstLookMs = 20;
    static constexpr int kLongestLookIntervalMs = 640;

    // Shrinks the client area by the frame once it is known.
    bool FitToFrame()
    {
        if (m_done)
            return true;
        // The window's own frame margins: the widget's frame geometry is
        // only brought up to date when the window moves.
        const QWindow* handle = m_window.windowHandle();
        if (!handle)
            return false;
        const QMargins margins = handle->frameMargins();
        const QSize frame(margins.left() + margins.right(), margins.top() + margins.bottom());
        if (frame.width() <= 0 && frame.height() <= 0)
            return false;
        m_window.resize(m_outerSize - frame);
        Done();
        return true;
    }

    void Done()
    {
        m_done = true;
        m_poll.stop();
        m_window.removeEventFilter(this);
        deleteLater();
    }

    QWidget& m_window;
    QSize m_outerSize;
    QTimer m_poll;
    QElapsedTimer m_waited;
    bool m_done { false };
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
