/*
 * Draws a trend picture already laid out in pixels and writes it as PNG, SVG or PDF. WritePicture
 * starts Qt, picks the paint device by the path's ending (PDF unless it is .png or .svg) and hands
 * it to PaintOn, which opens a painter for PaintTrend. Background, rectangles, lines and texts are
 * drawn in that order, later ones over earlier ones. The SVG and PDF devices are set to 96 dots an
 * inch, so one set of coordinates serves all three formats.
 */
#include "vibtool/cli/TrendPainter.h"

#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPageSize>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>
#include <QtSvg/QSvgGenerator>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace ostrel::vibtool {

namespace {

// The lowest byte is red, then green, then blue: 0x0000FF gives pure red. Bits above the lowest 24
// are dropped.
QColor ToQColor(ostrel::model::Color color)
{
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

void PaintTrend(QPainter& painter, TrendPicture const& picture)
{
    painter.setRenderHint(QPainter::Antialiasing, false);
    // A new QImage holds undefined pixels, so the whole area is painted before anything else.
    painter.fillRect(QRect(0, 0, picture.width, picture.height), Qt::white);
    for (auto const& rect : picture.rects)
        painter.fillRect(QRect(rect.x, rect.y, rect.width, rect.height), ToQColor(rect.color));
    for (auto const& line : picture.lines) {
        if (line.x0 == line.x1) {
            // A vertical line is filled as a column that takes in both ends, given in either
            // order: y from 14 to 10 starts at 10 and is 5 high.
            painter.fillRect(QRect(line.x0, std::min(line.y0, line.y1), 1, std::abs(line.y1 - line.y0) + 1), ToQColor(line.color));
            continue;
        }
        painter.setPen(QPen(ToQColor(line.color), 1.0, Qt::SolidLine, Qt::SquareCap));
        painter.drawLine(QPointF(line.x0 + 0.5, line.y0 + 0.5), QPointF(line.x1 + 0.5, line.y1 + 0.5));
    }
    QFont font("DejaVu Sans");
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(Qt::black);
    QFontMetricsF const metrics(font);
    for (auto const& text : picture.texts) {
        QString const label = QString::fromStdString(text.text);
        double const width = metrics.horizontalAdvance(label);
        double x = text.x;
        double y = text.y;
        // drawText wants the left end of the baseline, so the anchor is turned into that point:
        // with an ascent of 11 and a descent of 3, a middle anchor moves the baseline down by 4.
        switch (text.anchor) {
        case TrendText::Anchor::TopCentre:
            x -= width / 2;
            y += metrics.ascent();
            break;
        case TrendText::Anchor::MiddleRight:
            x -= width;
            y += (metrics.ascent() - metrics.descent()) / 2;
            break;
        case TrendText::Anchor::MiddleLeft:
            y += (metrics.ascent() - metrics.descent()) / 2;
            break;
        case TrendText::Anchor::BottomLeft:
            break;
        }
        painter.drawText(QPointF(x, y), label);
    }
}

// Paints the picture on a device that writes it out; false when it cannot.
bool PaintOn(QPaintDevice& device, TrendPicture const& picture)
{
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    PaintTrend(painter, picture);
    return painter.end();
}

}

bool WritePicture(TrendPicture const& picture, std::string const& target, int argc, char** argv)
{
    std::string const extension = std::filesystem::path(target).extension().string();
    // Fonts and painting without a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt reads the platform's name when the application is made, and fonts need the application,
    // so it comes after the variable is set and before any painting.
    QGuiApplication application(argc, argv);
    QString const name = QString::fromStdString(target);
    if (extension == ".png") {
        QImage image(picture.width, picture.height, QImage::Format_RGB32);
        return PaintOn(image, picture) && image.save(name, "PNG");
    }
    if (extension == ".svg") {
        QSvgGenerator generator;
        generator.setFileName(name);
        generator.setSize(QSize(picture.width, picture.height));
        generator.setViewBox(QRect(0, 0, picture.width, picture.height));
        // Shown at its size in pixels, as the PNG is.
        generator.setResolution(96);
        // The caption (what the picture covers) names the document.
        for (auto const& text : picture.texts) {
            if (text.anchor == TrendText::Anchor::BottomLeft)
                generator.setTitle(QString::fromStdString(text.text));
        }
        generator.setDescription(QStringLiteral("ostrel-vibtool trend"));
        return PaintOn(generator, picture);
    }
    QPdfWriter writer(name);
    writer.setResolution(96);
    // Pixels at 96 an inch become points at 72: 960 pixels give 720 points, ten inches, which the
    // writer's resolution turns back into 960 units.
    writer.setPageSize(QPageSize(QSizeF(picture.width * 72.0 / 96.0, picture.height * 72.0 / 96.0), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    return PaintOn(writer, picture);
}

}
