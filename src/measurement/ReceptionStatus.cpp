/*
 * Collects failures during reception and turns them into two outputs: a box message, handed out
 * one at a time, and a status line built afresh on every call. The Record methods only change
 * state; TakeBoxMessage uses up a due flag and then holds back further boxes until BoxClosed is
 * called. Journal and recovery problems set no due flag, so they show in the status line alone.
 */
#include "measurement/ReceptionStatus.h"

namespace ostrel::measurement {

// Hourly save failures, the journal problem and an open box carry over, since a new reception does
// not end them.
void ReceptionStatus::ReceptionStarted()
{
    m_rejectedCount = 0;
    m_firstRejected.clear();
    m_lastRejected.clear();
    m_rejectedBoxDue = false;
    m_lineLost = false;
    m_lineLostMessage.clear();
    m_lineLostBoxDue = false;
    m_recoveredFiles.clear();
    m_recoveryFailure.clear();
}

void ReceptionStatus::RecordRejectedPacket(const std::string& message)
{
    // Only the first rejected packet of a reception opens a box, with its
    // own message; the status line counts the rest.
    if (m_rejectedCount == 0) {
        m_rejectedBoxDue = true;
        m_firstRejected = message;
    }
    ++m_rejectedCount;
    m_lastRejected = message;
}

void ReceptionStatus::RecordHourlySaveFailed(const std::string& message)
{
    // Only the first failure in a row opens a box; RecordHourlySaved ends the row, so the next
    // failure opens one again.
    if (m_hourlySaveFailures == 0)
        m_hourlySaveBoxDue = true;
    ++m_hourlySaveFailures;
    m_hourlySaveMessage = message;
}

void ReceptionStatus::RecordHourlySaved()
{
    m_hourlySaveFailures = 0;
    m_hourlySaveMessage.clear();
    // Withdraws a box not yet shown, as its failure is over.
    m_hourlySaveBoxDue = false;
}

void ReceptionStatus::RecordLineLost(const std::string& message)
{
    m_lineLost = true;
    m_lineLostMessage = message;
    m_lineLostBoxDue = true;
}

void ReceptionStatus::RecordJournalProblem(const std::optional<std::string>& message)
{
    m_journalProblem = message;
}

void ReceptionStatus::RecordRecoveredFile(const std::string& fileName)
{
    if (!m_recoveredFiles.empty())
        m_recoveredFiles += ", ";
    m_recoveredFiles += fileName;
}

void ReceptionStatus::RecordRecoveryFailed(const std::string& message)
{
    m_recoveryFailure = message;
}

std::optional<std::string> ReceptionStatus::TakeBoxMessage()
{
    if (m_boxOpen)
        return std::nullopt;
    std::optional<std::string> message;
    // The order ranks the troubles. Flags not chosen stay set: with a lost line and a rejected
    // packet both due, the first call returns the lost line, and the next one after BoxClosed
    // returns the first rejected message.
    if (m_lineLostBoxDue) {
        m_lineLostBoxDue = false;
        message = m_lineLostMessage;
    } else if (m_hourlySaveBoxDue) {
        m_hourlySaveBoxDue = false;
        message = m_hourlySaveMessage;
    } else if (m_rejectedBoxDue) {
        m_rejectedBoxDue = false;
        message = m_firstRejected;
    }
    m_boxOpen = message.has_value();
    return message;
}

void ReceptionStatus::BoxClosed()
{
    m_boxOpen = false;
}

std::string ReceptionStatus::StatusLine() const
{
    std::string line;
    auto add = [&line](const std::string& part) {
        if (!line.empty())
            line += "   ";
        line += part;
    };
    if (m_lineLost)
        add("Forbindelsen til porten blev afbrudt: " + m_lineLostMessage);
    if (m_hourlySaveFailures > 0)
        add("Automatisk gemning mislykkedes (" + std::to_string(m_hourlySaveFailures) + " forsøg): " + m_hourlySaveMessage);
    if (m_rejectedCount > 0)
        add("Afviste pakker: " + std::to_string(m_rejectedCount) + ", senest: " + m_lastRejected);
    if (m_journalProblem)
        add("Målingerne sikres ikke på disken: " + *m_journalProblem);
    if (!m_recoveredFiles.empty())
        add("Målinger fra sidste kørsel er gemt i " + m_recoveredFiles);
    if (!m_recoveryFailure.empty())
        add("Målinger fra sidste kørsel kunne ikke gendannes: " + m_recoveryFailure);
    return line;
}

}
