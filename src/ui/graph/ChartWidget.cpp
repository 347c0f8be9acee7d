#include "ui/graph/ChartWidget.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintDevice>
#include <QPainter>
#include <QPaintEngine>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <climits>
#include <cmath>
#include <span>
#include <vector>

namespace ostrel::graph {

namespace {

// Length of a tick mark outside the frame, and the gap to its label.
constexpr int kTickLength = 4;
constexpr int kLabelGap = 3;
// Room between neighbouring labels of the horizontal scale.
constexpr double kLabelSpacing = 16.0;

QColor ToQColor(model::Color color)
{
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF), static_cast<int>((color >> 16) & 0xFF));
}

QRect ToQRect(PixelRect rect)
{
    return QRect(rect.left, rect.top, rect.width, rect.height);
}

// The centre of a whole pixel, so lines cover the same pixels as fills on
// screen and when scaled for printing.
QPointF Centre(int x, int y)
{
    return QPointF(x + 0.5, y + 0.5);
}

enum class LabelAnchor {
    // Centred horizontally on the point, its top at the point.
    TopCentre,
    // Centred vertically on the point, ending at the point.
    RightMiddle,
};

// Where a label's baseline starts.
QPointF Baseline(QFontMetricsF const& metrics, QPointF anchor, LabelAnchor kind, double width)
{
    return kind == LabelAnchor::TopCentre ? QPointF(anchor.x() - width / 2.0, anchor.y() + metrics.ascent())
                                          : QPointF(anchor.x() - width, anchor.y() - metrics.height() / 2.0 + metrics.ascent());
}

// Draws a tick label. Black and white fills the letters as aliased outlines:
// scaled-up text is otherwise smoothed with grey whatever the font asks.
void DrawLabel(QPainter& painter, QFontMetricsF const& metrics, QPointF anchor, LabelAnchor kind, QString const& text, ColorMode mode)
{
    QPointF const baseline = Baseline(metrics, anchor, kind, metrics.horizontalAdvance(text));
    if (mode == ColorMode::Color) {
        painter.drawText(baseline, text);
        return;
    }
    QPainterPath outline;
    outline.addText(baseline, painter.font(), text);
    painter.fillPath(outline, Qt::black);
}

// Whether a transform only moves by whole pixels, so that a logical pixel is
// a device pixel.
bool MovesByWholePixels(QTransform const& transform)
{
    return transform.type() <= QTransform::TxTranslate && transform.dx() == std::trunc(transform.dx())
        && transform.dy() == std::trunc(transform.dy()) && std::fabs(transform.dx()) <= 1e6 && std::fabs(transform.dy()) <= 1e6;
}

// The pixels of a column from row top to row bottom, both included.
struct ColumnSpan {
    int column { 0 };
    int top { 0 };
    int bottom { 0 };
};

// Writes one-pixel-wide columns of an opaque colour straight into the image
// the painter draws on, where that gives exactly the pixels fillRect would:
// a raster image of 32-bit pixels, a transform that moves by whole pixels
// only, and nothing that blends. A long series line is mostly such columns,
// and fillRect costs a call per pixel row.
class ColumnWriter {
public:
    static std::optional<ColumnWriter> For(QPainter& painter)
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

        ColumnWriter writer;
        writer.m_dx = static_cast<int>(transform.dx());
        writer.m_dy = static_cast<int>(transform.dy());
        QRegion clip(image->rect());
        if (QRegion const system = engine->systemClip(); !system.isEmpty())
            clip &= system;
        if (painter.hasClipping())
            clip &= transform.map(painter.clipRegion());
        writer.m_clip.assign(clip.begin(), clip.end());
        writer.m_pixels = reinterpret_cast<quint32*>(image->bits());
        writer.m_wordsPerLine = image->bytesPerLine() / static_cast<qsizetype>(sizeof(quint32));
        return writer;
    }

    // Sets the pixels of the columns, in logical coordinates, as far as the
    // clip lets. Reorders the columns.
    void Fill(std::vector<ColumnSpan>& columns, QRgb pixel) const
    {
        auto const byColumn = [](ColumnSpan const& a, ColumnSpan const& b) { return a.column < b.column; };
        if (!std::is_sorted(columns.begin(), columns.end(), byColumn))
            std::sort(columns.begin(), columns.end(), byColumn);
        for (QRect const& rect : m_clip)
            Fill(columns, pixel, rect);
    }

private:
    ColumnWriter() = default;

    // One column is a pixel in each of many rows, each row its own cache
    // line, and the cache holds only few lines a stride of rows apart. So
    // neighbouring columns, which share their lines, are filled together: the
    // rows all of them cover as runs along the rows, the rest a band of rows
    // at a time.
    static constexpr int kGroupShift = 4; // 16 columns: one cache line of pixels
    static constexpr int kBandRows = 16;

    void Fill(std::vector<ColumnSpan> const& columns, QRgb pixel, QRect const& rect) const
    {
        for (std::size_t begin = 0; begin < columns.size();) {
            int const group = (columns[begin].column + m_dx) >> kGroupShift;
            std::size_t end = begin + 1;
            while (end < columns.size() && (columns[end].column + m_dx) >> kGroupShift == group)
                ++end;
            FillGroup(std::span(columns).subspan(begin, end - begin), pixel, rect);
            begin = end;
        }
    }

    // Columns sorted by column, all in one group.
    void FillGroup(std::span<ColumnSpan const> group, QRgb pixel, QRect const& rect) const
    {
        // The rows within the clip that any of the columns cover, and those
        // that all of them do.
        int top = rect.bottom() + 1;
        int bottom = rect.top() - 1;
        int commonTop = rect.top();
        int commonBottom = rect.bottom();
        int left = rect.right() + 1;
        int right = rect.left() - 1;
        int previous = INT_MIN;
        bool adjoining = true;
        for (auto const& span : group) {
            int const x = span.column + m_dx;
            adjoining = adjoining && (previous == INT_MIN || x == previous + 1);
            previous = x;
            if (x < rect.left() || x > rect.right())
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, span.top + m_dy);
            bottom = std::max(bottom, span.bottom + m_dy);
            commonTop = std::max(commonTop, span.top + m_dy);
            commonBottom = std::min(commonBottom, span.bottom + m_dy);
        }
        top = std::max(top, rect.top());
        bottom = std::min(bottom, rect.bottom());
        if (left > right || top > bottom)
            return;
        if (!adjoining || commonTop > commonBottom) {
            FillBands(group, pixel, rect, top, bottom);
            return;
        }
        for (int row = commonTop; row <= commonBottom; ++row)
            std::fill_n(m_pixels + row * m_wordsPerLine + left, right - left + 1, pixel);
        FillBands(group, pixel, rect, top, commonTop - 1);
        FillBands(group, pixel, rect, commonBottom + 1, bottom);
    }

    // The pixels of the columns within rows first..last and the clip.
    void FillBands(std::span<ColumnSpan const> group, QRgb pixel, QRect const& rect, int first, int last) const
    {
        // Short pieces far apart (what changed since the last frame) are
        // written one by one: going over every band for each costs more.
        long long pixels = 0;
        for (auto const& span : group)
            pixels += std::max(0, std::min(span.bottom + m_dy, last) - std::max(span.top + m_dy, first) + 1);
        if (pixels < 2LL * (last - first + 1)) {
            for (auto const& span : group) {
                int const x = span.column + m_dx;
                if (x < rect.left() || x > rect.right())
                    continue;
                int const from = std::max(span.top + m_dy, first);
                int const to = std::min(span.bottom + m_dy, last);
                quint32* word = m_pixels + from * m_wordsPerLine + x;
                for (int row = from; row <= to; ++row, word += m_wordsPerLine)
                    *word = pixel;
            }
            return;
        }
        for (int bandTop = first; bandTop <= last; bandTop += kBandRows) {
            int const bandBottom = std::min(last, bandTop + kBandRows - 1);
            for (auto const& span : group) {
                int const x = span.column + m_dx;
                if (x < rect.left() || x > rect.right())
                    continue;
                int const from = std::max(span.top + m_dy, bandTop);
                int const to = std::min(span.bottom + m_dy, bandBottom);
                quint32* word = m_pixels + from * m_wordsPerLine + x;
                for (int row = from; row <= to; ++row, word += m_wordsPerLine)
                    *word = pixel;
            }
        }
    }

    quint32* m_pixels { nullptr };
    qsizetype m_wordsPerLine { 0 };
    int m_dx { 0 };
    int m_dy { 0 };
    // The device pixels the painter may change.
    std::vector<QRect> m_clip;
};

// Paints pixel lines with the painter: a line within one column as a fill,
// any other with a 1-pixel pen between pixel centres.
class LinePainter {
public:
    LinePainter(QPainter& painter, ColorMode mode, std::vector<QRect>* drawn = nullptr)
        : m_painter(painter)
        , m_mode(mode)
        , m_drawn(drawn)
        , m_writer(ColumnWriter::For(painter))
        , m_skipCovered(MovesByWholePixels(painter.deviceTransform()) && !painter.testRenderHint(QPainter::Antialiasing))
        , m_onWholePixels(m_skipCovered)
    {
    }

    void Paint(std::span<PixelLine const> lines)
    {
        // Lines of one colour cover the same pixels in any order, so each
        // run of them is filled first and then drawn in one call.
        for (std::size_t begin = 0; begin < lines.size();) {
            model::Color const color = lines[begin].color;
            std::size_t end = begin;
            while (end < lines.size() && lines[end].color == color)
                ++end;
            PaintRun(lines.subspan(begin, end - begin));
            begin = end;
        }
    }

private:
    void PaintRun(std::span<PixelLine const> run)
    {
        QColor const colour = m_mode == ColorMode::BlackAndWhite ? QColor(Qt::black) : ToQColor(run.front().color);
        m_columns.clear();
        m_slanted.clear();
        for (std::size_t i = 0; i < run.size(); ++i) {
            auto const& line = run[i];
            if (line.x0 == line.x1)
                m_columns.push_back({ line.x0, std::min(line.y0, line.y1), std::max(line.y0, line.y1) });
            else if (!m_skipCovered || !Covered(run, i))
                m_slanted.emplace_back(EndPoint(line.x0, line.y0), EndPoint(line.x1, line.y1));
        }
        if (m_drawn) {
            for (auto const& column : m_columns)
                m_drawn->push_back(QRect(column.column, column.top, 1, column.bottom - column.top + 1));
            // A one-pixel line with square caps stays within a pixel of the
            // box of its end pixels.
            for (auto const& line : m_slanted)
                m_drawn->push_back(QRectF(line.p1(), line.p2()).normalized().toAlignedRect().adjusted(-1, -1, 1, 1));
        }
        if (m_previous && m_writer) {
            PaintOverPrevious(colour.rgba());
        } else if (m_writer) {
            EraseAllPrevious();
            m_writer->Fill(m_columns, colour.rgba());
        } else {
            EraseAllPrevious();
            for (auto const& column : m_columns)
                m_painter.fillRect(QRect(column.column, column.top, 1, column.bottom - column.top + 1), colour);
        }
        if (!m_slanted.empty()) {
            m_painter.setPen(QPen(colour, 1.0, Qt::SolidLine, Qt::SquareCap));
            m_painter.drawLines(m_slanted.data(), static_cast<int>(m_slanted.size()));
        }
    }

    // Where a line between two pixels starts and ends. Drawn one to one
    // without antialiasing, a thin line at whole-pixel coordinates lights
    // the pixels of its ends, the ones the column fills use; scaled (a
    // printer), the line runs through the pixels' centres.
    QPointF EndPoint(int x, int y) const { return m_onWholePixels ? QPointF(x, y) : Centre(x, y); }

public:
    // The device holds a picture whose lines set at most the pixels given
    // (columns one pixel wide, whose pixels are all set, and boxes that may
    // hold set pixels) and is otherwise white: paint over it rather than over
    // white.
    void SetPrevious(std::vector<QRect> const* previous, QRect clipBounds)
    {
        m_previous = previous;
        m_clipBounds = clipBounds;
    }

    // Makes white what the previous picture set, if painting has not yet.
    void EraseAllPrevious()
    {
        if (!m_previous)
            return;
        std::vector<ColumnSpan> columns;
        for (QRect const& pixels : *m_previous) {
            if (m_writer && pixels.width() == 1)
                columns.push_back({ pixels.left(), pixels.top(), pixels.bottom() });
            else
                m_painter.fillRect(pixels, Qt::white);
        }
        if (m_writer)
            m_writer->Fill(columns, QColor(Qt::white).rgba());
        m_previous = nullptr;
    }

private:
    // The parts of rows top..bottom of a column outside the given spans of
    // that column, which are sorted by their top rows, appended to out.
    static void Subtract(int column, int top, int bottom, std::span<ColumnSpan const> spans, std::vector<ColumnSpan>& out)
    {
        int next = top;
        for (auto const& span : spans) {
            if (span.bottom < next)
                continue;
            if (span.top > bottom)
                break;
            if (span.top > next)
                out.push_back({ column, next, span.top - 1 });
            next = std::max(next, span.bottom + 1);
            if (next > bottom)
                return;
        }
        if (next <= bottom)
            out.push_back({ column, next, bottom });
    }

    // The spans of one column in spans sorted by column and top row.
    static std::span<ColumnSpan const> OfColumn(std::vector<ColumnSpan> const& spans, int column)
    {
        auto const byColumn = [](ColumnSpan const& a, ColumnSpan const& b) { return a.column < b.column; };
        auto const [from, to] = std::equal_range(spans.begin(), spans.end(), ColumnSpan { column, 0, 0 }, byColumn);
        return std::span<ColumnSpan const>(spans).subspan(static_cast<std::size_t>(from - spans.begin()), static_cast<std::size_t>(to - from));
    }

    // Frame after frame most pixels of a dense line stay as they were: make
    // white only what the previous picture set and this one does not, and set
    // only what it did not set already. Pixels in the previous boxes may be
    // of either colour, so this picture sets all of its own there.
    void PaintOverPrevious(QRgb pixel)
    {
        std::vector<QRect> const& previous = *m_previous;
        m_previous = nullptr;
        auto const ordered = [](ColumnSpan const& a, ColumnSpan const& b) {
            return a.column < b.column || (a.column == b.column && a.top < b.top);
        };
        m_wasSet.clear();
        m_mayBeSet.clear();
        for (QRect const& pixels : previous) {
            if (pixels.width() == 1) {
                m_wasSet.push_back({ pixels.left(), pixels.top(), pixels.bottom() });
                continue;
            }
            // Boxes lie within the data area, as the clip keeps lines there.
            QRect const box = pixels.intersected(m_clipBounds);
            for (int column = box.left(); column <= box.right(); ++column)
                m_mayBeSet.push_back({ column, box.top(), box.bottom() });
        }
        m_isSet.assign(m_columns.begin(), m_columns.end());
        std::sort(m_wasSet.begin(), m_wasSet.end(), ordered);
        std::sort(m_isSet.begin(), m_isSet.end(), ordered);

        m_white.clear();
        m_coloured.clear();
        for (auto const* before : { &m_wasSet, &m_mayBeSet })
            for (auto const& span : *before)
                Subtract(span.column, span.top, span.bottom, OfColumn(m_isSet, span.column), m_white);
        for (auto const& span : m_isSet)
            Subtract(span.column, span.top, span.bottom, OfColumn(m_wasSet, span.column), m_coloured);
        m_writer->Fill(m_white, QColor(Qt::white).rgba());
        m_writer->Fill(m_coloured, pixel);
    }

    // Whether the columns before and after a line cover all its pixels: a
    // line from one column into the next, steeper than a diagonal, lights
    // one pixel in each row between its ends, in its two columns only. A
    // series line is mostly such lines between tall column spans.
    static bool Covered(std::span<PixelLine const> run, std::size_t i)
    {
        auto const& line = run[i];
        int const top = std::min(line.y0, line.y1);
        int const bottom = std::max(line.y0, line.y1);
        if (std::abs(line.x1 - line.x0) != 1 || bottom - top < 2 || i == 0 || i + 1 == run.size())
            return false;
        auto const covers = [&](PixelLine const& span, int column) {
            return span.x0 == column && span.x1 == column && std::min(span.y0, span.y1) <= top && std::max(span.y0, span.y1) >= bottom;
        };
        return covers(run[i - 1], line.x0) && covers(run[i + 1], line.x1);
    }

    QPainter& m_painter;
    ColorMode m_mode { ColorMode::Color };
    std::vector<QRect>* m_drawn { nullptr };
    std::vector<QRect> const* m_previous { nullptr };
    // The bounds of where the painter may draw, in logical pixels.
    QRect m_clipBounds;
    std::vector<ColumnSpan> m_wasSet;
    std::vector<ColumnSpan> m_mayBeSet;
    std::vector<ColumnSpan> m_isSet;
    std::vector<ColumnSpan> m_white;
    std::vector<ColumnSpan> m_coloured;
    std::optional<ColumnWriter> m_writer;
    // Lines that columns cover are left out where a logical pixel is a
    // device pixel.
    bool m_skipCovered { false };
    bool m_onWholePixels { false };
    std::vector<ColumnSpan> m_columns;
    std::vector<QLineF> m_slanted;
};

}

ChartWidget::ChartWidget(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    SetFrameClock(m_ownClock);
}

void ChartWidget::SetFrameClock(FrameClock& clock)
{
    disconnect(m_frameConnection);
    m_clock = &clock;
    m_frameConnection = connect(m_clock, &FrameClock::Frame, this, [this] {
        if (!m_changed)
            return;
        m_changed = false;
        update(PictureRect());
    });
    if (m_changed)
        m_clock->Request();
}

void ChartWidget::ClearGraf()
{
    m_items.Clear();
    m_series.reset();
    m_seriesCount = 0;
}

void ChartWidget::SetDataCol(model::Color color)
{
    m_items.SetColor(color);
}

void ChartWidget::MoveTo(double x, double y)
{
    ExpandSeries();
    m_items.MoveTo(x, y);
}

void ChartWidget::DrawTo(double x, double y)
{
    ExpandSeries();
    m_items.DrawTo(x, y);
}

void ChartWidget::ShowGraf()
{
    RequestRepaint();
}

void ChartWidget::SetRangeLow(model::Scale scale, double value)
{
    auto& range = scale == model::Scale::Scale1X ? m_xRange : m_yRange;
    range = WithRangeLow(range, value);
    RequestRepaint();
}

void ChartWidget::SetRangeHigh(model::Scale scale, double value)
{
    auto& range = scale == model::Scale::Scale1X ? m_xRange : m_yRange;
    range = WithRangeHigh(range, value);
    RequestRepaint();
}

void ChartWidget::RequestRepaint()
{
    // However often readings redraw the graph, the screen shows it at most
    // once a frame, with what the items are by then.
    m_changed = true;
    m_clock->Request();
}

QRect ChartWidget::PictureRect() const
{
    PixelRect const area = DataArea();
    if (area.IsEmpty())
        return rect();
    // The labels of the value scale stand centred on their ticks, those of
    // the horizontal scale below its ticks; a little more for smoothed edges.
    QFont labelFont = font();
    labelFont.setPixelSize(std::max(1, QFontInfo(font()).pixelSize()));
    int const lineHeight = static_cast<int>(std::ceil(QFontMetricsF(labelFont, this).height()));
    constexpr int kSlack = 2;
    int const top = area.top - (lineHeight + 1) / 2 - kSlack;
    int const bottom = area.LastRow() + 1 + kTickLength + kLabelGap + lineHeight + kSlack;
    return QRect(0, top, width(), bottom - top + 1).intersected(rect());
}

PixelRect ChartWidget::DataArea() const
{
    return DataAreaFor(width(), height());
}

AxisMapping ChartWidget::Mapping(model::Scale scale) const
{
    return scale == model::Scale::Scale1X ? HorizontalMapping(m_xRange, DataArea()) : VerticalMapping(m_yRange, DataArea());
}

void ChartWidget::CopyToOpenPrinter(QPainter& painter, int& x, int& y, double scale, ColorMode mode)
{
    CopyToOpenPrinter(painter, x, y, scale, mode, logicalDpiY());
}

void ChartWidget::CopyToOpenPrinter(QPainter& painter, int& x, int& y, double scale, ColorMode mode, double screenDpi)
{
    QPaintDevice const* device = painter.device();
    if (!device || screenDpi <= 0.0)
        return;
    double const deviceDpiX = device->logicalDpiX();
    double const deviceDpiY = device->logicalDpiY();

    painter.save();
    painter.resetTransform();
    painter.translate(x, y);
    painter.scale(scale * deviceDpiX / screenDpi, scale * deviceDpiY / screenDpi);
    painter.setClipRect(QRect(0, 0, width(), height()), Qt::IntersectClip);
    PaintChart(painter, mode);
    painter.restore();

    x += PrintedLength(width(), screenDpi, scale, deviceDpiX);
    y += PrintedLength(height(), screenDpi, scale, deviceDpiY);
}

void ChartWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // A frame of readings repaints the data area and its scales. When the
    // device holds the last frame's picture there, only the pixels its lines
    // set are made white again, not the whole area: the same picture for a
    // fraction of the memory written.
    QPaintDevice const* device = painter.paintEngine() ? painter.paintEngine()->paintDevice() : nullptr;
    QRect const dataRect = ToQRect(DataArea());
    QRegion const region = event->region();
    bool const coversData = !dataRect.isEmpty() && (QRegion(dataRect) - region).isEmpty();
    bool const sameDevice = m_drawn && device && m_drawn->device == device && m_drawn->deviceSize == QSize(device->width(), device->height())
        && m_drawn->transform == painter.deviceTransform();
    bool const onlyThePicture = (region - PictureRect()).isEmpty();
    bool const erase = sameDevice && coversData && onlyThePicture && m_items.Count() == 0 && !m_dragStart;
    std::vector<QRect> drawn;
    m_lastPaintOnlyChanges = erase;
    PaintChart(painter, ColorMode::Color, erase ? &*m_drawn : nullptr, &drawn);
    if (coversData && device && m_items.Count() == 0 && !m_dragStart)
        m_drawn = DrawnLines { device, QSize(device->width(), device->height()), painter.deviceTransform(), std::move(drawn) };
    else if (!dataRect.isEmpty() && region.intersects(dataRect))
        m_drawn.reset();
    if (m_dragStart) {
        painter.setPen(QPen(Qt::black, 1.0, Qt::DotLine, Qt::SquareCap));
        painter.setBrush(Qt::NoBrush);
        QRect band = QRect(*m_dragStart, m_dragEnd).normalized();
        painter.drawRect(QRectF(Centre(band.left(), band.top()), Centre(band.right(), band.bottom())));
    }
}

void ChartWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    m_drawn.reset();
}

void ChartWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_drawn.reset();
}

void ChartWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_drawn.reset();
}

void ChartWidget::PaintChart(QPainter& painter, ColorMode mode, DrawnLines const* erase, std::vector<QRect>* drawn) const
{
    bool const mono = mode == ColorMode::BlackAndWhite;
    painter.setRenderHint(QPainter::Antialiasing, false);
    QColor const background = mono ? QColor(Qt::white) : palette().color(QPalette::Button);
    PixelRect const area = DataArea();
    if (area.IsEmpty()) {
        painter.fillRect(QRect(0, 0, width(), height()), background);
        return;
    }
    // The margins in the background colour and the data area in white, each
    // pixel filled once.
    QRect const dataRect = ToQRect(area);
    painter.fillRect(QRect(0, 0, width(), dataRect.top()), background);
    painter.fillRect(QRect(0, dataRect.bottom() + 1, width(), height() - dataRect.bottom() - 1), background);
    painter.fillRect(QRect(0, dataRect.top(), dataRect.left(), dataRect.height()), background);
    painter.fillRect(QRect(dataRect.right() + 1, dataRect.top(), width() - dataRect.right() - 1, dataRect.height()), background);
    if (!erase)
        painter.fillRect(dataRect, Qt::white);

    painter.save();
    painter.setClipRect(dataRect, Qt::IntersectClip);
    auto const x = Mapping(model::Scale::Scale1X);
    auto const y = Mapping(model::Scale::Scale1Y);
    LinePainter lines(painter, mode, drawn);
    if (erase)
        lines.SetPrevious(&erase->pixels, dataRect);
    if (m_series)
        lines.Paint(TraceSeries(*m_series, m_seriesCount, m_seriesColor, x, y, area));
    lines.Paint(TraceItems(m_items.Items(), x, y, area));
    lines.EraseAllPrevious();
    painter.restore();

    // The frame lies on the outermost pixels of the data area.
    painter.fillRect(QRect(area.left, area.top, area.width, 1), Qt::black);
    painter.fillRect(QRect(area.left, area.LastRow(), area.width, 1), Qt::black);
    painter.fillRect(QRect(area.left, area.top, 1, area.height), Qt::black);
    painter.fillRect(QRect(area.LastColumn(), area.top, 1, area.height), Qt::black);

    PaintScales(painter, area, mode);
}

void ChartWidget::PaintScales(QPainter& painter, PixelRect area, ColorMode mode) const
{
    // A font of fixed pixel size, so a scaled painter scales the text with
    // the rest of the chart.
    QFont labelFont = font();
    labelFont.setPixelSize(std::max(1, QFontInfo(font()).pixelSize()));
    painter.setFont(labelFont);
    painter.setPen(Qt::black);
    QFontMetricsF const metrics(labelFont, this);
    double const lineHeight = metrics.height();

    // Horizontal scale below the data area.
    auto const xMapping = Mapping(model::Scale::Scale1X);
    // On the screen each label is laid out once and drawn as it was laid
    // out: the same pixels as laying it out again.
    bool const onScreen = mode == ColorMode::Color && MovesByWholePixels(painter.deviceTransform());
    auto const label = [&](QPointF anchor, LabelAnchor kind, std::string const& text) {
        if (!onScreen) {
            DrawLabel(painter, metrics, anchor, kind, QString::fromStdString(text), mode);
            return;
        }
        ShapedLabel const& shaped = Shaped(text, labelFont);
        QPointF const baseline = Baseline(metrics, anchor, kind, shaped.width);
        painter.drawStaticText(QPointF(baseline.x(), baseline.y() - metrics.ascent()), shaped.shaped);
    };
    double const widestLabel = std::max(metrics.horizontalAdvance(QString::fromStdString(TickLabel(m_xRange.low))),
        metrics.horizontalAdvance(QString::fromStdString(TickLabel(m_xRange.high))));
    int const xMaxTicks = static_cast<int>(area.width / (widestLabel + kLabelSpacing));
    for (auto const& tick : PlaceTicks(m_xRange, { kMinTicks, xMaxTicks })) {
        int const column = static_cast<int>(std::lround(xMapping.ToPixel(tick.value)));
        painter.fillRect(QRect(column, area.LastRow() + 1, 1, kTickLength), Qt::black);
        label(QPointF(column + 0.5, area.LastRow() + 1 + kTickLength + kLabelGap), LabelAnchor::TopCentre, tick.label);
    }

    // Vertical scale left of the data area.
    auto const yMapping = Mapping(model::Scale::Scale1Y);
    int const yMaxTicks = static_cast<int>(area.height / (2.0 * lineHeight));
    for (auto const& tick : PlaceTicks(m_yRange, { kMinTicks, yMaxTicks })) {
        int const row = static_cast<int>(std::lround(yMapping.ToPixel(tick.value)));
        painter.fillRect(QRect(area.left - kTickLength, row, kTickLength, 1), Qt::black);
        label(QPointF(area.left - kTickLength - kLabelGap, row + 0.5), LabelAnchor::RightMiddle, tick.label);
    }
}

ChartWidget::ShapedLabel const& ChartWidget::Shaped(std::string const& text, QFont const& font) const
{
    // Labels of the ranges shown lately; a zoom or a new range brings others.
    constexpr std::size_t kKept = 256;
    if (font != m_shapedFont || m_shapedLabels.size() >= kKept) {
        m_shapedLabels.clear();
        m_shapedFont = font;
    }
    for (auto const& label : m_shapedLabels)
        if (label.text == text)
            return label;
    QString const shown = QString::fromStdString(text);
    ShapedLabel label;
    label.text = text;
    label.shaped = QStaticText(shown);
    label.shaped.setTextFormat(Qt::PlainText);
    label.shaped.prepare(QTransform(), font);
    label.width = QFontMetricsF(font, this).horizontalAdvance(shown);
    m_shapedLabels.push_back(std::move(label));
    return m_shapedLabels.back();
}

QPoint ChartWidget::ClampToDataArea(QPoint point) const
{
    PixelRect const area = DataArea();
    return QPoint(std::clamp(point.x(), area.left, std::max(area.left, area.LastColumn())),
        std::clamp(point.y(), area.top, std::max(area.top, area.LastRow())));
}

void ChartWidget::mousePressEvent(QMouseEvent* event)
{
    QPoint const position = event->position().toPoint();
    if (event->button() != Qt::LeftButton || !DataArea().Contains(position.x(), position.y())) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragStart = position;
    m_dragEnd = position;
    update();
}

void ChartWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragStart) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    m_dragEnd = ClampToDataArea(event->position().toPoint());
    update();
}

void ChartWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_dragStart) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    QPoint const start = *m_dragStart;
    QPoint const end = ClampToDataArea(event->position().toPoint());
    m_dragStart.reset();
    auto const zoom = ZoomToRectangle(Mapping(model::Scale::Scale1X), Mapping(model::Scale::Scale1Y), start.x(), start.y(), end.x(), end.y());
    if (zoom) {
        m_xRange = zoom->x;
        m_yRange = zoom->y;
    }
    update();
}

void ChartWidget::DrawSeries(std::shared_ptr<const model::SeriesValues> values, std::size_t count)
{
    if (m_series || m_items.Count() != 0) {
        model::Chart::DrawSeries(std::move(values), count);
        return;
    }
    m_series = std::move(values);
    m_seriesCount = count;
    m_seriesColor = m_items.CurrentColor();
}

void ChartWidget::ExpandSeries()
{
    if (!m_series)
        return;
    auto const series = std::move(m_series);
    auto const count = m_seriesCount;
    auto const color = m_items.CurrentColor();
    m_series.reset();
    m_seriesCount = 0;
    m_items.SetColor(m_seriesColor);
    m_items.MoveTo(0.0, 0.0);
    for (std::size_t i = 0; i < count; ++i)
        m_items.DrawTo(static_cast<double>(i), series->At(i));
    m_items.SetColor(color);
}

}
