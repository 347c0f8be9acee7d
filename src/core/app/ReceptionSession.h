#pragma once

#include "core/acquisition/PacketFramer.h"
#include "core/acquisition/Port.h"
#include "core/acquisition/SetupChoice.h"
#include "core/app/Handlers.h"
#include "core/base/Result.h"
#include "core/measurement/ReceptionStatus.h"
#include "core/measurement/SilenceWatch.h"
#include "core/model/Context.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::measurement {
class Journal;
class JournaledLog;
}

namespace ostrel::app {

// Whether the session keeps its readings in a journal on disk, so that a
// crash loses none (see core/measurement/Journal.h).
enum class Journaling {
    Off,
    InWorkingDirectory,
};

// What the port lamp and the open/close button show.
enum class PortState {
    Closed,
    Open,
};

// What happened to the port, for the watch over an unattended recording.
enum class PortEvent {
    // The user opened it: a new reception.
    Opened,
    // The line went away; the port is retried.
    Lost,
    // The lost port is back: the same reception goes on.
    Resumed,
    // Closed, with nothing waiting for it.
    Closed,
};

// Whether the session wants TryReconnect called.
enum class Reconnecting {
    Stopped,
    EverySecond,
};

// What the session shows through the window.
class ReceptionView {
public:
    virtual ~ReceptionView() = default;
    virtual void ShowPortState(PortState state) = 0;
    virtual void PortChanged(PortEvent event) = 0;
    // A chunk of bytes arrived: packet data, or noise only.
    virtual void BytesArrived(measurement::ReceivedBytes kind) = 0;
    // The status line (ReceptionSession::StatusLine) may have changed.
    virtual void StatusChanged() = 0;
    // A failure box, shown modally until the user closes it. Bytes keep
    // arriving meanwhile and may enter the session again.
    virtual void ShowFailureBox(const std::string& message) = 0;
    // From now on, call TryReconnect every second, or no longer.
    virtual void ScheduleReconnect(Reconnecting schedule) = 0;
};

// Everything between the serial port and the measurement log: the packet
// framer, the handlers' packet path, the journal of readings, opening,
// closing and setting up the port, retrying a lost port, and what the user
// is told about all of it (ReceptionStatus). The window forwards events to
// it (bytes arrived, line lost, timer fired, button clicked) and shows what
// it reports through a ReceptionView. Everything runs on the window's thread.
class ReceptionSession {
public:
    // The handlers work on context, with its log journaled when journaling
    // is on: a previous run's journals in folder are recovered first (what
    // became of them is told in the status line), then a new journal starts.
    ReceptionSession(const model::Context& context, Dialogs& dialogs, acquisition::Port& port, ReceptionView& view,
        Journaling journaling = Journaling::Off, std::string folder = ".");
    // Finishes the journal (see Finish).
    ~ReceptionSession();
    ReceptionSession(const ReceptionSession&) = delete;
    ReceptionSession& operator=(const ReceptionSession&) = delete;

    // Bytes received from the port: framed, each packet handled in order.
    // A rejected packet, a failed redraw or hourly save, even a failure of
    // no known kind, never stops the rest: each is counted, and the user
    // hears of it through one failure box at a time and the status line.
    void HandleChunk(std::string_view chunk);
    // One packet from the framer. A rejected packet is given back, having
    // changed nothing; a failed redraw or hourly save leaves as the handler's
    // Failure, with what the handler did before it kept.
    base::Status HandlePacket(std::string_view packetText);

    // "Åben eller luk Com": empties log, series and chart, then closes the
    // open port, or opens the closed one (a new reception). A port that
    // fails to open stays closed and the error says why.
    base::Status OpenOrClosePort();
    // The set-up the user chose, row by row: the open port takes a changed
    // rate, framing or flow control at once and goes on reading; another
    // port name closes it and opens the new one (when that fails the port
    // stays closed). A lost port waited for is given up for another name.
    base::Status ApplySetup(const acquisition::SetupChoice& choice);
    // The device went away; the port is closed already. Readings so far
    // stay; a packet begun before the loss is dropped. The same port is
    // retried (ScheduleReconnect) until it is back.
    void LineLost(int errorNumber);
    // Tries the lost port again. Stops trying once it is back, or when the
    // port is open or named otherwise by now.
    void TryReconnect();
    // The chart or the log could not show a frame: counted and told like a
    // failed redraw.
    void RedrawFailed(const std::string& message);
    // Tells in the status line how the journal fares (after a handler ran).
    void CheckJournal();
    // The program ends: the readings since the last save become a
    // measurement file of their own. Gives its name, if one was made, or why
    // the journal could not become one (it then stays for the next start to
    // recover). Runs once; the destructor runs it when nobody did.
    base::Result<std::optional<std::string>> Finish();

    // The reception status line; empty while nothing is wrong.
    std::string StatusLine() const { return m_reception.StatusLine(); }
    bool RetryingLostPort() const { return m_reconnecting == Reconnecting::EverySecond; }

    model::Context& GetContext() { return m_context; }
    Handlers& GetHandlers() { return m_handlers; }
    acquisition::PacketFramer& Framer() { return m_framer; }
    measurement::ReceptionStatus& Reception() { return m_reception; }
    // The journal of readings, if the session keeps one.
    measurement::Journal* ReadingsJournal() { return m_journal.get(); }

private:
    base::LineList& StartJournal(base::LineList& log, Journaling journaling);
    // The journaled log when there is one: it is told what becomes of the
    // readings.
    model::ReadingsObserver* JournalObserverOr(model::ReadingsObserver* observer);
    void ShowPendingBoxes();
    void StopReconnecting();
    void PortGone();

    acquisition::Port& m_port;
    ReceptionView& m_view;
    std::string m_folder;
    measurement::ReceptionStatus m_reception;
    std::unique_ptr<measurement::Journal> m_journal;
    std::unique_ptr<measurement::JournaledLog> m_journaledLog;
    model::Context m_context;
    Handlers m_handlers;
    acquisition::PacketFramer m_framer;
    Reconnecting m_reconnecting { Reconnecting::Stopped };
    // The port that went away, tried again until it is back.
    std::string m_lostPortName;
    bool m_finished { false };
};

}
