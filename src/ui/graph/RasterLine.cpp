#include "ui/graph/RasterLine.h"

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <map>

namespace ostrel::graph {

QColor ToQColor(model::Color color)
{
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF), static_cast<int>((color >> 16) & 0xFF));
}

QPointF Centre(int x, int y)
{
    return QPointF(x + 0.5, y + 0.5);
}

bool MovesByWholePixels(QTransform const& transform)
{
    return transform.type() <= QTransform::TxTranslate && transform.dx() == std::trunc(transform.dx())
        && transform.dy() == std::trunc(transform.dy()) && std::fabs(transform.dx()) <= 1e6 && std::fabs(transform.dy()) <= 1e6;
}

std::optional<ColumnWriter> ColumnWriterFor(QPainter& painter)
{
    QPaintEngine* const engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster)
        return std::nullopt;
    QPaintDevice* const device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return std::nullopt;
    auto* const image = static_cast<QImage*>(device);
    QImage::Format const format = image->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 && format != QImage::Format_ARGB32_Premultiplied)
        return std::nullopt;
    // The painter writes to the image's own pixels; a shared image would
    // give its copy.
    if (!image->isDetached())
        return std::nullopt;
    if (painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0
        || painter.testRenderHint(QPainter::Antialiasing))
        return std::nullopt;
    QTransform const transform = painter.deviceTransform();
    if (!MovesByWholePixels(transform))
        return std::nullopt;

    QRegion clip(image->rect());
    if (QRegion const system = engine->systemClip(); !system.isEmpty())
        clip &= system;
    if (painter.hasClipping())
        clip &= transform.map(painter.clipRegion());
    std::vector<PixelRect> rects;
    rects.reserve(static_cast<std::size_t>(clip.rectCount()));
    for (QRect const& rect : clip)
        rects.push_back({ rect.left(), rect.top(), rect.width(), rect.height() });
    return ColumnWriter(reinterpret_cast<std::uint32_t*>(image->bits()), image->bytesPerLine() / static_cast<qsizetype>(sizeof(quint32)),
        static_cast<int>(transform.dx()), static_cast<int>(transform.dy()), std::move(rects));
}

namespace {

// The pen of every line that is not a column: one pixel wide, square caps.
QPen LinePen(QColor colour)
{
    return QPen(colour, 1.0, Qt::SolidLine, Qt::SquareCap);
}

// The pixels the painter sets for a one-pixel line with square caps from
// one column into the next, rows apart, on whole pixels: a run of rows in
// each of its two columns, from the line's start. Which rows the start's
// column keeps and which the end's gets follows from the painter's own
// arithmetic, and differs with the line's height, so each kind of line is
// drawn once, on a small image, and its pixels read back.
struct SteepShape {
    bool usable { false };
    // Rows from the start's row; none where the first is above the last.
    int startFirst { 0 };
    int startLast { -1 };
    int endFirst { 0 };
    int endLast { -1 };
};

SteepShape const& SteepShapeFor(int dx, int dy)
{
    // Painting happens on the window's thread only.
    static std::map<std::pair<int, int>, SteepShape> shapes;
    auto const known = shapes.find({ dx, dy });
    if (known != shapes.end())
        return known->second;
    constexpr int kMargin = 3;
    int const width = 1 + 2 * kMargin;
    int const height = std::abs(dy) + 1 + 2 * kMargin;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    int const x0 = kMargin;
    int const y0 = dy > 0 ? kMargin : height - 1 - kMargin;
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(LinePen(Qt::black));
        QLineF const line(QPointF(x0, y0), QPointF(x0 + dx, y0 + dy));
        painter.drawLines(&line, 1);
    }
    SteepShape shape;
    shape.usable = true;
    for (int x = 0; x < width && shape.usable; ++x) {
        int first = 0;
        int last = -1;
        int count = 0;
        for (int y = 0; y < height; ++y) {
            if (image.pixel(x, y) == qRgb(255, 255, 255))
                continue;
            if (count++ == 0)
                first = y - y0;
            last = y - y0;
        }
        if (count == 0)
            continue;
        // Only the two columns, each a run without gaps.
        if ((x != x0 && x != x0 + dx) || count != last - first + 1) {
            shape.usable = false;
            break;
        }
        (x == x0 ? shape.startFirst : shape.endFirst) = first;
        (x == x0 ? shape.startLast : shape.endLast) = last;
    }
    return shapes.emplace(std::pair(dx, dy), shape).first->second;
}

}

LinePainter::LinePainter(QPainter& painter, ColorMode mode)
    : m_painter(painter)
    , m_mode(mode)
    , m_writer(ColumnWriterFor(painter))
    , m_skipCovered(MovesByWholePixels(painter.deviceTransform()) && !painter.testRenderHint(QPainter::Antialiasing))
    , m_onWholePixels(m_skipCovered)
{
}

void LinePainter::SetBackground(QRect area, QColor colour, HeldArea* held)
{
    m_background = area;
    m_area = area;
    m_writesArea = m_writer && m_writer->ClipCovers({ area.left(), area.top(), area.width(), area.height() });
    m_backgroundColour = colour;
    m_held = held;
}

void LinePainter::DrewOver(QRect rect)
{
    if (m_held && m_held->valid)
        m_held->overdrawn.push_back({ rect.left(), rect.top(), rect.width(), rect.height() });
}

void LinePainter::Paint(std::span<PixelLine const> lines)
{
    // Lines of one colour cover the same pixels in any order, so each run of
    // them is filled first and then drawn in one call.
    for (std::size_t begin = 0; begin < lines.size();) {
        model::Color const color = lines[begin].color;
        std::size_t end = begin;
        while (end < lines.size() && lines[end].color == color)
            ++end;
        PaintRun(lines.subspan(begin, end - begin));
        begin = end;
    }
}

bool LinePainter::Finish()
{
    FillBackground();
    // Lines of another colour went over the area as columns the held spans
    // do not know.
    if (m_held && m_runs > 1)
        m_held->valid = false;
    return m_onePass;
}

bool LinePainter::AddSteepLine(PixelLine const& line)
{
    // Only where the writer writes every pixel of the area, and the line and
    // its caps lie inside it, so that the painter would draw all of it.
    int const dx = line.x1 - line.x0;
    int const dy = line.y1 - line.y0;
    if (!m_writesArea || !m_onWholePixels || std::abs(dx) != 1 || std::abs(dy) < 2)
        return false;
    if (std::min(line.x0, line.x1) <= m_area.left() || std::max(line.x0, line.x1) >= m_area.right()
        || std::min(line.y0, line.y1) <= m_area.top() || std::max(line.y0, line.y1) >= m_area.bottom())
        return false;
    SteepShape const& shape = SteepShapeFor(dx, dy);
    if (!shape.usable)
        return false;
    if (shape.startFirst <= shape.startLast)
        m_columns.push_back({ line.x0, line.y0 + shape.startFirst, line.y0 + shape.startLast });
    if (shape.endFirst <= shape.endLast)
        m_columns.push_back({ line.x1, line.y0 + shape.endFirst, line.y0 + shape.endLast });
    return true;
}

void LinePainter::FillBackground()
{
    if (!m_background)
        return;
    QRect const area = *m_background;
    m_background.reset();
    if (m_writer) {
        m_columns.clear();
        m_paintedOverHeld
            = m_writer->FillArea({ area.left(), area.top(), area.width(), area.height() }, m_columns, 0, m_backgroundColour.rgba(), m_held);
        m_onePass = true;
        return;
    }
    if (m_held)
        m_held->valid = false;
    m_painter.fillRect(area, m_backgroundColour);
}

void LinePainter::PaintRun(std::span<PixelLine const> run)
{
    QColor const colour = m_mode == ColorMode::BlackAndWhite ? QColor(Qt::black) : ToQColor(run.front().color);
    m_columns.clear();
    m_slanted.clear();
    // A line gives at most two columns (a steep one): room for them all at
    // once rather than growing step by step.
    m_columns.reserve(2 * run.size());
    for (std::size_t i = 0; i < run.size(); ++i) {
        auto const& line = run[i];
        if (line.x0 == line.x1)
            m_columns.push_back({ line.x0, std::min(line.y0, line.y1), std::max(line.y0, line.y1) });
        else if ((!m_skipCovered || !ColumnsCover(run, i)) && !AddSteepLine(line))
            m_slanted.emplace_back(EndPoint(line.x0, line.y0), EndPoint(line.x1, line.y1));
    }
    ++m_runs;
    if (m_writer && m_background) {
        QRect const area = *m_background;
        m_background.reset();
        m_paintedOverHeld = m_writer->FillArea({ area.left(), area.top(), area.width(), area.height() }, m_columns, colour.rgba(),
            m_backgroundColour.rgba(), m_held);
        m_onePass = true;
    } else if (m_writer) {
        m_writer->Fill(m_columns, colour.rgba());
    } else {
        FillBackground();
        for (auto const& column : m_columns)
            m_painter.fillRect(QRect(column.column, column.top, 1, column.bottom - column.top + 1), colour);
    }
    if (!m_slanted.empty()) {
        m_painter.setPen(LinePen(colour));
        m_painter.drawLines(m_slanted.data(), static_cast<int>(m_slanted.size()));
        // A one-pixel line with square caps stays within a pixel of the box
        // of its end pixels.
        for (auto const& line : m_slanted)
            DrewOver(QRectF(line.p1(), line.p2()).normalized().toAlignedRect().adjusted(-1, -1, 1, 1));
    }
}

}
