#pragma once

#include <cstdint>

namespace ostrel::model {

// The values the window's handlers share from one call to the next, and the
// working values through which they compute them.
struct MeasurementState {
    // Highest of 0 and every Y reading since the last reset or load.
    std::int32_t maxreading { 0 };
    // Lowest of 1024 and every X reading since the last reset or load.
    std::int32_t minreading { 1024 };
    // Number of plot series lines at the last redraw or load.
    std::int32_t plotcount { 10 };
    // 1 once the hourly save has run in the current minute 0.
    std::int32_t autosavedone { 0 };

    std::int32_t lastmaxreading { 0 };
    std::int32_t lastminreading { 0 };
    double maxplotvalue { 0.0 };
    double minplotvalue { 1024.0 };
};

// Extremes back to 0 and 1024 and plotcount to 10; autosavedone stays.
void ResetMeasurementState(MeasurementState& state);

// Extremes back to 0 and 1024, where no reading has moved them yet.
void ResetExtremes(MeasurementState& state);

// Takes one reading into the extremes: its Y value becomes lastmaxreading
// and raises maxreading, its X value becomes lastminreading and lowers
// minreading.
void TrackReading(MeasurementState& state, std::int32_t x, std::int32_t y);

class WindowControls;
// Shows maxreading and minreading in their fields.
void ShowExtremes(const MeasurementState& state, WindowControls& controls);

}
