/*
 * Looks up the glyph and advance of each Latin-1 byte once, in the constructor, so that drawing a
 * line only adds up table entries. Draw checks nothing itself: ask Fits first, as a byte without
 * an entry would go out as glyph 0.
 */
#include "ui/app/PlainGlyphs.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace ostrel::app {

PlainGlyphs::PlainGlyphs(QFont const& unshaped, QFontMetrics const& widget, QPaintDevice* device, int width)
    : m_font(QRawFont::fromFont(unshaped))
{
    QString bytes(256, Qt::Uninitialized);
    for (int byte = 0; byte < 256; ++byte)
        bytes[byte] = QChar(byte);
    // An invalid raw font gives an empty list; the tables then stay zero and Fits refuses every
    // non-empty text.
    QList<quint32> const glyphs = m_font.isValid() ? m_font.glyphIndexesForString(bytes) : QList<quint32>();
    QFontMetricsF const metrics(unshaped, device);
    for (int byte = 0x20; byte < 256 && glyphs.size() == 256; ++byte) {
        if (byte == 0x7f || (byte >= 0x80 && byte < 0xa0) || glyphs[byte] == 0)
            continue;
        m_glyph[byte] = glyphs[byte];
        m_advance[byte] = metrics.horizontalAdvance(QChar(byte));
    }
    QTextLayout row(QStringLiteral("0"), unshaped, device);
    row.beginLayout();
    QTextLine line = row.createLine();
    line.setLineWidth(width);
    row.endLayout();
    m_rowHeight = static_cast<int>(std::ceil(row.boundingRect().height()));
    m_fontHeight = widget.height();
    m_lineSpacing = widget.lineSpacing();
    m_ascent = line.ascent();
}

void PlainGlyphs::Draw(QPainter& painter, QPointF origin, std::string_view text) const
{
    m_runGlyphs.clear();
    m_runPositions.clear();
    qreal x = 0;
    for (char byte : text) {
        auto const c = static_cast<unsigned char>(byte);
        // Spaces leave no pixels.
        if (c != ' ') {
            m_runGlyphs.push_back(m_glyph[c]);
            m_runPositions.emplace_back(x, 0);
        }
        // A space still moves x: with advances of 7, "a b" puts its glyphs at 0 and 14.
        x += m_advance[c];
    }
    if (m_runGlyphs.empty())
        return;
    QGlyphRun run;
    run.setRawFont(m_font);
    // The run only points into the two vectors, so they must stay unchanged until it is drawn.
    run.setRawData(m_runGlyphs.data(), m_runPositions.data(), static_cast<int>(m_runGlyphs.size()));
    painter.drawGlyphRun(QPointF(origin.x(), origin.y() + m_ascent), run);
}

}
