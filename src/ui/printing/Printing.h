#pragma once

#include <QString>

#include <memory>

class QPrinter;

namespace ostrel::graph {
class ChartWidget;
}

namespace ostrel::printing {

inline constexpr const char* kDocumentName = "Vibrations graf";
inline constexpr const char* kNoDefaultPrinter = "There is no default printer currently selected";
inline constexpr const char* kPrintingFailed = "Printing failed";

// Where the remark goes: 300 printer pixels from the left, 20 below the
// printed chart.
inline constexpr int kRemarkLeft = 300;
inline constexpr int kRemarkGap = 20;

// Prints one page on a printer already chosen: the chart in black and white
// at its screen size at the top left, the remark on one line below it.
// The document is always ended or aborted; a printer that cannot start or
// finish the job throws base::Failure(kPrintingFailed). A PDF file cut short
// (its disk ran full) counts as a failed job and is removed.
void PrintChartWithRemark(QPrinter& printer, graph::ChartWidget& chart, const QString& remark);

// A new printer with the choices made for printer. A printer whose job
// failed while it was written may refuse to write the next one; the window
// prints on a fresh one after a failure.
std::unique_ptr<QPrinter> FreshPrinterLike(QPrinter& printer);

}
