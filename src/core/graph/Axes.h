#pragma once

#include "core/model/Chart.h"
#include "core/model/WindowControls.h"

#include <cstdint>

namespace ostrel::graph {

// How far a value axis fitted to the data reaches beyond its extremes.
inline constexpr double kAutoScaleMargin = 50.0;

// The two bounds of an axis; low above high mirrors it.
struct AxisRange {
    double low;
    double high;
    bool operator==(const AxisRange&) const = default;
};

// The horizontal axis for a series of count lines: from 0 to count + 1.
AxisRange HorizontalAxis(std::int64_t count);

// The value axis: the highest and lowest values widened by the margin when
// autoscale1 is on, else the manual bounds as they stand. The manual bounds
// are read only when they are used.
AxisRange ValueAxis(model::WindowControls& controls, double highest, double lowest);

// Sets the chart's bounds of an axis, each by itself: the horizontal axis
// low first, the value axis high first.
void SetHorizontalAxis(model::Chart& chart, AxisRange range);
void SetValueAxis(model::Chart& chart, AxisRange range);

}
