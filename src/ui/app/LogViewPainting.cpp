// Painting the lines in sight, the selection and the cursor.

#include "ui/app/LogView.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <climits>

namespace ostrel::app {

void LogView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    QPalette const& colours = palette();
    painter.fillRect(viewport()->rect(), colours.base());

    const model::TextRange selection = Selection();
    const std::size_t selectionEnd = selection.offset + selection.length;
    const std::size_t cursor = m_editor.Cursor();
    const bool showCursor = hasFocus() && m_editor.CanEdit();
    const std::size_t cursorLine = showCursor ? m_text.LineOf(cursor) : SIZE_MAX;

    painter.setPen(colours.text().color());
    for (auto const& line : ShownLines()) {
        const QPointF origin(kMargin, line.top);
        const std::size_t lineEnd = line.start + line.length;
        QList<QTextLayout::FormatRange> selections;
        if (selection.length > 0 && selection.offset <= lineEnd && selectionEnd > line.start) {
            const std::size_t from = std::max(selection.offset, line.start) - line.start;
            const std::size_t to = std::min(selectionEnd, lineEnd) - line.start;
            if (to > from) {
                QTextLayout::FormatRange range;
                range.start = static_cast<int>(from);
                range.length = static_cast<int>(to - from);
                range.format.setBackground(colours.highlight());
                range.format.setForeground(colours.highlightedText());
                selections.push_back(range);
            }
            // A selected break shows as a narrow box after the line.
            if (selectionEnd > lineEnd && line.index < m_text.BreakCount()) {
                QTextLayout const& layout = LayoutOf(line);
                const QTextLine last = layout.lineAt(layout.lineCount() - 1);
                const qreal x = last.cursorToX(static_cast<int>(line.length));
                const qreal breakWidth = fontMetrics().horizontalAdvance(QChar(' '));
                painter.fillRect(QRectF(origin.x() + x, origin.y() + last.y(), breakWidth, last.height()), colours.highlight());
            }
        }
        if (!line.layout && selections.isEmpty() && line.index != cursorLine) {
            Plain().Draw(painter, origin, m_text.Slice(line.start, line.length));
            continue;
        }
        LayoutOf(line).draw(&painter, origin, selections);
        if (line.index == cursorLine)
            LayoutOf(line).drawCursor(&painter, origin, static_cast<int>(cursor - line.start), 1);
    }
}

}
