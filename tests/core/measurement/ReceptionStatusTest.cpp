#include "core/measurement/ReceptionStatus.h"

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
    EXPECT_FALSE(status.TakeBoxMessage());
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
    EXPECT_EQ(status.TakeBoxMessage(), "Unable to read from com port (Error: 5)");
    status.BoxClosed();
    EXPECT_EQ(status.TakeBoxMessage(), "a");
    status.BoxClosed();
    status.ReceptionStarted();
    EXPECT_EQ(status.StatusLine(), "");
    status.RecordRejectedPacket("b");
    EXPECT_EQ(status.TakeBoxMessage(), "b");
}

// Rejected packets and failed redraws are counted apart, and each is gone
// from the status line once packets are handled well again for a while; the
// box of a reception opens once for each.
TEST(ReceptionStatus, EachKindIsCountedApartAndClearedWhenItIsOver)
{
    ReceptionStatus status;
    status.RecordRejectedPacket("'abc' is not a valid floating point value");
    status.RecordRedrawFailed("'1,5' is not a valid floating point value");
    status.RecordRejectedPacket("'abc' is not a valid floating point value");
    EXPECT_EQ(status.RejectedCount(), 2);
    EXPECT_EQ(status.RedrawFailures(), 1);
    EXPECT_EQ(status.StatusLine(), "Afviste pakker: 2, senest: 'abc' is not a valid floating point value   "
                                   "Grafen kunne ikke tegnes (1 gange): '1,5' is not a valid floating point value");
    EXPECT_EQ(status.TakeBoxMessage(), "'abc' is not a valid floating point value");
    status.BoxClosed();
    EXPECT_EQ(status.TakeBoxMessage(), "'1,5' is not a valid floating point value");
    status.BoxClosed();

    for (int i = 1; i < ReceptionStatus::kQuietPackets; ++i)
        status.RecordPacketHandled();
    EXPECT_EQ(status.RejectedCount(), 2) << "not over yet";
    status.RecordPacketHandled();
    EXPECT_EQ(status.StatusLine(), "");

    // A later trouble in the same reception is counted afresh, without a box.
    status.RecordRejectedPacket("'x' is not a valid floating point value");
    EXPECT_EQ(status.StatusLine(), "Afviste pakker: 1, senest: 'x' is not a valid floating point value");
    EXPECT_EQ(status.TakeBoxMessage(), std::nullopt);
}

// A lost line is one box for the whole outage; the port coming back by
// itself goes on with the same reception's counts and boxes.
TEST(ReceptionStatus, AnOutageIsOneBoxAndTheReturnKeepsTheCounts)
{
    ReceptionStatus status;
    status.RecordRejectedPacket("a");
    EXPECT_EQ(status.TakeBoxMessage(), "a");
    status.BoxClosed();
    status.RecordLineLost("Connection to com port lost (Error: 5)");
    EXPECT_EQ(status.TakeBoxMessage(), "Connection to com port lost (Error: 5)");
    status.BoxClosed();
    status.RecordLineLost("Connection to com port lost (Error: 5)");
    EXPECT_EQ(status.TakeBoxMessage(), std::nullopt);

    status.ReceptionResumed();
    EXPECT_FALSE(status.LineLost());
    status.RecordRejectedPacket("b");
    EXPECT_EQ(status.TakeBoxMessage(), std::nullopt) << "the reception's rejected box was shown already";
    EXPECT_EQ(status.StatusLine(), "Afviste pakker: 2, senest: b");

    // The next outage is a new one.
    status.RecordLineLost("Connection to com port lost (Error: 5)");
    EXPECT_EQ(status.TakeBoxMessage(), "Connection to com port lost (Error: 5)");
}

}
