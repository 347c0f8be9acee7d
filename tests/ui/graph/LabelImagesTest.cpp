#include "ui/graph/LabelImages.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStaticText>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ostrel::graph;

namespace {

// A label font as a chart uses: a pixel size, unshaped and unkerned.
QFont LabelFont(int pixelSize)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    font.setKerning(false);
    return font;
}

struct Placement {
    QPointF topLeft;
    std::string text;
};

// A canvas of the background, painted on by a painter moved by the shift,
// in the label font and black.
template <typename Draw>
QImage Drawn(QImage::Format format, QColor background, QFont const& font, QPoint shift, Draw const& draw)
{
    QImage image(240, 120, format);
    image.fill(background);
    QPainter painter(&image);
    painter.translate(shift);
    painter.setFont(font);
    painter.setPen(Qt::black);
    draw(painter);
    return image;
}

// The labels drawn straight with Qt, each text laid out on its own.
QImage DrawnByQt(QImage::Format format, QColor background, QFont const& font, QPoint shift, std::vector<Placement> const& labels)
{
    return Drawn(format, background, font, shift, [&](QPainter& painter) {
        for (auto const& label : labels) {
            QStaticText text(QString::fromStdString(label.text));
            text.setTextFormat(Qt::PlainText);
            text.prepare(QTransform(), font);
            painter.drawStaticText(label.topLeft, text);
        }
    });
}

QImage DrawnAsPictures(LabelImages& pictures, QImage::Format format, QColor background, QFont const& font, QPoint shift,
    std::vector<Placement> const& labels)
{
    return Drawn(format, background, font, shift, [&](QPainter& painter) {
        for (auto const& label : labels)
            EXPECT_TRUE(pictures.Draw(painter, label.topLeft, label.text, background));
    });
}

}

// Copied pictures must give the very pixels drawing the glyphs gives,
// wherever within a pixel a label starts, the first time and from the
// store, on either kind of window image.
TEST(LabelImages, CopiesExactlyWhatDrawingTheTextGives)
{
    std::vector<std::string> const texts { "0,0", "20000,0", "-1,5", "974,0", "1E10", "12345678,9" };
    for (QImage::Format format : { QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied }) {
        for (QColor background : { QColor(239, 239, 239), QColor(Qt::white) }) {
            for (int pixelSize : { 9, 12 }) {
                QFont const font = LabelFont(pixelSize);
                LabelImages pictures;
                // Twice over the same fractions, in other whole pixels: the
                // second time from the store.
                for (int round = 0; round < 2; ++round) {
                    for (int step = 0; step < 64; step += 3) {
                        std::vector<Placement> labels;
                        for (std::size_t i = 0; i < texts.size(); ++i) {
                            double const x = 2 + round * 7 + (i % 2) * 110 + step / 64.0 + (i * 0.013);
                            double const y = 3 + round * 5 + (i / 2) * 30 + step / 97.0;
                            labels.push_back({ QPointF(x, y), texts[i] });
                        }
                        QPoint const shift(round * 3, 1);
                        QImage const expected = DrawnByQt(format, background, font, shift, labels);
                        QImage const actual = DrawnAsPictures(pictures, format, background, font, shift, labels);
                        ASSERT_EQ(actual, expected) << "format " << format << ", size " << pixelSize << ", round " << round
                                                    << ", step " << step;
                    }
                }
            }
        }
    }
}

TEST(LabelImages, LeavesPaintersThatCannotCopyPixelForPixel)
{
    LabelImages pictures;
    QImage image(100, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QImage const blank = image;
    {
        QPainter painter(&image);
        painter.setFont(LabelFont(10));
        painter.scale(1.5, 1.5);
        EXPECT_FALSE(pictures.Draw(painter, QPointF(2, 2), "10,0", Qt::white));
        painter.resetTransform();
        painter.setOpacity(0.5);
        EXPECT_FALSE(pictures.Draw(painter, QPointF(2, 2), "10,0", Qt::white));
        painter.setOpacity(1.0);
        EXPECT_FALSE(pictures.Draw(painter, QPointF(2, 2), "10,0", QColor(255, 255, 255, 128)));
    }
    EXPECT_EQ(image, blank);

    QImage sixteenBits(100, 40, QImage::Format_RGB16);
    sixteenBits.fill(Qt::white);
    QPainter painter(&sixteenBits);
    EXPECT_FALSE(pictures.Draw(painter, QPointF(2, 2), "10,0", Qt::white));
}
