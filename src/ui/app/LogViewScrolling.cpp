// The scroll bar, the line on top, and keeping the cursor in sight.

#include "ui/app/LogView.h"
#include "ui/app/QuietScrollBar.h"

#include <QScrollBar>

#include <algorithm>
#include <climits>

namespace ostrel::app {

// The bar counts lines, not pixels. Its maximum is the topmost line from which the last line,
// numbered BreakCount, still fits in the view.
void LogView::UpdateScrollRange()
{
    QScrollBar* bar = verticalScrollBar();
    const std::size_t maxTop = FirstLineFitting(m_text.BreakCount());
    const int lineHeight = std::max(Plain().LineSpacing(), 1);
    BarChanges const changes(bar);
    m_updatingRange = true;
    bar->setRange(0, static_cast<int>(std::min<std::size_t>(maxTop, INT_MAX)));
    bar->setSingleStep(1);
    bar->setPageStep(std::max(1, viewport()->height() / lineHeight));
    if (m_followEnd)
        bar->setValue(bar->maximum());
    m_updatingRange = false;
}

void LogView::SetTopLine(std::size_t line)
{
    verticalScrollBar()->setValue(static_cast<int>(std::min<std::size_t>(line, INT_MAX)));
    // Set to where it already was, the bar says nothing: decide here too.
    m_followEnd = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void LogView::ScrollToLine(std::size_t line)
{
    SetTopLine(line);
}

// The pixel deltas are of no use, as a step of the bar is a line of any height: the shown lines
// are found anew and all repainted.
void LogView::scrollContentsBy(int, int)
{
    InvalidateShown();
    viewport()->update();
}

void LogView::EnsureCursorVisible()
{
    const std::size_t line = m_text.LineOf(m_editor.Cursor());
    if (line < FirstVisibleLine()) {
        SetTopLine(line);
        return;
    }
    const int height = viewport()->height();
    for (auto const& shown : ShownLines()) {
        if (shown.index == line) {
            // A line taller than the view never fits, so being at the top is enough; otherwise the
            // view would be moved for nothing at each call.
            if (shown.top + shown.height <= height || shown.top == 0)
                return;
            break;
        }
    }
    SetTopLine(FirstLineFitting(line));
}

}
