#pragma once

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

// The main window's handlers, free of any window toolkit. A failure leaves a
// handler as an exception (Failure) for the window to show.
class Handlers {
public:
    Handlers(model::Context& context, Dialogs& dialogs)
        : m_context(context)
        , m_dialogs(dialogs)
    {
    }

    // "Opdater graf".
    void refreshbuttonClick();
    // "Slet graf og data", after a Yes.
    void cleargraphClick();
    // "Gem data": the log to the chosen name with ".vib" appended.
    void savedatabuttonClick();
    // "Hent data".
    void loaddatabuttonClick();
    // One packet from the framer; tells whether the hourly save ran.
    measurement::HourlySaveResult comdatapacket1Packet(std::string_view packetText);

    model::Context& GetContext() { return m_context; }

private:
    model::Context& m_context;
    Dialogs& m_dialogs;
};

}
