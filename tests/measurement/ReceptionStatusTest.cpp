/*
 * Checks how ReceptionStatus turns trouble during reception into message boxes, handed out one at
 * a time, and into a status line that sums up what is still wrong. Trouble is recorded,
 * TakeBoxMessage gives the text of a due box, and BoxClosed must follow before another can be
 * taken. The calls build on each other within a test, so moving one changes what later checks
 * expect.
 */
#include "measurement/ReceptionStatus.h"

#include <gtest/gtest.h>

using ostrel::measurement::ReceptionStatus;

namespace {

TEST(ReceptionStatus, OneBoxAtATimeAndRejectedPacketsCounted)
{
    ReceptionStatus status;
    EXPECT_EQ(status.StatusLine(), "");
    EXPECT_FALSE(status.TakeBoxMessage());

    status.RecordRejectedPacket("'0A2' is not a valid floating point value");
    EXPECT_EQ(status.TakeBoxMessage(), "'0A2' is not a valid floating point value");
    // While the box is open, nothing else opens, and later rejects only count.
    status.RecordRejectedPacket("'' is not a valid floating point value");
    status.RecordHourlySaveFailed("Cannot create file V_14_0.vib");
    EXPECT_FALSE(status.TakeBoxMessage());
    status.BoxClosed();
    EXPECT_EQ(status.TakeBoxMessage(), "Cannot create file V_14_0.vib");
    status.BoxClosed();
    for (int i = 0; i < 1000; ++i)
        status.RecordRejectedPacket("'x' is not a valid floating point value");
    status.RecordHourlySaveFailed("Cannot create file V_14_0.vib");
    // No box is open now, yet none is due: both kinds of trouble have already been announced once,
    // and repeats only raise the counts.
    EXPECT_FALSE(status.TakeBoxMessage());
    // Two rejects before the loop and 1000 in it; the save has failed twice, which the status line
    // shows as its own count.
    EXPECT_EQ(status.RejectedCount(), 1002);
    EXPECT_EQ(status.StatusLine(), "Automatisk gemning mislykkedes (2 forsøg): Cannot create file V_14_0.vib   "
                                   "Afviste pakker: 1002, senest: 'x' is not a valid floating point value");
}

TEST(ReceptionStatus, HourlySaveFailureStaysUntilASaveSucceeds)
{
    ReceptionStatus status;
    status.RecordHourlySaveFailed("Cannot create file V_9_0.vib");
    status.RecordHourlySaveFailed("Cannot create file V_9_0.vib");
    EXPECT_NE(status.StatusLine().find("2 forsøg"), std::string::npos);
    status.RecordHourlySaved();
    EXPECT_EQ(status.StatusLine(), "");
    EXPECT_EQ(status.TakeBoxMessage(), std::nullopt); // the due box went with the trouble
    // A new failure after a success is announced again.
    status.RecordHourlySaveFailed("Cannot create file V_10_0.vib");
    EXPECT_EQ(status.TakeBoxMessage(), "Cannot create file V_10_0.vib");
}

TEST(ReceptionStatus, LostLineComesFirstAndANewReceptionStartsClean)
{
    ReceptionStatus status;
    status.RecordRejectedPacket("a");
    status.RecordLineLost("Unable to read from com port (Error: 5)");
    // The lost line was recorded after the reject but is told first; the reject waits for its
    // turn.
    EXPECT_EQ(status.TakeBoxMessage(), "Unable to read from com port (Error: 5)");
    status.BoxClosed();
    EXPECT_EQ(status.TakeBoxMessage(), "a");
    status.BoxClosed();
    status.ReceptionStarted();
    EXPECT_EQ(status.StatusLine(), "");
    // Rejects were already announced in the earlier reception, so a box here shows that the new
    // start cleared that too.
    status.RecordRejectedPacket("b");
    EXPECT_EQ(status.TakeBoxMessage(), "b");
}

}
