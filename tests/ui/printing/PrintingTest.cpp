/*
 * Prints a chart to PDF files, directly through PrintChartWithRemark and through the main window's
 * print button, and checks both the page and the handling of failures. The fixture prepares a
 * chart and a 600 dpi PDF printer; the tests only choose the output file. Both failure tests print
 * once more afterwards, to show that a failed job leaves nothing behind that spoils the next.
 */
#include "support/RealComponent.h"
#include "ui/app/MainWindow.h"
#include "ui/app/WindowFont.h"
#include "ui/graph/ChartWidget.h"
#include "ui/printing/Printing.h"
#include "support/FakeWindowDialogs.h"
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
    void SetUp() override
    {
        chart.setFont(app::WindowFont());
        chart.resize(796, 581);
        chart.SetDataCol(model::kBlue);
        chart.MoveTo(0, 0);
        // The values alternate between 100 (even i) and 250 (odd i), a zigzag that stays inside
        // the axis ranges set below, 0 to 21 and 100 to 300.
        for (int i = 0; i < 20; ++i)
            chart.DrawTo(i, 100 + 150 * (i % 2));
        chart.SetRangeLow(model::Scale::Scale1X, 0);
        chart.SetRangeHigh(model::Scale::Scale1X, 21);
        chart.SetRangeHigh(model::Scale::Scale1Y, 300);
        chart.SetRangeLow(model::Scale::Scale1Y, 100);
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
    const QString remark = QStringLiteral("MMMM remark");
    printing::PrintChartWithRemark(printer, chart, remark);

    ExpectChartAtTopLeftAndRemarkBelow(pdf, printer, chart, remark, folder);
}

TEST_F(PrintingTest, PrinterThatCannotStartIsReportedAndLaterPrintsWork)
{
    // The folders in this path don't exist, so the output file can't be created and the job fails
    // at its start.
    printer.setOutputFileName(QString::fromStdString(folder.File("no/such/folder/graf.pdf")));
    EXPECT_EQ(FailureMessage([&] { printing::PrintChartWithRemark(printer, chart, QStringLiteral("x")); }), "Printing failed");
    // The same printer object prints again below, so the failed job must not leave it active.
    EXPECT_NE(printer.printerState(), QPrinter::Active);

    printer.setOutputFileName(QString::fromStdString(folder.File("graf.pdf")));
    printing::PrintChartWithRemark(printer, chart, QString());
    EXPECT_GT(std::filesystem::file_size(folder.File("graf.pdf")), 0u);
}

TEST_F(PrintingTest, PrinterThatFailsMidJobIsReportedAndLaterPrintsWork)
{
    // A PDF printer whose disk runs full while the page is written.
    const auto where = folder.Path() / "disk";
    SmallFilesystem disk(where, 16 * 1024);
    if (!disk.Mounted())
        OSTREL_NEEDS_REAL_COMPONENT(disk.Error());
    const std::string pdf = (where / "graf.pdf").string();
    printer.setOutputFileName(QString::fromStdString(pdf));
    EXPECT_EQ(FailureMessage([&] { printing::PrintChartWithRemark(printer, chart, QStringLiteral("x")); }), "Printing failed");
    EXPECT_NE(printer.printerState(), QPrinter::Active) << "the document is ended";
    EXPECT_FALSE(std::filesystem::exists(pdf)) << "no broken printout is left";

    // From the window: the failure is told, and the next print, on a disk
    // with room, is whole.
    FakeWindowDialogs dialogs;
    dialogs.remark = QStringLiteral("MMMM remark");
    app::TForm1 form(&dialogs);
    form.HandleReceivedChunk("X150Y250,X120Y280,X160Y240,X110Y290,X170Y230,");
    dialogs.pdfFile = pdf;
    form.printbuttonClick();
    // The window's text ends in a full stop, which the message checked above lacks.
    EXPECT_EQ(dialogs.errors, std::vector<std::string> { "Printing failed." });
    EXPECT_FALSE(std::filesystem::exists(pdf));
    dialogs.pdfFile = folder.File("graf.pdf");
    form.printbuttonClick();
    // The list still holds the first failure, so a size of 1 means that the second print added no
    // error.
    EXPECT_EQ(dialogs.errors.size(), 1u);
    const std::string printed = ReadBytes(folder.File("graf.pdf"));
    EXPECT_GT(printed.size(), 1000u);
    // Needed besides the next check: a missing marker gives npos, the largest value there is,
    // which would pass the comparison below.
    EXPECT_NE(printed.rfind("%%EOF"), std::string::npos);
    // The marker is 5 bytes long, so starting within the last 8 leaves room for at most 3 more,
    // such as a line end; a file cut short or with more data after the marker fails.
    EXPECT_GE(printed.rfind("%%EOF"), printed.size() - 8);
}

}
