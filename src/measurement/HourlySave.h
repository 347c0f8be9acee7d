#pragma once

#include "app/Context.h"

#include <string>

namespace ostrel::measurement {

// "V_<hour>_<minute>.vib", relative to the working directory.
std::string HourlyFileName(const std::string& hourText, const std::string& minuteText);

// Run after each handled packet with the minute of its log line. At the
// first packet of minute 0 the log is written to its hourly file, then log,
// plot series, graph and extremes start afresh. When the file cannot be
// written nothing is cleared and the next packet of that minute tries again.
void HourlySaveCheck(app::Context& context, int minute, const std::string& hourText, const std::string& minuteText);

}
