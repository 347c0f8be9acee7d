#pragma once

#include "support/TempDir.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <QString>

#include <cctype>
#include <cmath>
#include <optional>
#include <string>

namespace ostrel::testing {

// A printed page rendered from PDF: 8-bit RGB pixels.
struct Page {
    int width { 0 };
    int height { 0 };
    std::string pixels;

    const unsigned char* At(int x, int y) const
    {
        return reinterpret_cast<const unsigned char*>(pixels.data()) + 3 * (static_cast<std::size_t>(y) * width + x);
    }
    bool Dark(int x, int y) const
    {
        auto* p = At(x, y);
        return p[0] + p[1] + p[2] < 3 * 128;
    }
    int ColouredPixels() const
    {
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

// Renders the first page of a PDF with pdftoppm at the given resolution.
inline Page RenderPdf(const std::string& pdf, int dpi, const TempDir& folder)
{
    const QString prefix = QString::fromStdString(folder.File("page"));
    QProcess process;
    process.start(QStringLiteral("pdftoppm"), { QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-singlefile"),
                                                  QString::fromStdString(pdf), prefix });
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    const std::string bytes = ReadBytes(prefix.toStdString() + ".ppm");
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
    if (nextToken() != "P6")
        return {};
    page.width = std::stoi(nextToken());
    page.height = std::stoi(nextToken());
    nextToken();
    page.pixels = bytes.substr(offset + 1);
    return page;
}

// Where the chart and the remark landed on a page, in page pixels.
struct PrintedLayout {
    // The chart's top left corner, worked out from its data area's frame,
    // which lies 50 and 20 screen pixels inside it.
    double chartLeft { 0 };
    double chartTop { 0 };
    // The remark's first dark pixel from the left and from the top.
    int remarkLeft { -1 };
    int remarkTop { -1 };
};

// Finds the frame's left edge (the leftmost long vertical dark run, which
// the right edge of a chart wider than the page cannot hide) and the remark
// below the chart. chartHeight is the chart's height in screen pixels.
inline std::optional<PrintedLayout> MeasureLayout(const Page& page, int dpi, int chartHeight = 581)
{
    const double frameHeight = (chartHeight - 20 - 40) / 96.0 * dpi;
    int frameLeft = -1, frameTop = -1;
    for (int x = 0; x < page.width && frameLeft < 0; ++x) {
        int run = 0;
        for (int y = 0; y < page.height; ++y) {
            run = page.Dark(x, y) ? run + 1 : 0;
            if (run > 0.97 * frameHeight) {
                frameLeft = x;
                frameTop = y - run + 1;
                break;
            }
        }
    }
    if (frameLeft < 0)
        return std::nullopt;
    PrintedLayout layout;
    layout.chartLeft = frameLeft - 50.0 / 96 * dpi;
    layout.chartTop = frameTop - 20.0 / 96 * dpi;
    for (int y = static_cast<int>(layout.chartTop + chartHeight / 96.0 * dpi) + 2; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if (page.Dark(x, y)) {
                if (layout.remarkTop < 0)
                    layout.remarkTop = y;
                if (layout.remarkLeft < 0 || x < layout.remarkLeft)
                    layout.remarkLeft = x;
            }
    return layout;
}

// The page holds the chart at its screen size in black and white, and the
// remark's line at (300, printed chart height + 20) printer pixels.
inline void ExpectChartAtTopLeftAndRemarkBelow(const std::string& pdf, int printerDpi, const TempDir& folder)
{
    constexpr int dpi = 100;
    const Page page = RenderPdf(pdf, dpi, folder);
    ASSERT_GT(page.width, 0) << "pdftoppm could not render " << pdf;
    EXPECT_EQ(page.ColouredPixels(), 0);
    const auto layout = MeasureLayout(page, dpi);
    ASSERT_TRUE(layout) << "no chart frame on the page";
    const double printedHeight = std::round(581.0 / 96 * printerDpi);
    const double lineTop = layout->chartTop + (printedHeight + 20) / printerDpi * dpi;
    const double lineLeft = layout->chartLeft + 300.0 / printerDpi * dpi;
    ASSERT_GE(layout->remarkTop, 0) << "no remark printed";
    EXPECT_GE(layout->remarkTop, lineTop - 1);
    EXPECT_LE(layout->remarkTop, lineTop + 6);
    EXPECT_NEAR(layout->remarkLeft, lineLeft, 3.0);
}

}
