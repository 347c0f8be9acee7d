#pragma once

#include "app/Clock.h"
#include "app/LineList.h"
#include "app/MeasurementState.h"
#include "app/WindowControls.h"
#include "graph/Chart.h"

namespace ostrel::app {

// What the main window's handlers work on: the shared state, the
// measurement log (memo1), the plot series (memo2), the window's controls,
// the chart and the clock.
struct Context {
    MeasurementState& state;
    LineList& log;
    LineList& series;
    WindowControls& controls;
    graph::Chart& chart;
    Clock& clock;
};

}
