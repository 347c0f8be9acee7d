/*
 * Puts three fields of the shared state back to fixed starting values.
 */
#include "app/MeasurementState.h"

namespace ostrel::app {

void ResetMeasurementState(MeasurementState& state)
{
    state.maxreading = 0;
    state.minreading = 1024;
    state.plotcount = 10;
}

}
