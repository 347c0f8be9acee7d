// Painting the lines in sight, the selection and the cursor.

#include "ui/app/LogView.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <climits>

namespace ostrel::app {

// Draws each line in sight in one of two ways: straight from the plain glyphs, or through a text
// layout when the mark of a long line, a selection or the cursor needs positions within the text.
// LayoutOf makes a missing layout at that moment and keeps it in the shown line.
void LogView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    QPalette const& colours = palette();
    painter.fillRect(viewport()->rect(), colours.base());

    const model::TextRange selection = Selection();
    const std::size_t selectionEnd = selection.offset + selection.length;
    const std::size_t cursor = m_editor.Cursor();
    const bool showCursor = hasFocus() && m_editor.CanEdit();
    // SIZE_MAX equals no line's index, so without focus or the right to edit no line takes the
    // cursor branches below.
    const std::size_t cursorLine = showCursor ? m_text.LineOf(cursor) : SIZE_MAX;

    painter.setPen(colours.text().color());
    for (auto const& line : ShownLines()) {
        const QPointF origin(kMargin, line.top);
        const std::size_t lineEnd = line.start + line.length;
        QList<QTextLayout::FormatRange> selections;
        // The mark for the hidden part of a long line, set apart from the
        // line's bytes.
        if (line.length > kShownLineBytes) {
            const auto [markStart, markLength] = MarkPositions(line.length, LayoutOf(line));
            QTextLayout::FormatRange mark;
            mark.start = markStart;
            mark.length = markLength;
            mark.format.setForeground(colours.placeholderText());
            mark.format.setBackground(colours.alternateBase());
            selections.push_back(mark);
        }
        // A selection may begin right at the line's end. With bytes 10 to 15 and a selection of
        // one byte at 15, from and to are both 5, so no text is marked, but the break box below is
        // still drawn. A selection ending exactly at line.start leaves the line out.
        if (selection.length > 0 && selection.offset <= lineEnd && selectionEnd > line.start) {
            const std::size_t from = std::max(selection.offset, line.start) - line.start;
            const std::size_t to = std::min(selectionEnd, lineEnd) - line.start;
            if (to > from) {
                QTextLayout const& layout = LayoutOf(line);
                int fromPosition = LayoutPosition(layout, line.length, from);
                // Bytes selected in the hidden part select the whole mark.
                if (line.length > kShownLineBytes)
                    fromPosition = std::min(fromPosition, MarkPositions(line.length, layout).first);
                QTextLayout::FormatRange range;
                range.start = fromPosition;
                // Columns in the hidden part map to the end of the layout's text. If the mark
                // starts at 40 and the text ends at 60, columns 45 and 50 both give 60; the start
                // pulled back to 40 makes the length 20 instead of 0.
                range.length = LayoutPosition(layout, line.length, to) - fromPosition;
                range.format.setBackground(colours.highlight());
                range.format.setForeground(colours.highlightedText());
                selections.push_back(range);
            }
            // A selected break shows as a narrow box after the line.
            if (selectionEnd > lineEnd && line.index < m_text.BreakCount()) {
                QTextLayout const& layout = LayoutOf(line);
                const QTextLine last = layout.lineAt(layout.lineCount() - 1);
                const qreal x = last.cursorToX(LayoutPosition(layout, line.length, line.length));
                const qreal breakWidth = fontMetrics().horizontalAdvance(QChar(' '));
                painter.fillRect(QRectF(origin.x() + x, origin.y() + last.y(), breakWidth, last.height()), colours.highlight());
            }
        }
        // A line with only its break selected has no format range, but measuring the box gave it a
        // layout, so it takes the slower path below.
        if (!line.layout && selections.isEmpty() && line.index != cursorLine) {
            Plain().Draw(painter, origin, m_text.Slice(line.start, line.length));
            continue;
        }
        LayoutOf(line).draw(&painter, origin, selections);
        if (line.index == cursorLine)
            LayoutOf(line).drawCursor(&painter, origin, LayoutPosition(LayoutOf(line), line.length, cursor - line.start), 1);
    }
}

}
