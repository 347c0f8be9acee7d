#pragma once

#include "core/model/Context.h"
#include "core/base/Failure.h"

#include <string>

namespace ostrel::measurement {

// The hourly save could not write its file. The message is the file's
// failure as it stands ("Cannot create file V_14_0.vib").
class HourlySaveFailure : public base::Failure {
public:
    using base::Failure::Failure;
};

enum class HourlySaveResult {
    NotDue,
    Saved,
};

// Run after each handled packet with the minute of its log line. At the
// first packet of minute 0 the log is written to its hourly file, then log,
// plot series, graph and extremes start afresh. When the file cannot be
// written nothing is cleared, HourlySaveFailure is thrown and the next packet
// of that minute tries again.
HourlySaveResult HourlySaveCheck(model::Context& context, int minute, const std::string& hourText, const std::string& minuteText);

}
