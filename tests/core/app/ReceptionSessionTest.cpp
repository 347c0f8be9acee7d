// The reception session without a window: a scripted port, a fixed clock,
// and a view that writes down what the window would show.
#include "core/app/ReceptionSession.h"
#include "core/measurement/Journal.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// A port whose device comes and goes as the test says.
class ScriptedPort final : public acquisition::Port {
public:
    const acquisition::PortSettings& Settings() const override { return settings; }
    // Stores the settings without a call record, unlike ApplySettings, so the call lists show only
    // work on the line itself.
    void SetSettings(const acquisition::PortSettings& s) override { settings = s; }
    // The attempt is recorded before it can be refused, and a refusal leaves the stored settings
    // untouched.
    base::Status ApplySettings(const acquisition::PortSettings& s) override
    {
        calls.push_back("Apply " + std::to_string(s.baudRate));
        if (refuseSettings)
            return base::Error { "SetCommState function failed (Error: 22)", 22 };
        settings = s;
        return {};
    }
    bool Connected() const override { return open; }
    // Records every attempt, failed ones included, so retries can be counted. Opening an open port
    // succeeds and changes nothing.
    base::Status Open() override
    {
        calls.push_back("Open " + settings.portName);
        if (open)
            return {};
        if (!devicePresent)
            return base::Error { "Unable to open com port (Error: 2)", 2 };
        open = true;
        return {};
    }
    void Close() override
    {
        // Closing a closed port leaves no record, so a "Close" in the list means that an open line
        // was really closed.
        if (!open)
            return;
        calls.push_back("Close " + settings.portName);
        open = false;
    }
    // The device went away: the port closes, as a real one does.
    void Unplug()
    {
        // Changes the flag directly and not through Close, so the call list does not show a close
        // that the session never asked for.
        open = false;
        devicePresent = false;
    }

    acquisition::PortSettings settings;
    bool open { false };
    bool devicePresent { true };
    bool refuseSettings { false };
    std::vector<std::string> calls;
};

// Keeps a full history where order or number matters, as with events, arrivals and boxes, but only
// the latest value of the lamp and the reconnect schedule.
class RecordingView final : public app::ReceptionView {
public:
    void ShowPortState(app::PortState state) override { lamp = state; }
    void PortChanged(app::PortEvent event) override { events.push_back(event); }
    void BytesArrived(measurement::ReceivedBytes kind) override { arrivals.push_back(kind); }
    void StatusChanged() override { ++statusChanges; }
    void ShowFailureBox(const std::string& message) override { boxes.push_back(message); }
    void ScheduleReconnect(app::Reconnecting schedule) override { reconnecting = schedule; }

    app::PortState lamp { app::PortState::Closed };
    std::vector<app::PortEvent> events;
    std::vector<measurement::ReceivedBytes> arrivals;
    int statusChanges { 0 };
    std::vector<std::string> boxes;
    app::Reconnecting reconnecting { app::Reconnecting::Stopped };
};


// Holds everything the session is built on. Sessions live inside the test bodies, so they are gone
// before these members are.
class ReceptionSessionTest : public ::testing::Test {
protected:
    ReceptionSessionTest()
    {
        bench.controls.autoRefresh = false;
        port.settings.portName = "COM7";
    }

    // Separate from the constructor so that a test can first prepare the port or put files into
    // the folder, which a session with journaling looks at while it is being built.
    std::unique_ptr<app::ReceptionSession> Start(app::Journaling journaling = app::Journaling::Off)
    {
        return std::make_unique<app::ReceptionSession>(bench.context, dialogs, port, view, journaling, folder.Path().string());
    }

    TempDir folder;
    Workbench bench;
    ScriptedDialogs dialogs;
    ScriptedPort port;
    RecordingView view;
};

TEST_F(ReceptionSessionTest, PacketsAcrossChunkBoundariesAreLoggedOnceEach)
{
    // Five characters of noise, two packets of nine characters each, and the X that begins a
    // third.
    const std::string stream = "noiseX012Y345,X010Y400,X";
    struct Case {
        const char* name;
        // Positions in the stream where a chunk ends: 9 falls between "X012" and "Y345,", while 5,
        // 14 and 15 fall before the first X, after its comma and after the second X.
        std::vector<std::size_t> cuts;
    };
    const Case cases[] = {
        { "one chunk", {} },
        { "cut inside a packet", { 9 } },
        { "cut at the markers", { 5, 14, 15 } },
        { "one byte at a time", {} },
    };
    std::string reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a bench of its own, since readings and numbering from the case before
        // would change the text. The shared port is never opened, as handling a chunk does not
        // need it.
        Workbench fresh;
        fresh.controls.autoRefresh = false;
        RecordingView freshView;
        app::ReceptionSession session(fresh.context, dialogs, port, freshView);
        std::vector<std::size_t> cuts = c.cuts;
        // The cuts 1 to 23 are worked out from the stream's length, so the list in the table stays
        // empty for this case.
        if (std::string_view(c.name) == "one byte at a time")
            for (std::size_t i = 1; i < stream.size(); ++i)
                cuts.push_back(i);
        // The end of the stream closes the last chunk; without it the characters after the last
        // cut would not be handed over.
        cuts.push_back(stream.size());
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            session.HandleChunk(std::string_view(stream).substr(from, cut - from));
            from = cut;
        }
        ASSERT_EQ(fresh.log.Count(), 2u);
        EXPECT_EQ(fresh.controls.maxText, "400");
        EXPECT_EQ(session.Framer().Buffer(), "X") << "the packet begun last waits for its end";
        // The first case sets the text that the others must match, so all ways of cutting have to
        // give the same log.
        if (reference.empty())
            reference = fresh.log.Text();
        EXPECT_EQ(fresh.log.Text(), reference);
        EXPECT_TRUE(freshView.boxes.empty());
    }
    // Equal logs could all be wrong in the same way, so the text itself is checked once: 012 and
    // 345 are logged as 12 and 345.
    EXPECT_NE(reference.find("12  345"), std::string::npos) << reference;
}

// Whether a chunk counts as noise depends on what came before it. "2Y345" has no start mark but
// continues the packet begun by "X01", and the comma that ends the packet still belongs to it;
// after that "zz" is noise again.
TEST_F(ReceptionSessionTest, BytesOutsideAnyPacketAreNoise)
{
    auto session = Start();
    session->HandleChunk("abc");
    session->HandleChunk("X01");
    session->HandleChunk("2Y345");
    session->HandleChunk(",");
    session->HandleChunk("zz");
    using B = measurement::ReceivedBytes;
    EXPECT_EQ(view.arrivals, (std::vector<B> { B::NoiseOnly, B::PacketData, B::PacketData, B::PacketData, B::NoiseOnly }));
}

TEST_F(ReceptionSessionTest, ALostLineDropsTheHalfPacketAndRetriesThatPortUntilItIsBack)
{
    auto session = Start();
    ASSERT_TRUE(session->OpenOrClosePort().Ok());
    EXPECT_EQ(view.lamp, app::PortState::Open);
    // One whole packet and the start of a second, so the loss falls in the middle of "X010Y400,".
    session->HandleChunk("X012Y345,X010Y4");

    port.Unplug();
    // The port is already closed when the session hears of the loss; the number passed here ends
    // up in the message.
    session->LineLost(5);
    EXPECT_TRUE(session->Framer().Buffer().empty()) << "a packet begun before the loss can never be completed";
    EXPECT_EQ(view.lamp, app::PortState::Closed);
    EXPECT_EQ(view.reconnecting, app::Reconnecting::EverySecond);
    EXPECT_EQ(view.boxes, std::vector<std::string> { "Connection to com port lost (Error: 5)" });
    EXPECT_EQ(view.events.back(), app::PortEvent::Lost);

    // Not back yet: tried, and tried again.
    port.calls.clear();
    // Stands for a tick of the view's timer. Each call makes one attempt and reports no failure
    // box.
    session->TryReconnect();
    session->TryReconnect();
    EXPECT_EQ(port.calls, (std::vector<std::string> { "Open COM7", "Open COM7" }));
    EXPECT_EQ(view.reconnecting, app::Reconnecting::EverySecond);

    // Lost again while waited for: still one box for the outage.
    session->LineLost(5);
    EXPECT_EQ(view.boxes.size(), 1u);

    port.devicePresent = true;
    session->TryReconnect();
    EXPECT_TRUE(port.open);
    EXPECT_EQ(view.lamp, app::PortState::Open);
    EXPECT_EQ(view.reconnecting, app::Reconnecting::Stopped);
    EXPECT_EQ(view.events.back(), app::PortEvent::Resumed);
    EXPECT_EQ(session->StatusLine(), "") << "the outage is over";

    // The rest of the cut packet is noise; readings so far stay.
    session->HandleChunk("00,X011Y300,");
    // Two readings, 345 and 300. Had the half packet been kept, "X010Y4" and "00," would have
    // joined into a reading of 400, giving three lines and a maximum of 400.
    EXPECT_EQ(bench.log.Count(), 2u);
    EXPECT_EQ(bench.controls.maxText, "345");

    // A new outage has a box of its own.
    port.Unplug();
    session->LineLost(6);
    // A successful reconnect ends the outage, so the next loss is told again although the first
    // was already shown.
    EXPECT_EQ(view.boxes.size(), 2u);
}

TEST_F(ReceptionSessionTest, ChoosingAnotherPortStopsRetryingTheLostOne)
{
    auto session = Start();
    ASSERT_TRUE(session->OpenOrClosePort().Ok());
    port.Unplug();
    session->LineLost(5);
    // Makes sure that retrying is under way, as the checks below would otherwise pass without
    // proving that it stopped.
    ASSERT_TRUE(session->RetryingLostPort());

    // Starts from the settings in force, so the port name is the only thing that differs.
    acquisition::SetupChoice choice = acquisition::ChoiceOf(port.Settings());
    choice.portName = "COM8";
    port.calls.clear();
    ASSERT_TRUE(session->ApplySetup(choice).Ok());
    EXPECT_FALSE(session->RetryingLostPort());
    EXPECT_EQ(view.reconnecting, app::Reconnecting::Stopped);
    // The port was closed already; the event tells the view that waiting for the lost port is
    // over.
    EXPECT_EQ(view.events.back(), app::PortEvent::Closed);
    EXPECT_EQ(port.settings.portName, "COM8");

    // A tick already on its way opens nothing.
    port.devicePresent = true;
    session->TryReconnect();
    // The device is present again, so an attempt would have succeeded and left a record. An empty
    // list shows that the session did not try.
    EXPECT_TRUE(port.calls.empty());
    EXPECT_FALSE(port.open);
}

// Only a new port name closes and reopens the line. Another rate is applied while it stays open,
// and an unchanged choice does not touch the port.
TEST_F(ReceptionSessionTest, SetUpOnAnOpenPort)
{
    struct Case {
        const char* name;
        std::function<void(acquisition::SetupChoice&)> change;
        bool refuse;
        bool reopenFails;
        std::vector<std::string> calls;
        bool openAfter;
        std::string error;
    };
    const Case cases[] = {
        { "another rate is applied to the open line", [](auto& c) { c.baudRate = 9600; }, false, false,
            { "Apply 9600" }, true, "" },
        { "a refused rate leaves the line as it was", [](auto& c) { c.baudRate = 9600; }, true, false,
            { "Apply 9600" }, true, "SetCommState function failed (Error: 22)" },
        { "another name reopens", [](auto& c) { c.portName = "COM8"; }, false, false,
            { "Close COM7", "Open COM8" }, true, "" },
        { "another name that fails to open leaves it closed", [](auto& c) { c.portName = "COM8"; }, false, true,
            { "Close COM7", "Open COM8" }, false, "Unable to open com port (Error: 2)" },
        { "nothing changed", [](auto&) {}, false, false, {}, true, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPort line;
        line.settings.portName = "COM7";
        RecordingView shown;
        app::ReceptionSession session(bench.context, dialogs, line, shown);
        ASSERT_TRUE(session.OpenOrClosePort().Ok());
        // Forgets the first open and arms the failures only now, so that the opening above
        // succeeds and the list holds nothing but the work of ApplySetup.
        line.calls.clear();
        line.refuseSettings = c.refuse;
        line.devicePresent = !c.reopenFails;

        acquisition::SetupChoice choice = acquisition::ChoiceOf(line.Settings());
        c.change(choice);
        const base::Status applied = session.ApplySetup(choice);
        // Compares the order too: the old port has to be closed before the new one is opened.
        EXPECT_EQ(line.calls, c.calls);
        EXPECT_EQ(line.open, c.openAfter);
        EXPECT_EQ(shown.lamp, c.openAfter ? app::PortState::Open : app::PortState::Closed);
        EXPECT_EQ(applied.Ok() ? "" : applied.GetError().message, c.error);
        if (c.refuse) {
            // 115200 is the rate from before the change, so neither the line nor the stored
            // settings may have moved.
            EXPECT_EQ(line.settings.baudRate, 115200);
        }
    }
}

TEST_F(ReceptionSessionTest, OpeningAndClosingEmptyTheLogAndAFailedOpenSaysWhy)
{
    auto session = Start();
    // Gives the log a reading first, so that emptying it can be seen.
    session->HandleChunk("X012Y345,");
    port.devicePresent = false;
    const base::Status opened = session->OpenOrClosePort();
    ASSERT_FALSE(opened.Ok());
    EXPECT_EQ(opened.GetError().message, "Unable to open com port (Error: 2)");
    // The log is emptied even though opening failed, so the readings from before the attempt are
    // gone.
    EXPECT_EQ(bench.log.Count(), 0u);
    EXPECT_EQ(view.lamp, app::PortState::Closed);

    port.devicePresent = true;
    ASSERT_TRUE(session->OpenOrClosePort().Ok());
    EXPECT_EQ(view.events.back(), app::PortEvent::Opened);
    session->HandleChunk("X012Y345,");
    // The same call opens a closed port and closes an open one; this time it closes, and empties
    // the log once more.
    ASSERT_TRUE(session->OpenOrClosePort().Ok());
    EXPECT_FALSE(port.open);
    EXPECT_EQ(bench.log.Count(), 0u);
    EXPECT_EQ(view.lamp, app::PortState::Closed);
    EXPECT_EQ(view.events.back(), app::PortEvent::Closed);
}

// A failure of a kind nobody expected in the packet path ends that packet
// only: it is counted and told like a rejected packet, and reception goes on.
TEST_F(ReceptionSessionTest, AnUnexpectedFailureInThePacketPathIsToldAndReceptionGoesOn)
{
    struct Case {
        const char* name;
        // Thrown from the clock, which is asked for the time while a packet is being logged.
        std::function<void()> fail;
        std::string message;
    };
    const Case cases[] = {
        { "a standard exception", [] { throw std::logic_error("clock broke"); }, "clock broke" },
        { "memory", [] { throw std::bad_alloc(); }, "Out of memory" },
        { "no known type", [] { throw 42; }, "Unknown failure" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workbench fresh;
        fresh.controls.autoRefresh = false;
        BreakingClock clock;
        // Built by hand to use the breaking clock in place of the bench's own; everything else is
        // shared with the fresh bench.
        model::Context context { fresh.state, fresh.log, fresh.series, fresh.controls, fresh.chart, clock };
        ScriptedPort line;
        RecordingView shown;
        app::ReceptionSession session(context, dialogs, line, shown);
        ASSERT_TRUE(session.OpenOrClosePort().Ok());

        // Armed after the port is open, so the failure can strike only when packets are handled.
        clock.fail = c.fail;
        session.HandleChunk("X012Y345,X010Y400,");
        // Both packets fail, yet one box is shown; the count of two below proves that the second
        // was still tried after the first had failed.
        EXPECT_EQ(shown.boxes, std::vector<std::string> { c.message });
        EXPECT_EQ(session.Reception().RejectedCount(), 2);

        clock.fail = nullptr;
        session.HandleChunk("X011Y300,");
        // Only the third packet is in the log: the two that failed left no line behind.
        ASSERT_EQ(fresh.log.Count(), 1u);
        // `rfind` with position 0 matches at the very start only, so this asks whether the line
        // begins with "11  300".
        EXPECT_EQ(fresh.log.Line(0).rfind("11  300", 0), 0u) << fresh.log.Line(0);
    }
}

TEST_F(ReceptionSessionTest, JournalsOfAPreviousRunAreRecoveredAtStartAndTold)
{
    // The last line breaks off without a line end, as a write cut short would leave it. The file
    // must be there before the session starts, because recovery runs during its construction.
    WriteBytes(folder.File("ostrel-vibrations.journal"), "1  2    9: 0: 0   1\r\n3  4    9: 0: 1   2\r\n5  6");
    auto session = Start(app::Journaling::InWorkingDirectory);
    EXPECT_EQ(session->StatusLine().rfind("Målinger fra sidste kørsel er gemt i ", 0), 0u) << session->StatusLine();
    std::vector<std::string> recovered;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        if (entry.path().extension() == ".vib")
            recovered.push_back(entry.path().filename().string());
    // Exactly one file may be recovered from the one journal.
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].rfind("V_gendannet_", 0), 0u);
    // The two complete lines are kept and the broken "5  6" is left out, so the recovered file
    // holds whole readings only.
    EXPECT_EQ(ReadBytes(folder.File(recovered[0])), "1  2    9: 0: 0   1\r\n3  4    9: 0: 1   2\r\n");
    // The message has to name the file, as the user has no other way here to learn where the
    // readings went.
    EXPECT_NE(session->StatusLine().find(recovered[0]), std::string::npos);

    // Reception starting ends the news.
    ASSERT_TRUE(session->OpenOrClosePort().Ok());
    EXPECT_EQ(session->StatusLine(), "");
}

// At exit the readings no save wrote become a measurement file; saved ones
// leave nothing behind.
TEST_F(ReceptionSessionTest, FinishingAtExit)
{
    for (const bool saved : { false, true }) {
        SCOPED_TRACE(saved ? "saved" : "not saved");
        // A folder for each round, so that files left by the unsaved round cannot be counted in
        // the saved one.
        TempDir place;
        Workbench fresh;
        fresh.controls.autoRefresh = false;
        std::string text;
        {
            // The inner block ends the session before the folder is looked at, since the files are
            // settled when it is destroyed.
            app::ReceptionSession session(fresh.context, dialogs, port, view, app::Journaling::InWorkingDirectory,
                place.Path().string());
            ASSERT_NE(session.ReadingsJournal(), nullptr);
            session.HandleChunk("X012Y345,X010Y400,");
            // Copied while the session is still alive, to be compared with the file written at its
            // end.
            text = session.GetContext().log.Text();
            if (saved)
                session.GetContext().ReadingsSaved();
        }
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(place.Path()))
            files.push_back(entry.path().filename().string());
        if (saved) {
            EXPECT_TRUE(files.empty());
            continue;
        }
        // One file in all: the journal itself must not remain beside the measurement file.
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].rfind("V_gendannet_", 0), 0u);
        // Both readings must be there byte for byte, exactly as the log held them.
        EXPECT_EQ(ReadBytes(place.File(files[0])), text);
    }
}

}
