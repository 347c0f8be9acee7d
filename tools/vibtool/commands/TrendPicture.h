#pragma once

#include "core/graph/ChartMath.h"

#include <string>
#include <vector>

namespace ostrel::vibtool {

// trend: the picture's parts, in pixels of a picture width x height.
struct TrendText {
    double x { 0.0 };
    double y { 0.0 };
    enum class Anchor { TopCentre, MiddleRight, MiddleLeft, BottomLeft } anchor { Anchor::TopCentre };
    std::string text;
    bool operator==(TrendText const&) const = default;
};

struct TrendRect {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
    model::Color color { model::kBlack };
    bool operator==(TrendRect const&) const = default;
};

struct TrendPicture {
    int width { 0 };
    int height { 0 };
    graph::PixelRect area;
    // Seconds from the first reading across, values up.
    graph::AxisMapping x;
    graph::AxisMapping y;
    // Background marks first, then the lines of the readings.
    std::vector<TrendRect> rects;
    std::vector<graph::PixelLine> lines;
    std::vector<TrendText> texts;
    bool operator==(TrendPicture const&) const = default;
};

inline constexpr model::Color kTrendX = 0xC07000; // blue
inline constexpr model::Color kTrendY = 0x1010D0; // red
inline constexpr model::Color kTrendLimit = 0x0080E0; // orange
inline constexpr model::Color kTrendGrid = 0xDDDDDD;
inline constexpr model::Color kTrendMidnight = 0x999999;

}
