#pragma once

#include "core/base/Result.h"
#include "core/model/Context.h"

namespace ostrel::graph {

// Redraws the whole plot series as one blue line from the origin and sets
// both axes: the horizontal one from the previous plotcount, the value axis
// from the series' extremes (widened by 50) or from the manual bounds.
// A line that does not convert ends the redraw with its error ("'2,5' is
// not a valid floating point value"), plotcount unchanged.
base::Status Refresh(model::Context& context);

// The redraw after loading a file: the whole plot series as one blue line
// from the origin, plotcount set to its lines, the horizontal axis fitted to
// them and the value axis to the readings' extremes (widened by 50) or to
// the manual bounds. A line that does not convert ends it with its error.
base::Status RedrawLoaded(model::Context& context);

// Draws MoveTo(0, 0) and a line through (i, value of line i) for every line
// of the series, as the redraws do. Returns the largest value above 0 and
// the smallest below 1024 met on the way; a line that does not convert
// ends it with its error, the lines before it drawn and the extremes so far
// in extremes.
struct PlotExtremes {
    double max { 0.0 };
    double min { 1024.0 };
};
base::Status DrawWholeSeries(model::Context& context, PlotExtremes& extremes);

// Empties the log, the plot series and the graph, resets the measurement
// state and blanks the two extreme fields; the axes stay.
void ClearGraphAndData(model::Context& context);

}
