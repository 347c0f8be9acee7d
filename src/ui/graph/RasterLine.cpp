#include "ui/graph/RasterLine.h"

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>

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
    for (std::size_t i = 0; i < run.size(); ++i) {
        auto const& line = run[i];
        if (line.x0 == line.x1)
            m_columns.push_back({ line.x0, std::min(line.y0, line.y1), std::max(line.y0, line.y1) });
        else if (!m_skipCovered || !ColumnsCover(run, i))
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
        m_painter.setPen(QPen(colour, 1.0, Qt::SolidLine, Qt::SquareCap));
        m_painter.drawLines(m_slanted.data(), static_cast<int>(m_slanted.size()));
        // A one-pixel line with square caps stays within a pixel of the box
        // of its end pixels.
        for (auto const& line : m_slanted)
            DrewOver(QRectF(line.p1(), line.p2()).normalized().toAlignedRect().adjusted(-1, -1, 1, 1));
    }
}

}
