#include "ui/graph/ChartWidget.h"

#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QPaintDevice>
#include <QPainter>
#include <QPaintEngine>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel::graph {

namespace {

// Length of a tick mark outside the frame, and the gap to its label.
constexpr int kTickLength = 4;
constexpr int kLabelGap = 3;
// Room between neighbouring labels of the horizontal scale.
constexpr double kLabelSpacing = 16.0;
// Wider than any tick label: where a label may lie.
constexpr double kLabelRoom = 200.0;

QRect ToQRect(PixelRect rect)
{
    return QRect(rect.left, rect.top, rect.width, rect.height);
}

enum class LabelAnchor {
    // Centred horizontally on the point, its top at the point.
    TopCentre,
    // Centred vertically on the point, ending at the point.
    RightMiddle,
};

// Where a label's baseline starts.
QPointF Baseline(double ascent, double height, QPointF anchor, LabelAnchor kind, double width)
{
    return kind == LabelAnchor::TopCentre ? QPointF(anchor.x() - width / 2.0, anchor.y() + ascent)
                                          : QPointF(anchor.x() - width, anchor.y() - height / 2.0 + ascent);
}

// Fills a rectangle. On a 32-bit image, with an opaque colour, only the
// pixels that differ are stored: a frame mostly finds the background where
// it left it, and a store takes the memory back from the window system,
// which has just read it.
void FillOpaque(QPainter& painter, std::optional<ColumnWriter> const& writer, QRect rect, QColor colour)
{
    if (writer && colour.alpha() == 255)
        writer->FillRect({ rect.left(), rect.top(), rect.width(), rect.height() }, colour.rgba());
    else
        painter.fillRect(rect, colour);
}

// Draws a tick label. Black and white fills the letters as aliased outlines:
// scaled-up text is otherwise smoothed with grey whatever the font asks.
void DrawLabel(QPainter& painter, QFontMetricsF const& metrics, QPointF anchor, LabelAnchor kind, QString const& text, ColorMode mode)
{
    QPointF const baseline = Baseline(metrics.ascent(), metrics.height(), anchor, kind, metrics.horizontalAdvance(text));
    if (mode == ColorMode::Color) {
        painter.drawText(baseline, text);
        return;
    }
    QPainterPath outline;
    outline.addText(baseline, painter.font(), text);
    painter.fillPath(outline, Qt::black);
}

// Whether the painter's device may have lost what the last paint left in
// it. A backing store whose image has an alpha channel (a Wayland surface's
// always has) is cleared to transparent wherever it is repainted; one
// without (X's) keeps its pixels until painted over.
bool ClearedBeforePaint(QPainter& painter)
{
    QPaintEngine* const engine = painter.paintEngine();
    QPaintDevice* const device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return true;
    return static_cast<QImage*>(device)->hasAlphaChannel();
}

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
        update(FrameRegion());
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
    int const lineHeight = static_cast<int>(std::ceil(Face().height));
    constexpr int kSlack = 2;
    int const top = area.top - (lineHeight + 1) / 2 - kSlack;
    int const bottom = area.LastRow() + 1 + kTickLength + kLabelGap + lineHeight + kSlack;
    return QRect(0, top, width(), bottom - top + 1).intersected(rect());
}

QRegion ChartWidget::FrameRegion() const
{
    PixelRect const area = DataArea();
    if (area.IsEmpty())
        return PictureRect();
    // A scale whose range stays shows the same ticks and labels.
    QRegion region(ToQRect(area));
    if (!m_shownX || *m_shownX != Ticks(model::Scale::Scale1X))
        region += ScaleBand(model::Scale::Scale1X);
    if (!m_shownY || *m_shownY != Ticks(model::Scale::Scale1Y))
        region += ScaleBand(model::Scale::Scale1Y);
    return region;
}

QRect ChartWidget::ScaleBand(model::Scale scale) const
{
    PixelRect const area = DataArea();
    QRect const picture = PictureRect();
    return scale == model::Scale::Scale1X ? QRect(0, area.LastRow() + 1, width(), picture.bottom() - area.LastRow())
                                          : QRect(0, picture.top(), area.left, picture.height());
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
    QRegion const& region = event->region();
    // The rubber band is drawn over the data area where the held spans do
    // not know it. A repaint of more than the picture is no frame: the
    // window's pixels may be new (a resized window, an exposed one), so the
    // data area is written afresh.
    // So too where the window's image was cleared before this paint.
    if (m_dragStart || !(region - PictureRect()).isEmpty() || ClearedBeforePaint(painter))
        m_held.Forget();
    m_lastPaintInOnePass = PaintChart(painter, ColorMode::Color, &region, m_dragStart ? nullptr : &m_held);
    // What the scales show now. A band painted in part shows its ticks only
    // if they stayed: the part painted shows them anew, the rest as before.
    auto const shown = [&](model::Scale scale, std::optional<std::vector<TickMark>>& ticks) {
        QRegion const band(ScaleBand(scale));
        if ((band - region).isEmpty())
            ticks = Ticks(scale);
        else if (ticks && region.intersects(band) && *ticks != Ticks(scale))
            ticks.reset();
    };
    shown(model::Scale::Scale1X, m_shownX);
    shown(model::Scale::Scale1Y, m_shownY);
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
    m_held.Forget();
}

void ChartWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_held.Forget();
}

void ChartWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_held.Forget();
}

void ChartWidget::HeldChart::Forget()
{
    area.valid = false;
    for (auto& band : bands)
        band.valid = false;
}

bool ChartWidget::PaintChart(QPainter& painter, ColorMode mode, QRegion const* region, HeldChart* held) const
{
    bool const mono = mode == ColorMode::BlackAndWhite;
    painter.setRenderHint(QPainter::Antialiasing, false);
    QColor const background = mono ? QColor(Qt::white) : palette().color(QPalette::Button);
    PixelRect const area = DataArea();
    if (area.IsEmpty()) {
        painter.fillRect(QRect(0, 0, width(), height()), background);
        return false;
    }
    // The margins in the background colour and the data area in white, each
    // pixel filled once.
    std::optional<ColumnWriter> const writer = ColumnWriterFor(painter);
    FillMargins(painter, writer, background, held);
    QRect const dataRect = ToQRect(area);
    // The lines within the frame, which lies on the outermost pixels of the
    // data area and is drawn over them.
    QRect const inside = area.width > 2 && area.height > 2 ? dataRect.adjusted(1, 1, -1, -1) : dataRect;
    painter.save();
    painter.setClipRect(inside, Qt::IntersectClip);
    auto const x = Mapping(model::Scale::Scale1X);
    auto const y = Mapping(model::Scale::Scale1Y);
    LinePainter lines(painter, mode);
    lines.SetBackground(inside, Qt::white, held ? &held->area : nullptr);
    if (m_series) {
        TraceSeries(*m_series, m_seriesCount, m_seriesColor, x, y, area, m_traced);
        lines.Paint(m_traced);
    }
    lines.Paint(TraceItems(m_items.Items(), x, y, area));
    bool const onePass = lines.Finish();
    painter.restore();

    // Painted over what the screen held, the frame is still there: nothing
    // but the frame is drawn on it.
    if (!lines.PaintedOverHeld() || inside == dataRect) {
        FillOpaque(painter, writer, QRect(area.left, area.top, area.width, 1), Qt::black);
        FillOpaque(painter, writer, QRect(area.left, area.LastRow(), area.width, 1), Qt::black);
        FillOpaque(painter, writer, QRect(area.left, area.top, 1, area.height), Qt::black);
        FillOpaque(painter, writer, QRect(area.LastColumn(), area.top, 1, area.height), Qt::black);
    }

    std::vector<QRect> ink;
    PaintScales(painter, area, mode, background, region, held ? &ink : nullptr);
    if (held && region)
        KeepBands(writer, background, *region, ink, *held);
    return onePass;
}

void ChartWidget::FillMargins(QPainter& painter, std::optional<ColumnWriter> const& writer, QColor background, HeldChart const* held) const
{
    QRegion const margins = QRegion(rect()) - QRegion(ToQRect(DataArea()));
    // A band the image holds gets only its marks and labels taken away.
    QRegion known;
    std::vector<QRect const*> stale;
    if (writer && held) {
        for (std::size_t i = 0; i < held->bands.size(); ++i) {
            HeldBand const& band = held->bands[i];
            if (band.valid && band.place == writer->Place() && band.background == background.rgba()
                && band.band == ScaleBand(i == 0 ? model::Scale::Scale1X : model::Scale::Scale1Y)) {
                known += band.band;
                for (QRect const& rect : band.ink)
                    stale.push_back(&rect);
            }
        }
    }
    for (QRect const& part : margins - known)
        FillOpaque(painter, writer, part, background);
    for (QRect const* rect : stale)
        FillOpaque(painter, writer, *rect, background);
}

void ChartWidget::KeepBands(std::optional<ColumnWriter> const& writer, QColor background, QRegion const& region,
    std::vector<QRect> const& ink, HeldChart& held) const
{
    for (std::size_t i = 0; i < held.bands.size(); ++i) {
        QRect const band = ScaleBand(i == 0 ? model::Scale::Scale1X : model::Scale::Scale1Y);
        HeldBand& kept = held.bands[i];
        if (!region.intersects(band))
            continue; // left alone: as it was
        if (!writer) {
            kept.valid = false;
            continue;
        }
        if (!(QRegion(band) - region).isEmpty()) {
            // Painted in part: its marks and labels may now lie in the part
            // painted too. Rectangles that stay are kept once; a band whose
            // list grows long is painted whole the next time.
            if (!kept.valid || kept.place != writer->Place() || kept.background != background.rgba() || kept.band != band)
                kept.valid = false;
            for (QRect const& rect : ink) {
                QRect const within = rect & band;
                if (kept.valid && !within.isEmpty() && std::find(kept.ink.begin(), kept.ink.end(), within) == kept.ink.end())
                    kept.ink.push_back(within);
            }
            constexpr std::size_t kMostKept = 256;
            if (kept.ink.size() > kMostKept)
                kept.valid = false;
            continue;
        }
        kept.valid = true;
        kept.place = writer->Place();
        kept.background = background.rgba();
        kept.band = band;
        kept.ink.clear();
        for (QRect const& rect : ink)
            if (QRect const within = rect & band; !within.isEmpty())
                kept.ink.push_back(within);
    }
}

void ChartWidget::PaintScales(QPainter& painter, PixelRect area, ColorMode mode, QColor background, QRegion const* region,
    std::vector<QRect>* ink) const
{
    LabelFace const& face = Face();
    QFont const& labelFont = face.font;
    QFontMetricsF const& metrics = face.metrics;
    painter.setFont(labelFont);
    painter.setPen(Qt::black);
    double const lineHeight = face.height;

    // On the screen each label is drawn once and its pixels copied after:
    // the same pixels as drawing it again.
    bool const onScreen = mode == ColorMode::Color && MovesByWholePixels(painter.deviceTransform());
    // A frame repaints only the scales whose ranges changed: labels
    // elsewhere are left out, not drawn into a clip.
    auto const room = [&](QPointF anchor, LabelAnchor kind) {
        QRectF const room = kind == LabelAnchor::TopCentre
            ? QRectF(anchor.x() - kLabelRoom / 2, anchor.y(), kLabelRoom, lineHeight)
            : QRectF(anchor.x() - kLabelRoom, anchor.y() - lineHeight / 2, kLabelRoom, lineHeight);
        return room.toAlignedRect().adjusted(-1, -1, 1, 1);
    };
    auto const drew = [&](QRect rect) {
        if (ink && !rect.isEmpty())
            ink->push_back(rect);
    };
    auto const label = [&](QPointF anchor, LabelAnchor kind, std::string const& text) {
        if (region && !region->intersects(room(anchor, kind)))
            return;
        if (onScreen) {
            QPointF const baseline = Baseline(face.ascent, face.height, anchor, kind, LabelWidth(text));
            QRect changed;
            if (m_labelImages.Draw(painter, QPointF(baseline.x(), baseline.y() - face.ascent), text, background, &changed)) {
                drew(changed);
                return;
            }
        }
        DrawLabel(painter, metrics, anchor, kind, QString::fromStdString(text), mode);
        drew(room(anchor, kind));
    };
    auto const mark = [&](QRect rect) {
        painter.fillRect(rect, Qt::black);
        drew(rect);
    };
    for (auto const& tick : Ticks(model::Scale::Scale1X)) {
        mark(QRect(tick.pixel, area.LastRow() + 1, 1, kTickLength));
        label(QPointF(tick.pixel + 0.5, area.LastRow() + 1 + kTickLength + kLabelGap), LabelAnchor::TopCentre, tick.label);
    }

    // Vertical scale left of the data area.
    for (auto const& tick : Ticks(model::Scale::Scale1Y)) {
        mark(QRect(area.left - kTickLength, tick.pixel, kTickLength, 1));
        label(QPointF(area.left - kTickLength - kLabelGap, tick.pixel + 0.5), LabelAnchor::RightMiddle, tick.label);
    }
}

std::vector<ChartWidget::TickMark> const& ChartWidget::Ticks(model::Scale scale) const
{
    // Asked for several times a frame, and the same for many frames.
    PixelRect const area = DataArea();
    bool const horizontal = scale == model::Scale::Scale1X;
    ScaleRange const& range = horizontal ? m_xRange : m_yRange;
    LabelFace const& face = Face();
    PlacedTicks& placed = horizontal ? m_xTicks : m_yTicks;
    if (placed.valid && placed.range == range && placed.area == area && placed.font == face.font)
        return placed.marks;
    // As many ticks as their labels leave room for.
    int maxTicks = 0;
    if (horizontal) {
        double const widestLabel = std::max(LabelWidth(TickLabel(range.low)), LabelWidth(TickLabel(range.high)));
        maxTicks = static_cast<int>(area.width / (widestLabel + kLabelSpacing));
    } else {
        maxTicks = static_cast<int>(area.height / (2.0 * face.height));
    }
    auto const mapping = Mapping(scale);
    placed.marks.clear();
    for (auto& tick : PlaceTicks(range, { kMinTicks, maxTicks }))
        placed.marks.push_back({ static_cast<int>(std::lround(mapping.ToPixel(tick.value))), std::move(tick.label) });
    placed.valid = true;
    placed.range = range;
    placed.area = area;
    placed.font = face.font;
    return placed.marks;
}

ChartWidget::LabelFace const& ChartWidget::Face() const
{
    if (m_face && m_face->base == font())
        return *m_face;
    // A font of fixed pixel size, so a scaled painter scales the text with
    // the rest of the chart. Labels are numbers: unshaped and unkerned, each
    // character one advance after the one before.
    QFont labelFont = font();
    labelFont.setPixelSize(std::max(1, QFontInfo(font()).pixelSize()));
    labelFont.setStyleStrategy(QFont::StyleStrategy(labelFont.styleStrategy() | QFont::PreferNoShaping));
    labelFont.setKerning(false);
    LabelFace face { font(), labelFont, QFontMetricsF(labelFont, this), 0.0, 0.0, {} };
    face.ascent = face.metrics.ascent();
    face.height = face.metrics.height();
    for (char16_t c = 0x20; c < 0x7f; ++c)
        face.advance[c] = face.metrics.horizontalAdvance(QChar(c));
    return m_face.emplace(std::move(face));
}

double ChartWidget::LabelWidth(std::string const& text) const
{
    LabelFace const& face = Face();
    double width = 0.0;
    for (char c : text) {
        auto const code = static_cast<unsigned char>(c);
        if (code < 0x20 || code >= 0x7f)
            return face.metrics.horizontalAdvance(QString::fromStdString(text));
        width += face.advance[code];
    }
    return width;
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
