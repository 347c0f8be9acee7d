/*
 * Calls the button and packet handlers directly and checks what they leave in the log, the labels
 * and the saved files. Scripted dialogs supply the user's answers in advance: a yes or no, a file
 * name, or no name for a cancelled dialog. Packets go in without their frame characters, and files
 * are compared byte for byte, line breaks included. Several tests rely on the order of steps,
 * because log and numbering carry over from one handler call to the next.
 */
#include "core/app/Handlers.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

class HandlersTest : public ::testing::Test {
protected:
    TempDir folder;
    Workbench bench;
    ScriptedDialogs dialogs;
    // Declared last because it is built from the bench and the dialogs, which therefore have to
    // exist first.
    app::Handlers handlers { bench.context, dialogs };
};

// Declining is a normal outcome: the handler still returns Ok, and log, labels and chart stay as
// they were.
TEST_F(HandlersTest, ClearingAsksFirstAndNoChangesNothing)
{
    bench.controls.autoRefresh = false;
    ASSERT_TRUE(handlers.comdatapacket1Packet("012Y345").Ok());
    dialogs.confirmAnswer = false;
    EXPECT_TRUE(handlers.cleargraphClick().Ok());
    EXPECT_EQ(dialogs.questions, std::vector<std::string> { "Ostrel: Vil du slette data ?" });
    EXPECT_EQ(bench.log.Count(), 1u);
    EXPECT_EQ(bench.controls.maxText, "345");
    EXPECT_TRUE(bench.chart.calls.empty());

    dialogs.confirmAnswer = true;
    EXPECT_TRUE(handlers.cleargraphClick().Ok());
    EXPECT_EQ(bench.log.Count(), 0u);
    // A cleared label holds one space and not an empty text.
    EXPECT_EQ(bench.controls.maxText, " ");
    // The next packet starts at number 1.
    ASSERT_TRUE(handlers.comdatapacket1Packet("012Y345").Ok());
    // The running number ends each log line, so the last two characters are enough to tell 1 from,
    // say, 2.
    EXPECT_EQ(bench.log.Line(0).substr(bench.log.Line(0).size() - 2), " 1");
}

// The ending is added without a look at the name, so a name that already has it gets it twice.
TEST_F(HandlersTest, SaveAppendsVibToWhateverNameWasChosen)
{
    bench.log.Append("1  2    3: 4: 5   1");
    const std::pair<std::string, std::string> cases[] = {
        { "maaling", "maaling.vib" },
        { "maaling.vib", "maaling.vib.vib" },
        { "maaling.txt", "maaling.txt.vib" },
    };
    for (const auto& [chosen, written] : cases) {
        dialogs.saveName = folder.File(chosen);
        EXPECT_TRUE(handlers.savedatabuttonClick().Ok());
        // A line appended to the log is written with a final CR LF.
        EXPECT_EQ(ReadBytes(folder.File(written)), "1  2    3: 4: 5   1\r\n");
    }
    // Nothing may appear under the bare name as well.
    EXPECT_FALSE(std::filesystem::exists(folder.File("maaling")));
    EXPECT_EQ(dialogs.filters.front(), "Vibration filer|*.vib");

    // Cancelling writes nothing.
    std::filesystem::remove(folder.File("maaling.vib"));
    // No name at all is how the scripted dialog reports that the user cancelled.
    dialogs.saveName.reset();
    EXPECT_TRUE(handlers.savedatabuttonClick().Ok());
    EXPECT_FALSE(std::filesystem::exists(folder.File("maaling.vib")));
}

// A round trip: two packets are saved, cleared, loaded again, and a third follows.
TEST_F(HandlersTest, SavedFileLoadsBackAndNewPacketsContinueTheNumbering)
{
    bench.controls.autoRefresh = false;
    bench.controls.tolerance = 0;
    ASSERT_TRUE(handlers.comdatapacket1Packet("012Y345").Ok());
    ASSERT_TRUE(handlers.comdatapacket1Packet("010Y400").Ok());
    dialogs.saveName = folder.File("run");
    EXPECT_TRUE(handlers.savedatabuttonClick().Ok());

    EXPECT_TRUE(handlers.cleargraphClick().Ok());
    dialogs.openName = folder.File("run.vib");
    EXPECT_TRUE(handlers.loaddatabuttonClick().Ok());
    EXPECT_EQ(bench.log.Count(), 2u);
    // Clearing blanked this label, so 400 can only have come from reading the file.
    EXPECT_EQ(bench.controls.maxText, "400");
    EXPECT_EQ(bench.controls.minText, "10");
    ASSERT_TRUE(handlers.comdatapacket1Packet("011Y300").Ok());
    // Numbering goes on from the loaded lines: two were read, so the new packet gets 3 and not 1.
    EXPECT_EQ(bench.log.Line(2).substr(bench.log.Line(2).size() - 2), " 3");

    // A cancelled open dialog changes nothing.
    dialogs.openName.reset();
    EXPECT_TRUE(handlers.loaddatabuttonClick().Ok());
    EXPECT_EQ(bench.log.Count(), 3u);
}

TEST_F(HandlersTest, LoadedTextWithoutFinalBreakSavesWithoutIt)
{
    bench.controls.autoRefresh = false;
    // Fixes the time, since the new line below is compared in full: 1, 2, 3 is written as "1: 2:
    // 3".
    bench.clock.now = { 1, 2, 3, 0 };
    // The second line has no CR LF after it, and that is the state the log must remember.
    WriteBytes(folder.File("ab.vib"), "1  2    1: 1: 1   1\r\n3  4    1: 1: 2   2");
    dialogs.openName = folder.File("ab.vib");
    EXPECT_TRUE(handlers.loaddatabuttonClick().Ok());
    ASSERT_TRUE(handlers.comdatapacket1Packet("005Y006").Ok());
    dialogs.saveName = folder.File("abc");
    EXPECT_TRUE(handlers.savedatabuttonClick().Ok());
    // The new packet gets a break before it but none after it, so a text loaded without a final
    // break is also saved without one.
    EXPECT_EQ(ReadBytes(folder.File("abc.vib")), "1  2    1: 1: 1   1\r\n3  4    1: 1: 2   2\r\n5  6    1: 2: 3   3");
}

// A handler that fails returns the message the user is shown and stops
// there: what it did before stays done, the rest is not done.
TEST_F(HandlersTest, FailuresComeBackAsResultsWithTheirMessages)
{
    bench.controls.autoRefresh = false;
    ASSERT_TRUE(handlers.comdatapacket1Packet("012Y345").Ok());
    // The folder "mangler" is never made, so both creating and opening a file there must fail.
    const std::string missing = folder.File("mangler/maaling");

    dialogs.saveName = missing;
    const base::Status saved = handlers.savedatabuttonClick();
    ASSERT_FALSE(saved.Ok());
    EXPECT_EQ(saved.GetError().message, "Cannot create file " + missing + ".vib");
    // A failed save leaves the readings in the log, where they can be saved again under another
    // name.
    EXPECT_EQ(bench.log.Count(), 1u);

    // Loading empties log and chart before it opens the file.
    dialogs.openName = missing + ".vib";
    const base::Status loaded = handlers.loaddatabuttonClick();
    ASSERT_FALSE(loaded.Ok());
    EXPECT_EQ(loaded.GetError().message, "Cannot open file " + missing + ".vib");
    // The reading is gone although the load failed, as emptying comes before opening.
    EXPECT_EQ(bench.log.Count(), 0u);
}

}
