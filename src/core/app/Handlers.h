#pragma once

#include "core/base/Result.h"
#include "core/model/Context.h"
#include "core/measurement/HourlySave.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::app {

inline constexpr std::string_view kFileFilter = "Vibration filer|*.vib";
inline constexpr std::string_view kClearQuestion = "Vil du slette data ?";
inline constexpr std::string_view kClearCaption = "Ostrel";

// The dialogs the handlers ask the user through. Each runs modally.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Yes/No question, Yes the default, no icon. True for Yes.
    virtual bool Confirm(std::string_view text, std::string_view caption) = 0;
    // The full name chosen in the save dialog, nothing when cancelled.
    virtual std::optional<std::string> SaveFileName(std::string_view filter) = 0;
    // The full name chosen in the open dialog, nothing when cancelled.
    virtual std::optional<std::string> OpenFileName(std::string_view filter) = 0;
};

// The main window's handlers, free of any window toolkit. A button's handler
// stops at its first failure and returns it, with the message the window
// shows; what it did before stays done.
class Handlers {
public:
    Handlers(model::Context& context, Dialogs& dialogs)
        : m_context(context)
        , m_dialogs(dialogs)
    {
    }

    // "Opdater graf".
    base::Status refreshbuttonClick();
    // "Slet graf og data", after a Yes.
    base::Status cleargraphClick();
    // "Gem data": the log to the chosen name with ".vib" appended.
    base::Status savedatabuttonClick();
    // "Hent data".
    base::Status loaddatabuttonClick();
    // One packet from the framer; tells whether the hourly save ran, or why
    // the packet was rejected. It runs inside the framer, so a failed redraw
    // or hourly save leaves as its kind of Failure (RedrawFailure,
    // HourlySaveFailure): the reception session, which feeds the framer,
    // counts each kind apart.
    base::Result<measurement::HourlySaveResult> comdatapacket1Packet(std::string_view packetText);

    model::Context& GetContext() { return m_context; }

private:
    model::Context& m_context;
    Dialogs& m_dialogs;
};

}
