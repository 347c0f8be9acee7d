/*
 * Prints a chart with a remark under it as one page, and builds a new printer that takes over the
 * settings of an earlier one. The chart is drawn first, and the remark's height on the page is
 * worked out from y afterwards. Failure is looked for when the painter begins, when it ends and in
 * the tail of a finished PDF file, and ends in the same base::Failure each time. An exception
 * thrown while drawing passes on unchanged.
 */
#include "ui/printing/Printing.h"

#include "core/base/Failure.h"
#include "ui/app/WindowFont.h"
#include "ui/graph/ChartWidget.h"

#include <QFile>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QPrinter>

#include <algorithm>
#include <memory>

namespace ostrel::printing {

namespace {

// A PDF printed to a file ends with its end-of-file marker; a file that does
// not was cut short (the disk ran full while the job was written).
bool PdfFileComplete(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 6)
        return false;
    // The last 32 bytes are enough for the marker and the line ends after it, which trimmed()
    // takes off. For a file of 6 to 31 bytes, max() keeps the offset at 0 instead of below it.
    file.seek(std::max<qint64>(0, file.size() - 32));
    return file.readAll().trimmed().endsWith("%%EOF");
}

}

void PrintChartWithRemark(QPrinter& printer, graph::ChartWidget& chart, const QString& remark)
{
    QPainter painter;
    if (!painter.begin(&printer)) {
        printer.abort();
        throw base::Failure(kPrintingFailed);
    }
    try {
        int x = 0;
        int y = 0;
        chart.CopyToOpenPrinter(painter, x, y, 1.0, graph::ColorMode::BlackAndWhite);
        // The page's own font: point sizes hold on paper.
        painter.setFont(app::WindowFont());
        painter.setPen(QPalette().color(QPalette::WindowText));
        const int top = y + kRemarkGap;
        // drawText takes the baseline, so the ascent is added to bring the top of the text to y +
        // 20.
        painter.drawText(QPoint(kRemarkLeft, top + painter.fontMetrics().ascent()), remark);
    } catch (...) {
        // The abort comes before end(), which would otherwise finish the half-drawn page as a
        // normal job.
        printer.abort();
        painter.end();
        throw;
    }
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        throw base::Failure(kPrintingFailed);
    const QString fileName = printer.outputFileName();
    if (printer.outputFormat() == QPrinter::PdfFormat && !fileName.isEmpty() && !PdfFileComplete(fileName)) {
        // Nobody is to take the broken file for the printout.
        QFile::remove(fileName);
        throw base::Failure(kPrintingFailed);
    }
}

std::unique_ptr<QPrinter> FreshPrinterLike(QPrinter& printer)
{
    auto fresh = std::make_unique<QPrinter>(QPrinter::HighResolution);
    fresh->setOutputFormat(printer.outputFormat());
    if (printer.outputFormat() == QPrinter::NativeFormat)
        fresh->setPrinterName(printer.printerName());
    else
        fresh->setResolution(printer.resolution());
    fresh->setOutputFileName(printer.outputFileName());
    fresh->setPageLayout(printer.pageLayout());
    fresh->setCopyCount(printer.copyCount());
    fresh->setCollateCopies(printer.collateCopies());
    fresh->setColorMode(printer.colorMode());
    fresh->setDuplex(printer.duplex());
    fresh->setFullPage(printer.fullPage());
    fresh->setPageOrder(printer.pageOrder());
    fresh->setDocName(printer.docName());
    return fresh;
}

}
