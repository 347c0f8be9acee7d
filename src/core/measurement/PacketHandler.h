#pragma once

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
// hourly-save check, whose result it gives. A field that is not a number
// throws before anything changes; a failing redraw (RedrawFailure) or hourly
// save (HourlySaveFailure) throws with what came before kept.
HourlySaveResult HandlePacket(model::Context& context, std::string_view packetText);

}
