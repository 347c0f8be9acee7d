#include "ui/app/LogView.h"
#include "ui/app/QuietScrollBar.h"

#include <QEvent>
#include <QScrollBar>

namespace ostrel::app {

LogView::LogView(model::LogText& text, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_text(text)
{
    setVerticalScrollBar(new QuietScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bars are always on and always off: a new range never shows or
    // hides one. The scroll area would still look at them, and lay itself
    // out again, one event later after every range change: with every frame
    // while readings come in. Resizes lay it out as before.
    for (QScrollBar* bar : { verticalScrollBar(), horizontalScrollBar() })
        disconnect(bar, &QAbstractSlider::rangeChanged, this, nullptr);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    // The view paints every pixel of its viewport itself.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);

    SetFrameClock(m_ownClock);
    m_dragTimer.setInterval(50);
    connect(&m_dragTimer, &QTimer::timeout, this, &LogView::DragScroll);

    // Scrolling by the user or to the cursor decides whether the view keeps
    // to the end; the view's own range updates do not.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_updatingRange)
            m_followEnd = value >= verticalScrollBar()->maximum();
    });

    m_observer = m_text.AddObserver([this](model::TextChange const& change) { OnTextChanged(change); });
    UpdateScrollRange();
}

LogView::~LogView()
{
    m_text.RemoveObserver(m_observer);
}

void LogView::SetFrameClock(graph::FrameClock& clock)
{
    disconnect(m_frameConnection);
    m_clock = &clock;
    m_frameConnection = connect(m_clock, &graph::FrameClock::Frame, this, &LogView::FlushAppends);
    if (m_appendsPending)
        m_clock->Request();
}

void LogView::setReadOnly(bool readOnly)
{
    m_editor.SetAccess(readOnly ? model::Access::ReadOnly : model::Access::ReadWrite);
    viewport()->update();
}

// --- Changes to the log, and repaints paced by the frame clock --------------

void LogView::OnTextChanged(model::TextChange const& change)
{
    switch (change.kind) {
    case model::ChangeKind::Appended:
        // Only the lines at the end change; the cursor and selection stay.
        // The layout and the scroll range catch up once per repaint delay.
        if (m_shownValid && !m_shown.empty() && m_shown.back().start + m_shown.back().length >= change.offset)
            m_shownValid = false;
        // Only the lines that reach the end of the log change.
        while (!m_laidOut.empty()) {
            auto const last = std::prev(m_laidOut.end());
            if (last->second.start + last->second.length < change.offset)
                break;
            m_laidOut.erase(last);
        }
        m_appendsPending = true;
        m_clock->Request();
        return;
    case model::ChangeKind::Edited:
        // The editor has moved the cursor and the selection along.
        ForgetLayouts();
        break;
    case model::ChangeKind::Reset:
        ForgetLayouts();
        InvalidateShown();
        UpdateScrollRange();
        SetTopLine(0);
        viewport()->update();
        return;
    }
    InvalidateShown();
    UpdateScrollRange();
    viewport()->update();
}

void LogView::FlushAppends()
{
    if (!m_appendsPending)
        return;
    m_appendsPending = false;
    UpdateScrollRange();
    if (!m_shownValid)
        viewport()->update();
}

// --- Widget events ----------------------------------------------------------

void LogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    ForgetLayouts();
    InvalidateShown();
    UpdateScrollRange();
}

void LogView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    m_text.CloseUndoGroup();
    viewport()->update();
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        ForgetLayouts();
        InvalidateShown();
        UpdateScrollRange();
        viewport()->update();
    }
}

}
