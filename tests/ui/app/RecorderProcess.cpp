// The program's window recording from a port given on the command line, with
// its journal in the working directory, for tests that kill it mid-run.
// Prints "recording" once the port is open.

#include "ui/acquisition/ComPort.h"
#include "ui/app/MainWindow.h"
#include "support/FakeWindowDialogs.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: recorder PORT\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ostrel::testing::FakeWindowDialogs dialogs;
    ostrel::app::TForm1 form(&dialogs, nullptr, ostrel::app::Journaling::InWorkingDirectory);
    auto settings = form.comport1().Settings();
    settings.portName = argv[1];
    form.comport1().SetSettings(settings);
    form.opencomport1Click();
    if (!dialogs.errors.empty()) {
        std::fprintf(stderr, "%s\n", dialogs.errors.front().c_str());
        return 1;
    }
    std::printf("recording\n");
    std::fflush(stdout);
    return QApplication::exec();
}
