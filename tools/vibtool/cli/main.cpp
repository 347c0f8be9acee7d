// ostrel-vibtool: the companion command for Ostrel Vibrations' measurement
// files. Reads the command line and hands it to the subcommand; the Qt
// parts (the trend picture's painter, desktop notifications) are given to
// the subcommands that use them.
#include "vibtool/cli/Notifier.h"
#include "vibtool/cli/Options.h"
#include "vibtool/cli/TrendPainter.h"
#include "vibtool/commands/Check.h"
#include "vibtool/commands/Export.h"
#include "vibtool/commands/Outcome.h"
#include "vibtool/commands/Publish.h"
#include "vibtool/commands/Summary.h"
#include "vibtool/commands/Trend.h"
#include "vibtool/commands/Watch.h"

#include <QtCore/QCoreApplication>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

using namespace ostrel::vibtool;

namespace {

// The decimal sign of the user's locale.
char LocaleDecimalSign()
{
    char sign = '.';
    if (std::setlocale(LC_NUMERIC, "")) {
        if (char const* point = std::localeconv()->decimal_point; point && point[0])
            sign = point[0];
    }
    std::setlocale(LC_NUMERIC, "C");
    return sign;
}

}

int main(int argc, char** argv)
{
    char const decimalSign = LocaleDecimalSign();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto parsed = ParseOptions(arguments);
    if (auto const* wrong = std::get_if<WrongOptions>(&parsed)) {
        std::fprintf(stderr, "ostrel-vibtool: %s\n\n%s", wrong->message.c_str(), wrong->usage.c_str());
        return kFailed;
    }
    Options const options = std::get<Options>(parsed);
    switch (options.command) {
    case Command::Help:
        std::fputs(UsageOf(options.helpOn).c_str(), stdout);
        return kAllWell;
    case Command::Export:
        return RunExport(options, decimalSign);
    case Command::Summary:
        return RunSummary(options, decimalSign);
    case Command::Check:
        return RunCheck(options);
    case Command::Trend:
        return RunTrend(options, [&](TrendPicture const& picture, std::string const& path) { return WritePicture(picture, path, argc, argv); });
    case Command::Watch: {
        QCoreApplication application(argc, argv);
        DesktopNotifier notifier;
        return RunWatch(options, notifier);
    }
    case Command::Publish:
        return RunPublish(options);
    }
    return kFailed;
}
