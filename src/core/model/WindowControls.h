#pragma once

#include <string>

namespace ostrel::model {

// The main window's switches, numeric fields and display fields as the
// handlers see them. Every read gives the control's current value.
class WindowControls {
public:
    virtual ~WindowControls() = default;

    // toleranceedit: its text read as a decimal number, 0 when unreadable.
    virtual double Tolerance() = 0;
    // autorefresh: redraw after every new plot line.
    virtual bool AutoRefresh() = 0;
    // autoscale1: value axis fitted to the data.
    virtual bool AutoScale() = 0;
    // manualscale1 and manualscale2: the manual bounds of the value axis.
    virtual double ManualScaleHigh() = 0;
    virtual double ManualScaleLow() = 0;
    // maxreadingedit and minreadingedit.
    virtual void SetMaxReadingText(const std::string& text) = 0;
    virtual void SetMinReadingText(const std::string& text) = 0;
};

}
