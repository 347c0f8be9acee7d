#pragma once

#include "core/model/Context.h"

#include <string>

namespace ostrel::files {

// Replaces the log by the lines of a measurement file, rebuilds the plot
// series and the extremes from them (tolerance applied) and redraws the
// graph with axes fitted to what was loaded. Throws base::Failure: when the
// file cannot be read the log and series are already empty; when a field
// does not convert, loading stops at that line with the earlier lines'
// plot values and extremes kept and the graph not redrawn.
void LoadMeasurementFile(model::Context& context, const std::string& fileName);

// The first step of loading: the log, the plot series, the extremes and
// their fields from the file, the graph untouched. Fails as loading does.
void LoadReadings(model::Context& context, const std::string& fileName);

}
