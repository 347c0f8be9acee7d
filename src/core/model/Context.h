#pragma once

#include "core/base/Clock.h"
#include "core/base/LineList.h"
#include "core/model/MeasurementState.h"
#include "core/model/PlotSeries.h"
#include "core/model/ReadingsObserver.h"
#include "core/model/WindowControls.h"
#include "core/model/Chart.h"

namespace ostrel::model {

// What the main window's handlers work on: the shared state, the
// measurement log (memo1), the plot series (memo2), the window's controls,
// the chart and the clock, and who is told when the log's readings are saved
// or dropped.
struct Context {
    MeasurementState& state;
    base::LineList& log;
    PlotSeries& series;
    WindowControls& controls;
    model::Chart& chart;
    base::Clock& clock;
    // None when nothing keeps a copy of the readings.
    ReadingsObserver* readingsObserver { nullptr };

    void ReadingsSaved()
    {
        if (readingsObserver)
            readingsObserver->ReadingsSaved();
    }
    void ReadingsDiscarded()
    {
        if (readingsObserver)
            readingsObserver->ReadingsDiscarded();
    }
};

}
