/*
 * Gathers what goes wrong or is rescued during a reception and tells it in two ways: message
 * boxes, handed out one at a time, and a status line built afresh from the current state. The
 * Record methods only change counts, texts and due flags; TakeBoxMessage later turns a due flag
 * into a message. After each message it gives, BoxClosed must be called before it gives another.
 */
#include "core/measurement/ReceptionStatus.h"

namespace ostrel::measurement {

namespace {

void AddName(std::string& names, const std::string& name)
{
    if (!names.empty())
        names += ", ";
    names += name;
}

}

// Hourly-save failures and the journal's problem outlive a new reception, as their causes may;
// each goes when its own success is recorded. An open box also still counts as open until
// BoxClosed.
void ReceptionStatus::ReceptionStarted()
{
    m_rejected = {};
    m_redraws = {};
    m_packetsSinceTrouble = 0;
    m_lineLost = false;
    m_lineLostMessage.clear();
    m_lineLostBoxDue = false;
    m_recoveredFiles.clear();
    m_recoveryFailure.clear();
    m_keptFiles.clear();
    m_keepFailure.clear();
}

// Only the lost line is forgotten. Counts and boxShown stay, so a kind of trouble that has had its
// box gets no second one after a resume.
void ReceptionStatus::ReceptionResumed()
{
    m_lineLost = false;
    m_lineLostMessage.clear();
    m_lineLostBoxDue = false;
}

void ReceptionStatus::RecordPacketHandled()
{
    if (m_rejected.count == 0 && m_redraws.count == 0)
        return;
    // Record sets this counter back to zero, so kQuietPackets handled packets must pass since the
    // latest rejection or failed redraw.
    if (++m_packetsSinceTrouble < kQuietPackets)
        return;
    // The trouble is over: the counts start again, and a box still waiting
    // for one to close has nothing left to tell.
    m_rejected.count = 0;
    // boxShown is left alone: a box already shown is not repeated in this reception, while one
    // withdrawn here before it was shown can fall due again.
    m_rejected.boxDue = false;
    m_redraws.count = 0;
    m_redraws.boxDue = false;
    m_packetsSinceTrouble = 0;
}

void ReceptionStatus::Record(Trouble& trouble, const std::string& message)
{
    // Only the first failure of its kind in a reception opens a box, with
    // its own message; the status line counts the rest.
    if (!trouble.boxShown && !trouble.boxDue) {
        // Kept apart from last: after three rejected packets the box tells the first message, the
        // status line a count of 3 and the third message.
        trouble.boxDue = true;
        trouble.boxMessage = message;
    }
    ++trouble.count;
    trouble.last = message;
    m_packetsSinceTrouble = 0;
}

void ReceptionStatus::RecordRejectedPacket(const std::string& message)
{
    Record(m_rejected, message);
}

void ReceptionStatus::RecordRedrawFailed(const std::string& message)
{
    Record(m_redraws, message);
}

void ReceptionStatus::RecordHourlySaveFailed(const std::string& message)
{
    // A box falls due at the first failure of a run. RecordHourlySaved sets the count to zero, so
    // a failure after a success opens a box again.
    if (m_hourlySaveFailures == 0)
        m_hourlySaveBoxDue = true;
    ++m_hourlySaveFailures;
    m_hourlySaveMessage = message;
}

void ReceptionStatus::RecordHourlySaved()
{
    m_hourlySaveFailures = 0;
    m_hourlySaveMessage.clear();
    m_hourlySaveBoxDue = false;
}

void ReceptionStatus::RecordLineLost(const std::string& message)
{
    // Further losses before a resume or a new start only replace the message, without a second
    // box.
    if (!m_lineLost)
        m_lineLostBoxDue = true;
    m_lineLost = true;
    m_lineLostMessage = message;
}

void ReceptionStatus::RecordJournalProblem(const base::Status& journal)
{
    // A good status withdraws the problem, so the status line tells it only while it lasts.
    if (journal)
        m_journalProblem.reset();
    else
        m_journalProblem = journal.GetError().message;
}

void ReceptionStatus::RecordRecoveredFile(const std::string& fileName)
{
    AddName(m_recoveredFiles, fileName);
}

void ReceptionStatus::RecordRecoveryFailed(const std::string& message)
{
    m_recoveryFailure = message;
}

void ReceptionStatus::RecordKeptFile(const std::string& fileName)
{
    AddName(m_keptFiles, fileName);
}

void ReceptionStatus::RecordKeepFailed(const std::string& message)
{
    m_keepFailure = message;
}

// Gives the next message due, or nothing while a box is open; what is due then waits. The lost
// line goes first, then the hourly save, rejected packets and redraws, one a call.
std::optional<std::string> ReceptionStatus::TakeBoxMessage()
{
    if (m_boxOpen)
        return std::nullopt;
    std::optional<std::string> message;
    if (m_lineLostBoxDue) {
        m_lineLostBoxDue = false;
        message = m_lineLostMessage;
    } else if (m_hourlySaveBoxDue) {
        m_hourlySaveBoxDue = false;
        message = m_hourlySaveMessage;
    } else {
        for (Trouble* trouble : { &m_rejected, &m_redraws }) {
            if (trouble->boxDue) {
                trouble->boxDue = false;
                // Set only when the message is handed out; from then on Record asks for no further
                // box of this kind until the next reception.
                trouble->boxShown = true;
                message = trouble->boxMessage;
                break;
            }
        }
    }
    // With nothing due no box counts as open, so the caller owes no BoxClosed.
    m_boxOpen = message.has_value();
    return message;
}

void ReceptionStatus::BoxClosed()
{
    m_boxOpen = false;
}

// Joins the parts that apply with three spaces, the lost line first and the recovery of earlier
// readings last; empty when there is nothing to tell. Reading it changes nothing, so it can be
// asked for at any time.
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
    if (m_rejected.count > 0)
        add("Afviste pakker: " + std::to_string(m_rejected.count) + ", senest: " + m_rejected.last);
    if (m_redraws.count > 0)
        add("Grafen kunne ikke tegnes (" + std::to_string(m_redraws.count) + " gange): " + m_redraws.last);
    if (m_journalProblem)
        add("Målingerne sikres ikke på disken: " + *m_journalProblem);
    if (!m_keptFiles.empty())
        add("Målinger, der ikke var gemt, er gemt i " + m_keptFiles);
    if (!m_keepFailure.empty())
        add("Målinger, der ikke var gemt, kunne ikke gemmes i en fil: " + m_keepFailure);
    if (!m_recoveredFiles.empty())
        add("Målinger fra sidste kørsel er gemt i " + m_recoveredFiles);
    if (!m_recoveryFailure.empty())
        add("Målinger fra sidste kørsel kunne ikke gendannes: " + m_recoveryFailure);
    return line;
}

}
