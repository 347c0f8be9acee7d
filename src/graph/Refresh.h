#pragma once

#include "app/Context.h"

namespace ostrel::graph {

// Redraws the whole plot series as one blue line from the origin and sets
// both axes: the horizontal one from the previous plotcount, the value axis
// from the series' extremes (widened by 50) or from the manual bounds.
// A line that does not convert ends the redraw with its failure, plotcount
// unchanged.
void Refresh(app::Context& context);

// Empties the log, the plot series and the graph, resets the measurement
// state and blanks the two extreme fields; the axes stay.
void ClearGraphAndData(app::Context& context);

}
