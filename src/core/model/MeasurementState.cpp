/*
 * Tracks the running extremes of readings in a state the caller owns and shows them as text. A
 * reset puts them at 0 and 1024; from there each reading can only raise the maximum by its Y or
 * lower the minimum by its X.
 */
#include "core/model/MeasurementState.h"

#include "core/base/Conversions.h"
#include "core/model/WindowControls.h"

namespace ostrel::model {

void ResetMeasurementState(MeasurementState& state)
{
    ResetExtremes(state);
    state.plotcount = 10;
}

void ResetExtremes(MeasurementState& state)
{
    state.maxreading = 0;
    state.minreading = 1024;
}

void TrackReading(MeasurementState& state, std::int32_t x, std::int32_t y)
{
    state.lastmaxreading = y;
    if (state.lastmaxreading > state.maxreading)
        state.maxreading = state.lastmaxreading;
    state.lastminreading = x;
    if (state.lastminreading < state.minreading)
        state.minreading = state.lastminreading;
}

void ShowExtremes(const MeasurementState& state, WindowControls& controls)
{
    controls.SetMaxReadingText(base::IntToText(state.maxreading));
    controls.SetMinReadingText(base::IntToText(state.minreading));
}

}
