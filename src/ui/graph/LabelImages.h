#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>

#include <string>
#include <vector>

class QPainter;

namespace ostrel::graph {

// Short texts drawn as pictures of themselves. The same tick labels come
// back frame after frame, and copying a label's few hundred pixels costs far
// less than drawing its glyphs one by one. A picture holds exactly the
// pixels that drawing the text on the background gives, so it stands in for
// the text only where the text would lie on that plain colour.
class LabelImages {
public:
    // Draws the text with its top left at the position, in the painter's
    // logical pixels, as QPainter::drawStaticText draws it there on the
    // background colour, in the painter's font and pen colour. False, with
    // nothing drawn, where the painter cannot copy a picture pixel for pixel:
    // not a raster image of 32-bit pixels, a transform that does more than
    // move by whole pixels, or a painter that blends. `drawn`, when given,
    // becomes the rectangle of logical pixels the text changed (empty for
    // none).
    bool Draw(QPainter& painter, QPointF topLeft, std::string const& text, QColor background, QRect* drawn = nullptr);

private:
    struct Picture {
        std::string text;
        // Where the text starts within its pixel, in 64ths of a pixel, as
        // the painter places glyphs.
        int fractionX { 0 };
        int fractionY { 0 };
        QImage::Format format { QImage::Format_Invalid };
        QRgb background { 0 };
        QRgb pen { 0 };
        // The pixels the text changes, and where they lie from the whole
        // pixel the text starts in.
        QImage pixels;
        QPoint offset;
    };
    Picture const& Find(std::string const& text, int fractionX, int fractionY, QImage::Format format, QRgb background, QRgb pen);

    std::vector<Picture> m_pictures;
    QFont m_font;
};

}
