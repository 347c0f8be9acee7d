#pragma once

#include "vibtool/commands/TrendPicture.h"

#include <string>

namespace ostrel::vibtool {

// The picture as an SVG document.
std::string TrendToSvg(TrendPicture const& picture);

}
