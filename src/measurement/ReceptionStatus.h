#pragma once

#include <optional>
#include <string>

namespace ostrel::measurement {

// What the user is told about failures while readings arrive. Reception
// never stops for them; instead each kind of trouble opens one failure box
// (never more than one at a time, however fast failures come) and a status
// line keeps counting until the trouble is over.
class ReceptionStatus {
public:
    // A new reception starts (the port opened): the rejected packets and a
    // lost line are forgotten.
    void ReceptionStarted();

    void RecordRejectedPacket(const std::string& message);
    void RecordHourlySaveFailed(const std::string& message);
    void RecordHourlySaved();
    void RecordLineLost(const std::string& message);
    // What keeps the journal of readings from holding every line; nothing
    // while it does.
    void RecordJournalProblem(const std::optional<std::string>& message);
    // What became of the readings a previous run left in its journal: told
    // until reception starts.
    void RecordRecoveredFile(const std::string& fileName);
    void RecordRecoveryFailed(const std::string& message);

    // The message for a failure box to open now, if one is due and none is
    // open; the box counts as open until BoxClosed.
    std::optional<std::string> TakeBoxMessage();
    void BoxClosed();
    bool BoxOpen() const { return m_boxOpen; }

    // The status line; empty while nothing is wrong.
    std::string StatusLine() const;

    int RejectedCount() const { return m_rejectedCount; }
    int HourlySaveFailures() const { return m_hourlySaveFailures; }

private:
    bool m_boxOpen { false };

    int m_rejectedCount { 0 };
    std::string m_firstRejected;
    std::string m_lastRejected;
    bool m_rejectedBoxDue { false };

    int m_hourlySaveFailures { 0 };
    std::string m_hourlySaveMessage;
    bool m_hourlySaveBoxDue { false };

    bool m_lineLost { false };
    std::string m_lineLostMessage;
    bool m_lineLostBoxDue { false };

    std::optional<std::string> m_journalProblem;
    std::string m_recoveredFiles;
    std::string m_recoveryFailure;
};

}
