#pragma once

#include "core/base/Result.h"
#include "core/model/Context.h"
#include "core/measurement/HourlySave.h"

#include <string>
#include <string_view>

namespace ostrel::measurement {

// A redraw after a plot point failed; the message is the redraw's own.
class RedrawFailure : public base::Failure {
public:
    using base::Failure::Failure;
};

// Handles one measurement packet (the text between "X" and ","): two plot
// series lines, the extremes and their fields, one log line, then the
// hourly-save check, whose result it gives. A packet with a field that is
// not a number is rejected before anything changes: the error says which
// ("'0A2' is not a valid floating point value"). A failing redraw
// (RedrawFailure) or hourly save (HourlySaveFailure) throws with what came
// before kept.
base::Result<HourlySaveResult> HandlePacket(model::Context& context, std::string_view packetText);

}
