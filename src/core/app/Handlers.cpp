/*
 * Carries out the main window's button actions and passes incoming packets on to the measurement
 * code. The button actions run inside CatchFailure, which turns a throw into the returned status,
 * while the packet path lets exceptions through to its caller.
 */
#include "core/app/Handlers.h"

#include "core/base/CatchFailure.h"

#include "core/files/Loading.h"
#include "core/files/MeasurementFile.h"
#include "core/graph/Refresh.h"
#include "core/measurement/PacketHandler.h"

namespace ostrel::app {

base::Status Handlers::refreshbuttonClick()
{
    // Refresh can fail in two ways: a throw leaves through OSTREL_TRY, and a status it returns
    // comes out through drawn.
    base::Status drawn;
    OSTREL_TRY(base::CatchFailure([&] { drawn = graph::Refresh(m_context); }));
    return drawn;
}

base::Status Handlers::cleargraphClick()
{
    return base::CatchFailure([this] {
        if (!m_dialogs.Confirm(kClearQuestion, kClearCaption))
            return;
        // A deliberate discard: nothing keeps the readings.
        m_context.ReadingsDiscarded();
        graph::ClearGraphAndData(m_context);
    });
}

base::Status Handlers::savedatabuttonClick()
{
    return base::CatchFailure([this] {
        auto name = m_dialogs.SaveFileName(kFileFilter);
        if (!name)
            return;
        // The readings count as saved only once the write has returned; a throw here skips
        // ReadingsSaved.
        files::WriteLogToFile(m_context.log, *name + ".vib");
        m_context.ReadingsSaved();
    });
}

base::Status Handlers::loaddatabuttonClick()
{
    return base::CatchFailure([this] {
        auto name = m_dialogs.OpenFileName(kFileFilter);
        if (!name)
            return;
        files::LoadMeasurementFile(m_context, *name);
    });
}

base::Result<measurement::HourlySaveResult> Handlers::comdatapacket1Packet(std::string_view packetText)
{
    return measurement::HandlePacket(m_context, packetText);
}

}
