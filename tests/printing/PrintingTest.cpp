#include "app/WindowFont.h"
#include "graph/ChartWidget.h"
#include "printing/Printing.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

#include <QPrinter>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// A page rendered from PDF: 8-bit RGB pixels.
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
};

// Renders the first page of a PDF with pdftoppm at the given resolution.
Page Render(const std::string& pdf, int dpi, const TempDir& folder)
{
    const QString prefix = QString::fromStdString(folder.File("page"));
    QProcess process;
    process.start(QStringLiteral("pdftoppm"), { QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-singlefile"),
                                                  QString::fromStdString(pdf), prefix });
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    const std::string bytes = ReadBytes(prefix.toStdString() + ".ppm");
    // "P6\n<width> <height>\n255\n" then the pixels.
    Page page;
    std::size_t offset = 0;
    auto nextToken = [&] {
        while (offset < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[offset])))
            ++offset;
        std::size_t start = offset;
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

class PrintingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        chart.setFont(app::WindowFont());
        chart.resize(796, 581);
        chart.SetDataCol(graph::kBlue);
        chart.MoveTo(0, 0);
        for (int i = 0; i < 20; ++i)
            chart.DrawTo(i, 100 + 150 * (i % 2));
        chart.SetRangeLow(graph::Scale::Scale1X, 0);
        chart.SetRangeHigh(graph::Scale::Scale1X, 21);
        chart.SetRangeHigh(graph::Scale::Scale1Y, 300);
        chart.SetRangeLow(graph::Scale::Scale1Y, 100);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setResolution(600);
        printer.setDocName(QString::fromLatin1(printing::kDocumentName));
    }

    TempDir folder;
    graph::ChartWidget chart;
    QPrinter printer { QPrinter::HighResolution };
};

TEST_F(PrintingTest, ChartAtTopLeftInBlackAndRemarkBelowIt)
{
    const std::string pdf = folder.File("graf.pdf");
    printer.setOutputFileName(QString::fromStdString(pdf));
    printing::PrintChartWithRemark(printer, chart, QStringLiteral("MMMM remark"));

    constexpr int dpi = 100;
    const Page page = Render(pdf, dpi, folder);
    ASSERT_GT(page.width, 0) << "pdftoppm could not render the page";

    // The data area's frame: the topmost long dark run. A tick mark may
    // stick out to its left, so it is measured from its right end, where the
    // frame ends 20 screen pixels before the chart's right edge.
    int frameTop = -1, runLeft = -1, frameRight = -1;
    for (int y = 0; y < page.height / 2 && frameTop < 0; ++y) {
        int run = 0;
        for (int x = 0; x < page.width; ++x) {
            run = page.Dark(x, y) ? run + 1 : 0;
            if (run > 700) {
                frameTop = y;
                runLeft = x - run + 1;
                frameRight = x;
                while (frameRight + 1 < page.width && page.Dark(frameRight + 1, y))
                    ++frameRight;
                break;
            }
        }
    }
    ASSERT_GE(frameTop, 0);
    // The chart's top left corner lies 50 and 20 screen pixels before the
    // frame's; the frame is 726 screen pixels wide at the screen's size.
    const double frameLeft = frameRight + 1 - 726.0 / 96 * dpi;
    EXPECT_LE(runLeft, frameLeft + 1);
    const double originX = frameLeft - 50.0 / 96 * dpi;
    const double originY = frameTop - 20.0 / 96 * dpi;

    // Black and white only: no coloured pixel anywhere.
    int coloured = 0;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            auto* p = page.At(x, y);
            if (std::abs(p[0] - p[2]) > 60 || std::abs(p[1] - p[2]) > 60)
                ++coloured;
        }
    EXPECT_EQ(coloured, 0);

    // The remark: its line top at (300, printed height + 20) printer pixels.
    const double printedHeight = std::round(581.0 / 96 * 600);
    const double lineTop = originY + (printedHeight + 20) / 600 * dpi;
    const double lineLeft = originX + 300.0 / 600 * dpi;
    int textTop = -1, textLeft = page.width;
    for (int y = static_cast<int>(originY + 581.0 / 96 * dpi) + 2; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if (page.Dark(x, y)) {
                if (textTop < 0)
                    textTop = y;
                textLeft = std::min(textLeft, x);
            }
    ASSERT_GE(textTop, 0) << "no remark printed";
    EXPECT_GE(textTop, lineTop - 1);
    EXPECT_LE(textTop, lineTop + 6);
    EXPECT_NEAR(textLeft, lineLeft, 3.0);
}

TEST_F(PrintingTest, PrinterThatCannotStartIsReportedAndLaterPrintsWork)
{
    printer.setOutputFileName(QString::fromStdString(folder.File("no/such/folder/graf.pdf")));
    EXPECT_EQ(FailureMessage([&] { printing::PrintChartWithRemark(printer, chart, QStringLiteral("x")); }), "Printing failed");
    EXPECT_NE(printer.printerState(), QPrinter::Active);

    printer.setOutputFileName(QString::fromStdString(folder.File("graf.pdf")));
    printing::PrintChartWithRemark(printer, chart, QString());
    EXPECT_GT(std::filesystem::file_size(folder.File("graf.pdf")), 0u);
}

}
