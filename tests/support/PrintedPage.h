#pragma once

#include "ui/app/WindowFont.h"
#include "ui/graph/ChartWidget.h"
#include "support/TempDir.h"

#include <QFontMetrics>
#include <QPrinter>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <optional>
#include <string>

namespace ostrel::testing {

// A printed page rendered from PDF: 8-bit RGB (channels 3) or grey
// (channels 1) pixels.
struct Page {
    int width { 0 };
    int height { 0 };
    int channels { 3 };
    std::string pixels;

    const unsigned char* At(int x, int y) const
    {
        return reinterpret_cast<const unsigned char*>(pixels.data())
            + channels * (static_cast<std::size_t>(y) * width + x);
    }
    bool Dark(int x, int y) const
    {
        auto* p = At(x, y);
        int sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += p[c];
        return sum < channels * 128;
    }
    int ColouredPixels() const
    {
        if (channels != 3)
            return 0;
        int coloured = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                auto* p = At(x, y);
                if (std::abs(p[0] - p[2]) > 60 || std::abs(p[1] - p[2]) > 60)
                    ++coloured;
            }
        return coloured;
    }
};

enum class PageColours {
    Rgb,
    Grey,
};

// Renders the first page of a PDF with pdftoppm at the given resolution.
inline Page RenderPdf(const std::string& pdf, int dpi, const TempDir& folder, PageColours colours = PageColours::Rgb)
{
    const QString prefix = QString::fromStdString(folder.File(colours == PageColours::Grey ? "grey" : "page"));
    QStringList arguments { QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-singlefile") };
    if (colours == PageColours::Grey)
        arguments << QStringLiteral("-gray");
    arguments << QString::fromStdString(pdf) << prefix;
    QProcess process;
    process.start(QStringLiteral("pdftoppm"), arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return {};
    const std::string bytes = ReadBytes(prefix.toStdString() + (colours == PageColours::Grey ? ".pgm" : ".ppm"));
    Page page;
    std::size_t offset = 0;
    auto nextToken = [&] {
        while (offset < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[offset])))
            ++offset;
        const std::size_t start = offset;
        while (offset < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[offset])))
            ++offset;
        return bytes.substr(start, offset - start);
    };
    const std::string magic = nextToken();
    if (magic != "P6" && magic != "P5")
        return {};
    page.channels = magic == "P6" ? 3 : 1;
    page.width = std::stoi(nextToken());
    page.height = std::stoi(nextToken());
    nextToken();
    page.pixels = bytes.substr(offset + 1);
    if (page.pixels.size() < static_cast<std::size_t>(page.width) * page.height * page.channels)
        return {};
    return page;
}

// The chart's data-area frame as printed: its outermost dark pixels, in
// page pixels.
struct PrintedFrame {
    int left { -1 };
    int top { -1 };
    int right { -1 };
    int bottom { -1 };
};

// The frame's left and right edges are the outermost columns holding a
// vertical dark run at least nearly as long as the frame is high, its top
// and bottom edges the outermost rows holding such a horizontal run as
// long as the frame is wide; nothing else on the page draws such long
// lines (the scales' ticks are short).
inline std::optional<PrintedFrame> FindFrame(const Page& page, double frameWidth, double frameHeight)
{
    auto longColumn = [&](int x) {
        int run = 0;
        for (int y = 0; y < page.height; ++y)
            if ((run = page.Dark(x, y) ? run + 1 : 0) > 0.97 * frameHeight)
                return true;
        return false;
    };
    auto longRow = [&](int y) {
        int run = 0;
        for (int x = 0; x < page.width; ++x)
            if ((run = page.Dark(x, y) ? run + 1 : 0) > 0.97 * frameWidth)
                return true;
        return false;
    };
    PrintedFrame frame;
    for (int x = 0; x < page.width && frame.left < 0; ++x)
        if (longColumn(x))
            frame.left = x;
    for (int x = page.width - 1; x > frame.left && frame.right < 0; --x)
        if (longColumn(x))
            frame.right = x;
    for (int y = 0; y < page.height && frame.top < 0; ++y)
        if (longRow(y))
            frame.top = y;
    for (int y = page.height - 1; y > frame.top && frame.bottom < 0; --y)
        if (longRow(y))
            frame.bottom = y;
    if (frame.left < 0 || frame.right < 0 || frame.top < 0 || frame.bottom < 0)
        return std::nullopt;
    return frame;
}

// The printed page, measured from its pixels at the printer's own
// resolution, holds:
// - the chart in black and white, its top left corner at the top left of
//   the printable area, at its screen size (screen pixels / screen dpi x
//   printer dpi): its data-area frame, 50 screen pixels in from the chart's
//   left edge, 20 from its top and right edges and 40 from its bottom edge,
//   stands there and has that size at the printer's resolution;
// - the remark at (300, printed chart height + 20) from that corner.
// The remark's ink begins where the page's font puts it in that line box.
inline void ExpectChartAtTopLeftAndRemarkBelow(const std::string& pdf, QPrinter& printer,
    const graph::ChartWidget& chart, const QString& remark, const TempDir& folder)
{
    const Page colours = RenderPdf(pdf, 100, folder);
    ASSERT_GT(colours.width, 0) << "pdftoppm could not render " << pdf;
    EXPECT_EQ(colours.ColouredPixels(), 0) << "the page is black and white";

    const int dpi = printer.resolution();
    const Page page = RenderPdf(pdf, dpi, folder, PageColours::Grey);
    ASSERT_GT(page.width, 0) << "pdftoppm could not render " << pdf << " at " << dpi << " dpi";
    // Printer pixels count from the printable area's top left corner.
    const QPoint origin = printer.pageLayout().paintRectPixels(dpi).topLeft();
    const double scaleX = dpi / double(chart.logicalDpiX());
    const double scaleY = dpi / double(chart.logicalDpiY());
    // The frame on the screen, in the chart's pixels.
    const int frameLeft = 50, frameTop = 20;
    const int frameWidth = chart.width() - 50 - 20, frameHeight = chart.height() - 20 - 40;
    ASSERT_GT(frameWidth, 0);
    ASSERT_GT(frameHeight, 0);

    const auto frame = FindFrame(page, frameWidth * scaleX, frameHeight * scaleY);
    ASSERT_TRUE(frame) << "no whole chart frame on the page";
    constexpr double kFewPixels = 3.0;
    SCOPED_TRACE(::testing::Message() << "printer " << dpi << " dpi, printable area from " << origin.x() << ","
                                    << origin.y() << ", frame " << frame->left << "," << frame->top << " to "
                                    << frame->right << "," << frame->bottom);
    EXPECT_NEAR(frame->left - frameLeft * scaleX, origin.x(), kFewPixels) << "chart's left edge";
    EXPECT_NEAR(frame->top - frameTop * scaleY, origin.y(), kFewPixels) << "chart's top edge";
    EXPECT_NEAR(frame->right + 1 - frame->left, frameWidth * scaleX, kFewPixels) << "chart's width scale";
    EXPECT_NEAR(frame->bottom + 1 - frame->top, frameHeight * scaleY, kFewPixels) << "chart's height scale";

    // The remark's line box: its top left corner at (300, printed height +
    // 20), the printed height being the chart's height to the nearest pixel.
    const int printedHeight = static_cast<int>(std::lround(chart.height() * scaleY));
    const QFontMetrics metrics(app::WindowFont(), &printer);
    const QRect ink = metrics.tightBoundingRect(remark);
    const double inkLeft = origin.x() + 300 + ink.left();
    const double inkTop = origin.y() + printedHeight + 20 + metrics.ascent() + ink.top();
    int remarkLeft = -1, remarkTop = -1;
    for (int y = origin.y() + printedHeight + 2; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if (page.Dark(x, y)) {
                if (remarkTop < 0)
                    remarkTop = y;
                if (remarkLeft < 0 || x < remarkLeft)
                    remarkLeft = x;
            }
    ASSERT_GE(remarkTop, 0) << "no remark printed";
    EXPECT_NEAR(remarkLeft, inkLeft, kFewPixels) << "remark's left edge";
    EXPECT_NEAR(remarkTop, inkTop, kFewPixels) << "remark's top edge";
}

}
