#include "core/app/ReceptionSession.h"

#include "core/base/CatchFailure.h"
#include "core/files/MeasurementFile.h"
#include "core/measurement/HourlySave.h"
#include "core/measurement/Journal.h"
#include "core/measurement/JournalRecovery.h"
#include "core/measurement/PacketHandler.h"

#include <new>
#include <utility>

namespace ostrel::app {

ReceptionSession::ReceptionSession(const model::Context& context, Dialogs& dialogs, acquisition::Port& port,
    ReceptionView& view, Journaling journaling, std::string folder)
    : m_port(port)
    , m_view(view)
    , m_folder(std::move(folder))
    , m_context { context.state, StartJournal(context.log, journaling), context.series, context.controls, context.chart,
        context.clock, JournalObserverOr(context.readingsObserver) }
    , m_handlers(m_context, dialogs)
{
}

ReceptionSession::~ReceptionSession()
{
    (void)Finish();
}

base::LineList& ReceptionSession::StartJournal(base::LineList& log, Journaling journaling)
{
    if (journaling == Journaling::Off)
        return log;
    // What a previous run left behind becomes measurement files first.
    for (const auto& recovery : measurement::RecoverJournals(m_folder)) {
        if (recovery.outcome == measurement::Recovery::Outcome::Recovered)
            m_reception.RecordRecoveredFile(recovery.file);
        else if (recovery.outcome == measurement::Recovery::Outcome::Failed)
            m_reception.RecordRecoveryFailed(recovery.error);
    }
    // Temporary files of saves killed before they ended go too.
    files::RemoveAbandonedTemporaries(m_folder);
    m_journal = std::make_unique<measurement::Journal>(m_folder);
    m_reception.RecordJournalProblem(m_journal->Open());
    m_journaledLog = std::make_unique<measurement::JournaledLog>(log, *m_journal, m_reception);
    return *m_journaledLog;
}

model::ReadingsObserver* ReceptionSession::JournalObserverOr(model::ReadingsObserver* observer)
{
    // Runs after StartJournal: the context's members are made in order.
    if (m_journaledLog)
        return m_journaledLog.get();
    return observer;
}

base::Result<std::optional<std::string>> ReceptionSession::Finish()
{
    if (m_finished || !m_journal)
        return std::optional<std::string> {};
    m_finished = true;
    return m_journal->Finish();
}

base::Status ReceptionSession::HandlePacket(std::string_view packetText)
{
    const auto handled = m_handlers.comdatapacket1Packet(packetText);
    if (!handled)
        return handled.GetError();
    if (*handled == measurement::HourlySaveResult::Saved)
        m_reception.RecordHourlySaved();
    m_reception.RecordPacketHandled();
    return {};
}

void ReceptionSession::HandleChunk(std::string_view chunk)
{
    // Bytes that start, continue or end a packet (rejected ones too) are the
    // instrument talking; bytes the framer drops outside any packet are noise.
    const bool inPacketBefore = m_framer.InPacket();
    bool packetSeen = false;
    const auto handler = [this, &packetSeen](std::string_view packet) {
        packetSeen = true;
        if (const auto handled = HandlePacket(packet); !handled)
            m_reception.RecordRejectedPacket(handled.GetError().message);
    };
    const bool anyBytes = !chunk.empty();
    for (;;) {
        try {
            m_framer.Feed(chunk, handler);
            break;
        } catch (const measurement::HourlySaveFailure& failure) {
            m_reception.RecordHourlySaveFailed(failure.Message());
        } catch (const measurement::RedrawFailure& failure) {
            m_reception.RecordRedrawFailed(failure.Message());
        } catch (...) {
            // A packet that failed in some other way, even of no known kind,
            // counts as rejected.
            m_reception.RecordRejectedPacket(base::FailureText(std::current_exception()));
        }
        // The failed packet is out of the framer; go on with the rest.
        chunk = {};
    }
    if (anyBytes) {
        const bool packetData = packetSeen || inPacketBefore || m_framer.InPacket();
        m_view.BytesArrived(packetData ? measurement::ReceivedBytes::PacketData : measurement::ReceivedBytes::NoiseOnly);
    }
    if (m_journal)
        m_reception.RecordJournalProblem(m_journal->Flush());
    CheckJournal();
    ShowPendingBoxes();
}

void ReceptionSession::ShowPendingBoxes()
{
    // Boxes are modal: packets keep arriving while one is open, and their
    // failures wait for it to close.
    while (auto message = m_reception.TakeBoxMessage()) {
        m_view.ShowFailureBox(*message);
        m_reception.BoxClosed();
        m_view.StatusChanged();
    }
}

void ReceptionSession::RedrawFailed(const std::string& message)
{
    m_reception.RecordRedrawFailed(message);
    m_view.StatusChanged();
    ShowPendingBoxes();
}

void ReceptionSession::CheckJournal()
{
    // The journaled log tells the reception's status what each restart of
    // the journal did (readings kept in a file of their own, or why not).
    m_view.StatusChanged();
}

void ReceptionSession::StopReconnecting()
{
    m_reconnecting = Reconnecting::Stopped;
    m_view.ScheduleReconnect(Reconnecting::Stopped);
}

void ReceptionSession::PortGone()
{
    m_view.ShowPortState(PortState::Closed);
    m_view.PortChanged(PortEvent::Closed);
}

base::Status ReceptionSession::OpenOrClosePort()
{
    StopReconnecting();
    const auto clearReadings = [this] {
        return base::CatchFailure([this] {
            m_context.log.Clear();
            m_context.series.Clear();
            m_context.chart.ClearGraf();
        });
    };
    if (m_port.Connected()) {
        // Cleared first: the bytes the port still holds start the next log.
        OSTREL_TRY(clearReadings());
        m_port.Close();
        PortGone();
        return {};
    }
    // A lost port waited for is given up here.
    m_view.PortChanged(PortEvent::Closed);
    if (base::Status opened = m_port.Open(); !opened) {
        OSTREL_TRY(clearReadings());
        return opened;
    }
    m_view.PortChanged(PortEvent::Opened);
    // A new reception: what the last one told is over. Received bytes wait
    // in the event queue, so the log is still the last one's until it is
    // cleared here, and where its unsaved readings went is told to the new
    // reception.
    m_reception.ReceptionStarted();
    const base::Status cleared = clearReadings();
    m_view.StatusChanged();
    m_view.ShowPortState(PortState::Open);
    return cleared;
}

base::Status ReceptionSession::ApplySetup(const acquisition::SetupChoice& choice)
{
    for (acquisition::SetupRow row : acquisition::kSetupRowOrder) {
        acquisition::PortSettings settings = m_port.Settings();
        acquisition::ApplyRow(settings, choice, row);
        if (settings == m_port.Settings())
            continue;
        if (row == acquisition::SetupRow::Port && RetryingLostPort()) {
            // The user chose another port while the lost one was waited
            // for: that one is no longer wanted.
            StopReconnecting();
            PortGone();
        }
        if (!m_port.Connected()) {
            m_port.SetSettings(settings);
            continue;
        }
        if (row != acquisition::SetupRow::Port) {
            // The open line takes the setting at once and goes on reading:
            // no byte is lost, no packet cut.
            OSTREL_TRY(m_port.ApplySettings(settings));
            continue;
        }
        // Another port: it opens in place of this one. If that fails the
        // port is closed, and the lamp and the button say so.
        m_port.Close();
        m_port.SetSettings(settings);
        if (base::Status opened = m_port.Open(); !opened) {
            PortGone();
            return opened;
        }
        m_view.PortChanged(PortEvent::Opened);
    }
    return {};
}

void ReceptionSession::LineLost(int errorNumber)
{
    // The port is closed already. A packet begun before the loss can never
    // be completed.
    m_framer.Reset();
    m_lostPortName = m_port.Settings().portName;
    m_view.ShowPortState(PortState::Closed);
    m_reception.RecordLineLost("Connection to com port lost (Error: " + std::to_string(errorNumber) + ")");
    m_view.StatusChanged();
    m_reconnecting = Reconnecting::EverySecond;
    m_view.ScheduleReconnect(Reconnecting::EverySecond);
    m_view.PortChanged(PortEvent::Lost);
    m_view.StatusChanged();
    ShowPendingBoxes();
}

void ReceptionSession::TryReconnect()
{
    if (m_port.Connected() || m_port.Settings().portName != m_lostPortName) {
        StopReconnecting();
        return;
    }
    if (!m_port.Open().Ok())
        return; // not back yet
    StopReconnecting();
    // The same reception goes on: what it counted so far stays counted.
    m_reception.ReceptionResumed();
    m_view.PortChanged(PortEvent::Resumed);
    m_view.StatusChanged();
    m_view.ShowPortState(PortState::Open);
}

}
