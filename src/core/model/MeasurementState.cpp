#include "core/model/MeasurementState.h"

namespace ostrel::model {

void ResetMeasurementState(MeasurementState& state)
{
    state.maxreading = 0;
    state.minreading = 1024;
    state.plotcount = 10;
}

}
