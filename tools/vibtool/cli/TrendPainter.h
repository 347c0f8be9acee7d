#pragma once

#include "vibtool/commands/Trend.h"

#include <string>

namespace ostrel::vibtool {

// Paints the picture with Qt into a PNG or a PDF, by the ending of the
// path's name; false when it cannot. argc and argv are the program's, for
// the Qt application it makes to paint without a screen.
bool WritePicture(TrendPicture const& picture, std::string const& path, int argc, char** argv);

}
