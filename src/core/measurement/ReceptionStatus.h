#pragma once

#include "core/base/Result.h"

#include <optional>
#include <string>

namespace ostrel::measurement {

// What the user is told about failures while readings arrive. Reception
// never stops for them; instead each kind of trouble opens one failure box
// (never more than one at a time, however fast failures come) and a status
// line keeps counting until the trouble is over.
//
// Each kind is counted apart: rejected packets (a field that is not a
// number), failed redraws, failed hourly saves. Rejected packets and failed
// redraws are over once kQuietPackets packets in a row have been handled
// without one; failed hourly saves once an hourly save succeeds; a lost line
// once the port is open again.
class ReceptionStatus {
public:
    // A second's packets at the line rate.
    static constexpr int kQuietPackets = 1280;

    // The user opened the port: a new reception, whose first rejected packet
    // and first failed redraw each open a box again.
    void ReceptionStarted();
    // The port came back by itself after the line was lost: the same
    // reception goes on, and the outage is over.
    void ReceptionResumed();
    void RecordPacketHandled();
    void RecordRejectedPacket(const std::string& message);
    void RecordRedrawFailed(const std::string& message);
    void RecordHourlySaveFailed(const std::string& message);
    void RecordHourlySaved();
    // The line went away. One box for the whole outage, however often the
    // port is lost again before it is back.
    void RecordLineLost(const std::string& message);
    // Whether the journal of readings holds every line, or what keeps it
    // from doing so.
    void RecordJournalProblem(const base::Status& journal);
    // What became of the readings a previous run left in its journal: told
    // until reception starts.
    void RecordRecoveredFile(const std::string& fileName);
    void RecordRecoveryFailed(const std::string& message);
    // Readings no save had written, kept in a measurement file of their own
    // when the log was emptied, or what kept them from one: told until
    // reception starts.
    void RecordKeptFile(const std::string& fileName);
    void RecordKeepFailed(const std::string& message);

    // The message for a failure box to open now, if one is due and none is
    // open; the box counts as open until BoxClosed.
    std::optional<std::string> TakeBoxMessage();
    void BoxClosed();
    bool BoxOpen() const { return m_boxOpen; }

    // The status line; empty while nothing is wrong.
    std::string StatusLine() const;
    int RejectedCount() const { return m_rejected.count; }
    int RedrawFailures() const { return m_redraws.count; }
    int HourlySaveFailures() const { return m_hourlySaveFailures; }
    bool LineLost() const { return m_lineLost; }

private:
    // Failures of one kind during packet handling.
    struct Trouble {
        int count { 0 };
        std::string last;
        // The box of this reception: due, or shown already.
        bool boxDue { false };
        bool boxShown { false };
        std::string boxMessage;
    };
    void Record(Trouble& trouble, const std::string& message);

    bool m_boxOpen { false };
    Trouble m_rejected;
    Trouble m_redraws;
    int m_packetsSinceTrouble { 0 };
    int m_hourlySaveFailures { 0 };
    std::string m_hourlySaveMessage;
    bool m_hourlySaveBoxDue { false };
    bool m_lineLost { false };
    std::string m_lineLostMessage;
    bool m_lineLostBoxDue { false };
    std::optional<std::string> m_journalProblem;
    std::string m_recoveredFiles;
    std::string m_recoveryFailure;
    std::string m_keptFiles;
    std::string m_keepFailure;
};

}
