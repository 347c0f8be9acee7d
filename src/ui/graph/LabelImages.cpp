/*
 * Draws short texts by copying cached pictures of them. Draw() checks that the painter would copy
 * opaque 32-bit pixels unchanged, splits the device position into a whole pixel and a fraction,
 * and copies the picture Find() returns for that fraction and those colours. Find() renders a
 * missing picture with m_font, so Draw() brings that font up to date before calling it.
 */
#include "ui/graph/LabelImages.h"

#include "ui/graph/RasterLine.h"

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <QStaticText>

#include <cmath>

namespace ostrel::graph {

namespace {

// Room around a text for glyphs that reach beyond its advance and its line.
constexpr int kPad = 4;
// Pictures of the labels shown lately; a zoom or a new range brings others.
constexpr std::size_t kKept = 256;

// A position in 64ths of a pixel, cut toward zero as the painter places
// text.
long long InSixtyFourths(double position)
{
    return static_cast<long long>(position * 64.0);
}

// The whole pixel a position in 64ths lies in, and where within it.
std::pair<long long, int> Split(long long sixtyFourths)
{
    // Rounds down for negative positions too, so the fraction stays within 0 to 63: -70 gives
    // whole pixel -2 and fraction 58.
    long long const whole = sixtyFourths >= 0 ? sixtyFourths / 64 : -((-sixtyFourths + 63) / 64);
    return { whole, static_cast<int>(sixtyFourths - whole * 64) };
}

}

bool LabelImages::Draw(QPainter& painter, QPointF topLeft, std::string const& text, QColor background, QRect* drawn)
{
    QPaintEngine* const engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || background.alpha() != 255)
        return false;
    QPaintDevice* const device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return false;
    QImage::Format const format = static_cast<QImage*>(device)->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied)
        return false;
    if (painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0)
        return false;
    QTransform const transform = painter.deviceTransform();
    if (!MovesByWholePixels(transform))
        return false;
    // A picture does not record its font, so a change of font must drop them all. Clearing at the
    // limit also keeps the linear search in Find() short.
    if (painter.font() != m_font || m_pictures.size() >= kKept) {
        m_pictures.clear();
        m_font = painter.font();
    }
    auto const [wholeX, fractionX] = Split(InSixtyFourths(topLeft.x() + transform.dx()));
    auto const [wholeY, fractionY] = Split(InSixtyFourths(topLeft.y() + transform.dy()));
    // The reference points into m_pictures and holds until the next call that clears or adds to
    // it.
    Picture const& picture = Find(text, fractionX, fractionY, format, background.rgba(), painter.pen().color().rgba());
    if (drawn)
        *drawn = QRect();
    // A text that changed no pixel counts as drawn, with an empty rectangle.
    if (picture.pixels.isNull())
        return true;
    // The painter adds its translation again, so it is taken off here: x 10.25 moved by 3 lies in
    // device pixel 13 with fraction 16, and is drawn from logical pixel 10 plus the offset.
    QPoint const at(static_cast<int>(wholeX - static_cast<long long>(transform.dx())) + picture.offset.x(),
        static_cast<int>(wholeY - static_cast<long long>(transform.dy())) + picture.offset.y());
    painter.drawImage(at, picture.pixels);
    if (drawn)
        *drawn = QRect(at, picture.pixels.size());
    return true;
}

LabelImages::Picture const& LabelImages::Find(std::string const& text, int fractionX, int fractionY, QImage::Format format, QRgb background,
    QRgb pen)
{
    for (auto const& picture : m_pictures)
        if (picture.text == text && picture.fractionX == fractionX && picture.fractionY == fractionY && picture.format == format
            && picture.background == background && picture.pen == pen)
            return picture;

    // The text drawn on the background as the painter would draw it, then
    // cut to the pixels it changed.
    QString const shown = QString::fromStdString(text);
    QFontMetricsF const metrics(m_font);
    int const width = static_cast<int>(std::ceil(metrics.horizontalAdvance(shown))) + 2 * kPad;
    int const height = static_cast<int>(std::ceil(metrics.height())) + 2 * kPad;
    QImage canvas(width, height, format);
    canvas.fill(background);
    {
        QPainter painter(&canvas);
        painter.setFont(m_font);
        painter.setPen(QColor::fromRgba(pen));
        QStaticText staticText(shown);
        staticText.setTextFormat(Qt::PlainText);
        staticText.prepare(QTransform(), m_font);
        // The same fraction as at the final place, so the glyphs get the same edge pixels there.
        painter.drawStaticText(QPointF(kPad + fractionX / 64.0, kPad + fractionY / 64.0), staticText);
    }
    // The bounds start inside out; right stays -1 if no pixel differs from the background, and the
    // picture is then kept without pixels.
    int left = width;
    int right = -1;
    int top = height;
    int bottom = -1;
    for (int y = 0; y < height; ++y) {
        auto const* line = reinterpret_cast<QRgb const*>(canvas.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            if (line[x] == background)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    Picture picture { text, fractionX, fractionY, format, background, pen, {}, {} };
    if (right >= 0) {
        picture.pixels = canvas.copy(left, top, right - left + 1, bottom - top + 1);
        // Taking off the padding measures from the text's whole pixel: ink starting in canvas
        // column 3 gives -1, one pixel left of it.
        picture.offset = QPoint(left - kPad, top - kPad);
    }
    m_pictures.push_back(std::move(picture));
    return m_pictures.back();
}

}
