#pragma once

#include <QFont>
#include <QPointF>
#include <QRawFont>

#include <array>
#include <string_view>
#include <vector>

class QFontMetrics;
class QPaintDevice;
class QPainter;

namespace ostrel::app {

// The glyphs of the font's own for the bytes of a log line. A line of such
// bytes that fits the width shows in one row, each glyph one advance after
// the one before: the same row a layout gives, measured and drawn without
// one. Readings come in many times a second, and laying out every line in
// sight costs more than the rest of a frame.
class PlainGlyphs {
public:
    // The glyphs of the unshaped font the view lays lines out in, measured
    // on its device at the width lines wrap at; widget is the metrics of the
    // view's own font.
    PlainGlyphs(QFont const& unshaped, QFontMetrics const& widget, QPaintDevice* device, int width);

    // Whether the text shows as one row of these glyphs at the width.
    bool Fits(std::string_view text, int width) const
    {
        qreal advance = 0;
        for (char byte : text) {
            auto const c = static_cast<unsigned char>(byte);
            if (m_glyph[c] == 0)
                return false;
            advance += m_advance[c];
        }
        // Well short of the width, so no question where a layout would wrap.
        return advance + 2 * m_advance['W'] < width;
    }

    // Draws a text that fits as one row with its top left at origin, in the
    // painter's pen.
    void Draw(QPainter& painter, QPointF origin, std::string_view text) const;

    // A row of plain glyphs is as high as any line laid out in one row of
    // them.
    int RowHeight() const { return m_rowHeight; }
    // The widget font's height and line spacing, asked for with every frame
    // and costly to ask the font.
    int FontHeight() const { return m_fontHeight; }
    int LineSpacing() const { return m_lineSpacing; }

private:
    QRawFont m_font;
    // No glyph: the byte needs what only a layout does (a tab, a control
    // picture, a glyph from another font).
    std::array<quint32, 256> m_glyph {};
    std::array<qreal, 256> m_advance {};
    qreal m_ascent { 0 };
    int m_rowHeight { 0 };
    int m_fontHeight { 0 };
    int m_lineSpacing { 0 };
    // The run drawn last, kept for its room.
    mutable std::vector<quint32> m_runGlyphs;
    mutable std::vector<QPointF> m_runPositions;
};

}
