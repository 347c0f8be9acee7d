#pragma once

#include "vibtool/commands/Watch.h"

#include <string>

namespace ostrel::vibtool {

// A desktop notification over the session bus, or by notify-send; with
// neither, the event log alone tells (said once on the error stream).
// Needs a QCoreApplication.
class DesktopNotifier final : public Notifier {
public:
    void Notify(std::string const& title, std::string const& body, bool urgent) override;

private:
    bool m_toldNoDesktop { false };
};

}
