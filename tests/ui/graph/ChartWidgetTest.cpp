/*
 * Drives a ChartWidget from outside and judges it by the ranges it reports and by the pixels it
 * paints. The fixture gives each test a fresh chart, and many tests first set ranges in which one
 * value step is one pixel, so expected columns and rows follow by simple addition. Items go in
 * through MoveTo and DrawTo, ShowGraf follows, and Grab renders the result for sampling or
 * counting. The mouse tests show the window before they press, move and release. The print tests
 * paint onto a QImage that serves as the page and check where the output lands and how far the
 * position advances.
 */
#include "ui/graph/ChartWidget.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace ostrel::graph;
using namespace ostrel::base;
using namespace ostrel::model;

namespace {

// qRgb sets alpha to 255, and Format_RGB32 stores 0xff there too, so these constants compare
// directly with raw pixels.
QRgb const kBluePixel = qRgb(0, 0, 255);
QRgb const kBlackPixel = qRgb(0, 0, 0);
QRgb const kWhitePixel = qRgb(255, 255, 255);

// A 400 x 300 chart: its data area covers columns 50..379 and rows 20..259.
// With the pixel ranges, x value v lies in column 50 + v and y value v in
// row 259 - v.
class ChartWidgetTest : public ::testing::Test {
protected:
    ChartWidgetTest() { m_chart.resize(400, 300); }

    // The highs are the data area's width and height less one: 330 columns hold the values 0..329
    // and 240 rows the values 0..239. A changed widget size needs other highs.
    void UsePixelRanges()
    {
        m_chart.SetRangeLow(Scale::Scale1X, 0);
        m_chart.SetRangeHigh(Scale::Scale1X, 329);
        m_chart.SetRangeLow(Scale::Scale1Y, 0);
        m_chart.SetRangeHigh(Scale::Scale1Y, 239);
    }

    QImage Grab() { return m_chart.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Stays a void function because ASSERT_TRUE returns from it; a failure ends Show alone, not
    // the test that called it.
    void Show()
    {
        m_chart.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_chart));
    }

    // An empty predicate counts the whole image. Otherwise it is asked only about pixels that
    // already have the colour.
    static int CountPixels(QImage const& image, QRgb colour, std::function<bool(int, int)> const& where = {})
    {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            // Reading a row as QRgb needs an image with 32 bits a pixel, which Grab and Page both
            // provide.
            auto const* line = reinterpret_cast<QRgb const*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                count += line[x] == colour && (!where || where(x, y));
        }
        return count;
    }

    // Strict on all four sides to leave out the frame itself: columns 51..378 and rows 21..258,
    // hence the 328 * 238 pixels expected of an empty chart.
    static bool InsideFrame(int x, int y) { return x > 50 && x < 379 && y > 20 && y < 259; }

    ChartWidget m_chart;
};

// Low may lie above high, since a mirrored scale is a valid range.
void ExpectRange(ScaleRange actual, ScaleRange expected)
{
    EXPECT_DOUBLE_EQ(actual.low, expected.low);
    EXPECT_DOUBLE_EQ(actual.high, expected.high);
}

}

TEST_F(ChartWidgetTest, StartsWithUnitRangesAndWhiteFramedDataArea)
{
    ExpectRange(m_chart.Range(Scale::Scale1X), { 0, 1 });
    ExpectRange(m_chart.Range(Scale::Scale1Y), { 0, 1 });
    EXPECT_EQ(m_chart.DataArea(), (PixelRect { 50, 20, 330, 240 }));

    QImage const image = Grab();
    QRgb const face = m_chart.palette().color(QPalette::Button).rgb();
    EXPECT_EQ(image.pixel(2, 2), face);
    EXPECT_EQ(image.pixel(390, 150), face);
    EXPECT_EQ(image.pixel(200, 10), face);
    // The frame on the outermost pixels of the data area, white within.
    for (int y : { 21, 150, 258 }) {
        EXPECT_EQ(image.pixel(50, y), kBlackPixel) << y;
        EXPECT_EQ(image.pixel(379, y), kBlackPixel) << y;
        EXPECT_EQ(image.pixel(49, y), face) << y;
        EXPECT_EQ(image.pixel(380, y), face) << y;
    }
    for (int x : { 51, 200, 378 }) {
        EXPECT_EQ(image.pixel(x, 20), kBlackPixel) << x;
        EXPECT_EQ(image.pixel(x, 259), kBlackPixel) << x;
    }
    EXPECT_EQ(CountPixels(image, kWhitePixel, InsideFrame), 328 * 238);
}

TEST_F(ChartWidgetTest, ScalesMarkTheirBoundsOutsideTheFrame)
{
    // With the starting range of 0 to 1 the bounds fall on the frame's edges: columns 50 and 379,
    // rows 259 and 20. The samples lie two rows below and three columns left of it.
    QImage const image = Grab();
    // Ticks at 0 and 1 of both scales: below the bottom edge, left of the
    // left edge.
    EXPECT_EQ(image.pixel(50, 261), kBlackPixel);
    EXPECT_EQ(image.pixel(379, 261), kBlackPixel);
    EXPECT_EQ(image.pixel(47, 259), kBlackPixel);
    EXPECT_EQ(image.pixel(47, 20), kBlackPixel);
}

TEST_F(ChartWidgetTest, DrawsBlueLinesWhereTheItemsMap)
{
    UsePixelRanges();
    m_chart.SetDataCol(kBlue);
    m_chart.MoveTo(10, 100);
    m_chart.DrawTo(200, 100); // row 159, columns 60..250
    m_chart.DrawTo(200, 150); // column 250, rows 109..159
    m_chart.ShowGraf();
    QImage const image = Grab();

    for (int x = 60; x <= 250; ++x)
        ASSERT_EQ(image.pixel(x, 159), kBluePixel) << x;
    for (int y = 109; y <= 159; ++y)
        ASSERT_EQ(image.pixel(250, y), kBluePixel) << y;
    // Columns 60..250 make 191 pixels and rows 109..159 make 51, but the corner at (250, 159)
    // belongs to both lines and counts once.
    EXPECT_EQ(CountPixels(image, kBluePixel), 191 + 50);
    // White right beside the lines shows that they are one pixel thick, unblended, and end exactly
    // at their items.
    EXPECT_EQ(image.pixel(59, 159), kWhitePixel);
    EXPECT_EQ(image.pixel(150, 158), kWhitePixel);
    EXPECT_EQ(image.pixel(150, 160), kWhitePixel);
    EXPECT_EQ(image.pixel(250, 108), kWhitePixel);
}

TEST_F(ChartWidgetTest, ClipsItemsAtTheDataArea)
{
    UsePixelRanges();
    m_chart.SetDataCol(kBlue);
    m_chart.MoveTo(-100, 120);
    m_chart.DrawTo(500, 120); // across, row 139
    m_chart.MoveTo(100, -500);
    m_chart.DrawTo(100, 800); // through, column 150
    // Rises 1.25 per x step, so it enters at the bottom near x = 40 and leaves at the top near x =
    // 231.
    m_chart.MoveTo(-200, -300);
    m_chart.DrawTo(600, 700); // diagonally through
    m_chart.MoveTo(-50, 500);
    m_chart.DrawTo(-10, 600); // never inside
    m_chart.ShowGraf();
    QImage const image = Grab();

    int const blue = CountPixels(image, kBluePixel);
    // The straight lines cross once and cover 328 + 238 - 1 pixels, so exceeding the sum needs the
    // diagonal as well.
    EXPECT_GT(blue, 328 + 238);
    // Equal counts mean that no blue lies on the frame or in the margins.
    EXPECT_EQ(CountPixels(image, kBluePixel, InsideFrame), blue);
    // The lines run right up to the frame.
    EXPECT_EQ(image.pixel(51, 139), kBluePixel);
    EXPECT_EQ(image.pixel(378, 139), kBluePixel);
    EXPECT_EQ(image.pixel(150, 21), kBluePixel);
    EXPECT_EQ(image.pixel(150, 258), kBluePixel);
}

TEST_F(ChartWidgetTest, ClearGrafEmptiesTheDataAreaAndKeepsRangesAndColour)
{
    UsePixelRanges();
    m_chart.SetDataCol(kBlue);
    m_chart.MoveTo(10, 10);
    m_chart.DrawTo(300, 200);
    m_chart.ShowGraf();
    // Makes sure there is something to clear, or the white count below would prove nothing.
    ASSERT_GT(CountPixels(Grab(), kBluePixel), 0);

    m_chart.ClearGraf();
    m_chart.ShowGraf();
    EXPECT_EQ(m_chart.Items().Count(), 0u);
    EXPECT_EQ(CountPixels(Grab(), kWhitePixel, InsideFrame), 328 * 238);
    ExpectRange(m_chart.Range(Scale::Scale1X), { 0, 329 });
    ExpectRange(m_chart.Range(Scale::Scale1Y), { 0, 239 });

    // No SetDataCol here: a blue pixel at column 65, between columns 60 and 70, shows that the
    // colour outlived ClearGraf.
    m_chart.MoveTo(10, 100);
    m_chart.DrawTo(20, 100);
    m_chart.ShowGraf();
    EXPECT_EQ(Grab().pixel(65, 159), kBluePixel);
}

TEST_F(ChartWidgetTest, RangeSettersFollowTheMinRangeRule)
{
    // From 0 to 1, these calls pass through { 0, -4 } to { 6, -4 }: a low above the high is kept
    // as given.
    m_chart.SetRangeHigh(Scale::Scale1Y, -4);
    m_chart.SetRangeLow(Scale::Scale1Y, 6);
    ExpectRange(m_chart.Range(Scale::Scale1Y), { 6, -4 });
    // The new low meets the high of 1. The bound just set stays and the other one moves away by
    // kMinRange.
    m_chart.SetRangeLow(Scale::Scale1X, 1);
    ExpectRange(m_chart.Range(Scale::Scale1X), { 1, 1 + kMinRange });
}

TEST_F(ChartWidgetTest, LeftDragZoomsBothScalesKeepingOrientation)
{
    Show();
    // The x range before the drag and the one expected after it. Column 100 holds 50 normally but
    // 329 - 50 = 279 when mirrored.
    struct Case {
        char const* name;
        ScaleRange x;
        ScaleRange expectedX;
    };
    // Dragged over columns 100..300 (x values 50..250) and rows 60..200
    // (y values 199..59).
    Case const cases[] {
        { "normal", { 0, 329 }, { 50, 250 } },
        { "mirrored", { 329, 0 }, { 279, 79 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the zoom the previous case left behind.
        UsePixelRanges();
        // For the mirrored case the low briefly equals the high of 329, which pushes the high up;
        // setting the high next replaces that value.
        m_chart.SetRangeLow(Scale::Scale1X, c.x.low);
        m_chart.SetRangeHigh(Scale::Scale1X, c.x.high);

        // Pressed at the top right and released at the bottom left, so the result must not depend
        // on the direction of the drag.
        QTest::mousePress(&m_chart, Qt::LeftButton, {}, QPoint(300, 60));
        QTest::mouseMove(&m_chart, QPoint(100, 200));
        // The rubber band shows while dragging.
        QImage const band = Grab();
        // Asks for more than 20 of the 199 pixels between the corners, so the edge need not be a
        // solid line.
        EXPECT_GT(CountPixels(band, kBlackPixel, [](int x, int y) { return y == 60 && x > 100 && x < 300; }), 20);
        // The middle stays white: the band is an outline, not a filled box.
        EXPECT_EQ(band.pixel(200, 130), kWhitePixel);
        QTest::mouseRelease(&m_chart, Qt::LeftButton, {}, QPoint(100, 200));

        ExpectRange(m_chart.Range(Scale::Scale1X), c.expectedX);
        ExpectRange(m_chart.Range(Scale::Scale1Y), { 59, 199 });
        EXPECT_EQ(CountPixels(Grab(), kWhitePixel, InsideFrame), 328 * 238);
    }
}

TEST_F(ChartWidgetTest, DragsThatCannotZoomChangeNothing)
{
    Show();
    struct Case {
        char const* name;
        Qt::MouseButton button;
        QPoint from;
        QPoint to;
    };
    Case const cases[] {
        { "no width", Qt::LeftButton, { 100, 60 }, { 100, 200 } },
        { "no height", Qt::LeftButton, { 100, 60 }, { 300, 60 } },
        { "a click", Qt::LeftButton, { 100, 60 }, { 100, 60 } },
        { "right button", Qt::RightButton, { 100, 60 }, { 300, 200 } },
        { "starts in the margin", Qt::LeftButton, { 20, 100 }, { 300, 200 } },
    };
    // Set once, before the loop, since no case may change the ranges; a wrong zoom would also show
    // in the cases after it.
    UsePixelRanges();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mousePress(&m_chart, c.button, {}, c.from);
        QTest::mouseMove(&m_chart, c.to);
        QTest::mouseRelease(&m_chart, c.button, {}, c.to);
        ExpectRange(m_chart.Range(Scale::Scale1X), { 0, 329 });
        ExpectRange(m_chart.Range(Scale::Scale1Y), { 0, 239 });
    }
}

TEST_F(ChartWidgetTest, SettingBoundsAfterAZoomReplacesIt)
{
    Show();
    UsePixelRanges();
    QTest::mousePress(&m_chart, Qt::LeftButton, {}, QPoint(100, 60));
    QTest::mouseRelease(&m_chart, Qt::LeftButton, {}, QPoint(300, 200));
    // The drag gave { 50, 250 }. Only the low is replaced, and the high keeps its zoomed value.
    m_chart.SetRangeLow(Scale::Scale1X, -1);
    ExpectRange(m_chart.Range(Scale::Scale1X), { -1, 250 });
}

namespace {

// A page of a 600 dpi printer, prefilled with a colour the chart never uses.
QImage Page(int width, int height, int dpi)
{
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(qRgb(0, 200, 0));
    // An inch is 0.0254 m, so 600 dpi becomes 23622 dots per metre, the unit in which QImage keeps
    // its resolution.
    int const dotsPerMeter = static_cast<int>(std::lround(dpi / 0.0254));
    page.setDotsPerMeterX(dotsPerMeter);
    page.setDotsPerMeterY(dotsPerMeter);
    return page;
}

}

TEST_F(ChartWidgetTest, PrintsBlackOnWhiteAndAdvancesByThePrintedSize)
{
    m_chart.resize(400, 581); // data area rows 20..540
    UsePixelRanges();
    // The taller data area has 521 rows, so a high of 520 restores one value per row: y value v
    // lies in row 540 - v.
    m_chart.SetRangeHigh(Scale::Scale1Y, 520);
    m_chart.SetDataCol(kBlue);
    m_chart.MoveTo(10, 100);
    m_chart.DrawTo(200, 100);

    QImage page = Page(2600, 3700, 600);
    int x = 10;
    int y = 20;
    {
        // The block ends the painter before the page's pixels are read.
        QPainter painter(&page);
        // The shift, pen, brush and font differ from a new painter's, so resetting to defaults
        // would not pass for restoring them. The output must still start at device pixel (10, 20),
        // unmoved by the shift.
        painter.translate(7, 9);
        painter.setPen(QPen(Qt::red, 3));
        painter.setBrush(Qt::yellow);
        QFont font("Serif", 21);
        painter.setFont(font);
        QTransform const transform = painter.transform();

        m_chart.CopyToOpenPrinter(painter, x, y, 1.0, ColorMode::BlackAndWhite, 96.0);

        EXPECT_EQ(painter.transform(), transform);
        EXPECT_EQ(painter.pen(), QPen(Qt::red, 3));
        EXPECT_EQ(painter.brush(), QBrush(Qt::yellow));
        EXPECT_EQ(painter.font(), font);
        EXPECT_FALSE(painter.hasClipping());
    }
    // 400 / 96 * 600 = 2500 and 581 / 96 * 600 = 3631.25.
    EXPECT_EQ(x, 10 + 2500);
    EXPECT_EQ(y, 20 + 3631);

    // One screen pixel is 6.25 device pixels from (10, 20).
    auto device = [](double screenX, double screenY) { return QPoint(static_cast<int>(10 + screenX * 6.25), static_cast<int>(20 + screenY * 6.25)); };
    // Black and white together fill the printed rectangle exactly, so no grey, blue or page colour
    // is left inside it.
    int const printed = CountPixels(page, kBlackPixel) + CountPixels(page, kWhitePixel);
    EXPECT_EQ(printed, 2500 * 3631);
    EXPECT_EQ(CountPixels(page, kWhitePixel, [](int x, int y) { return x < 10 || y < 20 || x >= 2510 || y >= 3651; }), 0);
    int const lineRow = 540 - 100;
    // The line was set to blue and prints black; likewise the margin below prints white instead of
    // the palette's button colour.
    EXPECT_EQ(page.pixel(device(150.5, lineRow + 0.5)), kBlackPixel);
    EXPECT_EQ(page.pixel(device(150.5, lineRow - 3.5)), kWhitePixel);
    EXPECT_EQ(page.pixel(device(50.5, 300.5)), kBlackPixel); // the frame
    EXPECT_EQ(page.pixel(device(20.5, 2.5)), kWhitePixel); // the margin
}

TEST_F(ChartWidgetTest, PrintsInColourAtAnotherResolution)
{
    m_chart.resize(400, 581); // data area rows 20..540
    UsePixelRanges();
    m_chart.SetRangeHigh(Scale::Scale1Y, 520);
    m_chart.SetDataCol(kBlue);
    m_chart.MoveTo(10, 100);
    m_chart.DrawTo(200, 100);

    QImage page = Page(1300, 1900, 300);
    int x = 0;
    int y = 0;
    {
        QPainter painter(&page);
        m_chart.CopyToOpenPrinter(painter, x, y, 1.0, ColorMode::Color, 96.0);
    }
    EXPECT_EQ(x, 1250);
    // 581 / 96 * 300 = 1815.625, so the size is rounded to the nearest pixel, not cut off.
    EXPECT_EQ(y, 1816);
    double const factor = 300.0 / 96.0;
    int const lineRow = 540 - 100;
    // Half a pixel is added to aim at the middle of a screen pixel, which is 3.125 device pixels
    // wide here: (150.5, 440.5) becomes (470, 1376).
    EXPECT_EQ(page.pixel(static_cast<int>(150.5 * factor), static_cast<int>((lineRow + 0.5) * factor)), kBluePixel);
    EXPECT_EQ(page.pixel(static_cast<int>(20.5 * factor), static_cast<int>(2.5 * factor)), m_chart.palette().color(QPalette::Button).rgb());
}
