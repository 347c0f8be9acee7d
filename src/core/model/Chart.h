#pragma once

#include "core/model/PlotSeries.h"

#include <cstdint>
#include <memory>

namespace ostrel::model {

// The two scales of the chart: Scale1X below the data area, Scale1Y left.
enum class Scale {
    Scale1X,
    Scale1Y,
};

// A colour as red in the low byte, green, blue in the third byte.
using Color = std::uint32_t;
inline constexpr Color kBlack = 0x000000;
inline constexpr Color kBlue = 0xFF0000;

// The line chart the graph is drawn on. Items are kept in value
// coordinates and painted clipped to the data area.
class Chart {
public:
    virtual ~Chart() = default;

    // Removes all items; bounds and colour stay.
    virtual void ClearGraf() = 0;
    // Colour of the items added from now on.
    virtual void SetDataCol(Color color) = 0;
    // Appends a pen move.
    virtual void MoveTo(double x, double y) = 0;
    // Appends a line from the pen to (x, y); the pen rests there.
    virtual void DrawTo(double x, double y) = 0;
    // Paints the data area from all items.
    virtual void ShowGraf() = 0;
    // Each bound is set by itself; reversed bounds mirror the axis.
    virtual void SetRangeLow(Scale scale, double value) = 0;
    virtual void SetRangeHigh(Scale scale, double value) = 0;

    // The same as MoveTo(0, 0) followed by DrawTo(i, value i) for each of
    // the first count values. A chart may keep the values instead of
    // copying them: they do not change while it holds them.
    virtual void DrawSeries(std::shared_ptr<const model::SeriesValues> values, std::size_t count)
    {
        MoveTo(0.0, 0.0);
        for (std::size_t i = 0; i < count; ++i)
            DrawTo(static_cast<double>(i), values->At(i));
    }
};

}
