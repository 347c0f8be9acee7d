#pragma once

#include "core/acquisition/PortSettings.h"
#include "core/base/Result.h"

namespace ostrel::acquisition {

// A serial port as the reception session drives it: opened, closed and set
// up by the session. The bytes it receives and the loss of its line reach
// the session through whoever owns the port.
class Port {
public:
    virtual ~Port() = default;

    // The settings the next Open uses.
    virtual const PortSettings& Settings() const = 0;
    virtual void SetSettings(const PortSettings& settings) = 0;
    // Settings with the same port name, applied to the open port at once
    // without closing it (kept for the next Open while closed). When the line
    // refuses them the settings stay as they were and the error says why.
    virtual base::Status ApplySettings(const PortSettings& settings) = 0;

    virtual bool Connected() const = 0;
    // Opens the port with Settings(); the error's message is what the user
    // is shown. Does nothing when open already.
    virtual base::Status Open() = 0;
    // Closes the port, then hands the bytes still queued on as one last
    // chunk before returning. Does nothing when closed.
    virtual void Close() = 0;
};

}
