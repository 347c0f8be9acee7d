#pragma once

#include <QFont>
#include <QSize>

class QWidget;

namespace ostrel::app {

enum class FontWeight {
    Normal,
    Bold,
};

// The windows' font: "MS Sans Serif" 8 point where the machine has it, else
// the nearest sans-serif face at 8 point, whatever the desktop's default.
QFont WindowFont(FontWeight weight = FontWeight::Normal);

// Gives a top-level window an outer size, frame included: the client area
// first takes the whole size, and once the window manager has framed the
// window it shrinks by the frame.
void SetOuterSize(QWidget& window, QSize outerSize);

}
