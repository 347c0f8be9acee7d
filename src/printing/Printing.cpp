/*
 * Prints the chart in black and white at the page's top left with a remark below it; a failure
 * aborts the job and reaches the caller as an exception.
 */
#include "printing/Printing.h"

#include "app/Failure.h"
#include "app/WindowFont.h"
#include "graph/ChartWidget.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QPrinter>

namespace ostrel::printing {

void PrintChartWithRemark(QPrinter& printer, graph::ChartWidget& chart, const QString& remark)
{
    QPainter painter;
    if (!painter.begin(&printer)) {
        printer.abort();
        throw app::Failure(kPrintingFailed);
    }
    try {
        int x = 0;
        int y = 0;
        chart.CopyToOpenPrinter(painter, x, y, 1.0, graph::ColorMode::BlackAndWhite);
        // The page's own font: point sizes hold on paper.
        painter.setFont(app::WindowFont());
        painter.setPen(QPalette().color(QPalette::WindowText));
        // CopyToOpenPrinter has advanced y past the chart. drawText places the baseline, so the
        // ascent is added to keep the text below top.
        const int top = y + kRemarkGap;
        painter.drawText(QPoint(kRemarkLeft, top + painter.fontMetrics().ascent()), remark);
    } catch (...) {
        // Aborting comes before end, which would otherwise finish the job as a normal one.
        printer.abort();
        painter.end();
        throw;
    }
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        throw app::Failure(kPrintingFailed);
}

}
