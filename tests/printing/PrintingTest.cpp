/*
 * Prints a chart with a remark to PDF files through a QPrinter and checks the result on the page,
 * along with the behaviour when printing cannot start. The fixture prepares the chart and the
 * printer, while each test sets the output file name before it prints.
 */
#include "app/WindowFont.h"
#include "graph/ChartWidget.h"
#include "printing/Printing.h"
#include "support/Fakes.h"
#include "support/PrintedPage.h"
#include "support/TempDir.h"

#include <QPrinter>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

class PrintingTest : public ::testing::Test {
protected:
    // The 20 points alternate between 100 and 250, giving a zigzag that lies within the ranges 0
    // to 21 and 100 to 300.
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

    // The 600 must match the resolution SetUp gives the printer.
    ExpectChartAtTopLeftAndRemarkBelow(pdf, 600, folder);
}

TEST_F(PrintingTest, PrinterThatCannotStartIsReportedAndLaterPrintsWork)
{
    printer.setOutputFileName(QString::fromStdString(folder.File("no/such/folder/graf.pdf")));
    EXPECT_EQ(FailureMessage([&] { printing::PrintChartWithRemark(printer, chart, QStringLiteral("x")); }), "Printing failed");
    // The same printer is used again below, so a failed start must not leave it active.
    EXPECT_NE(printer.printerState(), QPrinter::Active);

    printer.setOutputFileName(QString::fromStdString(folder.File("graf.pdf")));
    printing::PrintChartWithRemark(printer, chart, QString());
    EXPECT_GT(std::filesystem::file_size(folder.File("graf.pdf")), 0u);
}

}
