// The window's journal of readings: what it holds while the program runs,
// what becomes of it at exit, and what is left of a program killed mid-run.

#include "ui/acquisition/ComPort.h"
#include "support/RealComponent.h"
#include "support/PseudoTerminal.h"
#include "ui/app/MainWindow.h"
#include "core/measurement/Journal.h"
#include "support/Fakes.h"
#include "support/FakeWindowDialogs.h"
#include "support/Simulator.h"
#include "support/TempDir.h"

#include <QLabel>
#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <signal.h>
#include <cstring>
#include <utime.h>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// Returns bare file names, not paths, so callers can compare them with names the window shows or
// join them to the folder themselves. An empty result means nothing matched; a folder that does
// not exist makes the iterator throw.
std::vector<std::string> FilesStartingWith(const std::filesystem::path& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // With a start position of 0, rfind can only match at the very beginning, so a name that
        // holds the prefix further on is not taken.
        if (name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    // The directory iterator promises no order, so sorting makes the result the same on each run.
    std::sort(names.begin(), names.end());
    return names;
}

// Follows two recoveries through one window: the leftover journal is turned into a file when the
// form is constructed, and the form's own journal when it is destroyed. The inner scope is there
// to trigger that exit before the last checks.
TEST(WindowJournal, KeepsTheReadingsAndMakesThemAFileAtExit)
{
    TempDir folder;
    WorkingDirectory inFolder(folder.Path());
    // What a run killed yesterday left behind, its last line cut short.
    WriteBytes("ostrel-vibrations.journal", "1  2    9: 0: 0   1\r\n3  4    9: 0: 1   2\r\n5  6");
    // Set after the file is written, since writing would renew the modification time. The same
    // second goes into the expected name below, so the test holds the recovered file to the time
    // of the old journal and not to the form's clock.
    utimbuf yesterday { 1'800'000'000, 1'800'000'000 };
    ::utime("ostrel-vibrations.journal", &yesterday);
    const std::string recovered = files::RecoveredFileName(1'800'000'000, 1);

    FakeWindowDialogs dialogs;
    FixedClock clock;
    {
        app::TForm1 form(&dialogs, &clock, app::Journaling::InWorkingDirectory);
        // The leftover has two lines that end in CR LF and the fragment "5  6"; only the two whole
        // lines may reach the recovered file.
        EXPECT_EQ(ReadBytes(recovered), "1  2    9: 0: 0   1\r\n3  4    9: 0: 1   2\r\n");
        EXPECT_EQ(form.statuslabel->text().toStdString(), "Målinger fra sidste kørsel er gemt i " + recovered);
        ASSERT_NE(form.ReadingsJournal(), nullptr);
        const std::string journal = form.ReadingsJournal()->Path();
        EXPECT_EQ(ReadBytes(journal), "");

        // The first chunk ends in the middle of a packet: X101Y waits for the 201 of the next
        // chunk. Two chunks therefore give two readings, 100/200 and 101/201.
        form.HandleReceivedChunk("X100Y200,X101Y");
        form.HandleReceivedChunk("201,");
        // The journal is read through the file system while the form is still open, so data held
        // back in a buffer of the program would show up here as a difference.
        EXPECT_EQ(ReadBytes(journal), form.Log().Text()) << "each received chunk is on disk once handled";
        EXPECT_EQ(form.Log().Count(), 2u);

        form.cleargraphClick();
        EXPECT_EQ(ReadBytes(journal), "") << "cleared readings are not brought back";
        form.HandleReceivedChunk("X102Y202,");
        // The reading has number 1, not 3: clearing restarts the numbering together with the
        // journal.
        EXPECT_EQ(ReadBytes(journal), "102  202    14: 5: 9   1\r\n");
        EXPECT_TRUE(dialogs.errors.empty());
    }
    EXPECT_TRUE(FilesStartingWith(folder.Path(), "ostrel-vibrations").empty());
    const auto files = FilesStartingWith(folder.Path(), "V_gendannet_");
    ASSERT_EQ(files.size(), 2u);
    // One file comes from the start and one from the exit. Which sorts first depends on their
    // names, so the new one is found by ruling out the name already known.
    const std::string atExit = files[0] == recovered ? files[1] : files[0];
    EXPECT_EQ(ReadBytes(atExit), "102  202    14: 5: 9   1\r\n");
}

TEST(WindowJournal, AFolderThatCannotHoldTheJournalIsToldAndReadingsGoOn)
{
    TempDir folder;
    SmallFilesystem readOnly(folder.Path() / "ro", 64 * 1024, true);
    if (!readOnly.Mounted())
        OSTREL_NEEDS_REAL_COMPONENT(readOnly.Error());
    // Declared after the mount and before the form, so destruction runs form, working directory,
    // mount. The form thus closes while its folder still exists.
    WorkingDirectory inFolder(folder.Path() / "ro");
    FakeWindowDialogs dialogs;
    // No clock is passed, as this test compares counts and messages but no times.
    app::TForm1 form(&dialogs, nullptr, app::Journaling::InWorkingDirectory);
    EXPECT_EQ(form.statuslabel->text().toStdString(),
        "Målingerne sikres ikke på disken: Cannot create file ostrel-vibrations.journal");
    form.HandleReceivedChunk("X100Y200,X101Y201,");
    EXPECT_EQ(form.Log().Count(), 2u);
    EXPECT_TRUE(dialogs.errors.empty()) << "no box for it: the status line tells";
    // Looked at again after the readings came in, because handling them must not wipe the warning
    // from the status line.
    EXPECT_NE(form.statuslabel->text().toStdString().find("Cannot create file"), std::string::npos);
}

// Each way the log is emptied, after two readings: what no save wrote
// becomes a recovered file, named in the status line; a deliberate discard
// and what a save wrote leave nothing.
TEST(WindowJournal, EmptyingTheLogKeepsWhatNoSaveWrote)
{
    PseudoTerminal device;
    OSTREL_REQUIRE_PTY(device);
    const std::string readings = "100  200    14: 5: 9   1\r\n101  201    14: 5: 9   2\r\n";
    struct Case {
        const char* name;
        // The port is open before the readings come.
        bool portOpen;
        // The action that empties the log. It gets the dialogs and the folder too, since loading
        // and saving need a file name to be chosen beforehand.
        std::function<void(app::TForm1&, FakeWindowDialogs&, const TempDir&)> empty;
        // Whether the action must leave exactly one recovered file; otherwise there must be none.
        bool kept;
    };
    // The same click serves "Luk Com" and "Åben Com", as the button toggles the port; portOpen
    // decides which of the two a case exercises. Both are expected to empty the log.
    const Case cases[] = {
        { "Luk Com", true, [](app::TForm1& form, FakeWindowDialogs&, const TempDir&) { form.opencomport1Click(); }, true },
        { "Åben Com", false, [](app::TForm1& form, FakeWindowDialogs&, const TempDir&) { form.opencomport1Click(); }, true },
        { "Hent data", false,
            [](app::TForm1& form, FakeWindowDialogs& dialogs, const TempDir& folder) {
                // The loaded file's name does not begin with the recovered prefix, so it does not
                // disturb the counts.
                WriteBytes(folder.File("loaded.vib"), "1  2    9: 0: 0   1\r\n");
                dialogs.openName = folder.File("loaded.vib");
                form.loaddatabuttonClick();
            },
            true },
        { "Slet graf og data", true, [](app::TForm1& form, FakeWindowDialogs&, const TempDir&) { form.cleargraphClick(); }, false },
        { "Gem data, then Luk Com", true,
            [](app::TForm1& form, FakeWindowDialogs& dialogs, const TempDir& folder) {
                dialogs.saveName = folder.File("saved");
                form.savedatabuttonClick();
                form.opencomport1Click();
            },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        WorkingDirectory inFolder(folder.Path());
        FakeWindowDialogs dialogs;
        FixedClock clock;
        {
            app::TForm1 form(&dialogs, &clock, app::Journaling::InWorkingDirectory);
            // This is a copy, so the port name takes effect only through SetSettings, which has to
            // come before the click that opens the port.
            auto settings = form.comport1().Settings();
            settings.portName = device.SlavePath();
            form.comport1().SetSettings(settings);
            // The port must be opened before the readings are fed, because opening it empties the
            // log and would itself produce a recovered file.
            if (c.portOpen)
                form.opencomport1Click();
            form.HandleReceivedChunk("X100Y200,X101Y201,");
            c.empty(form, dialogs, folder);
            // The streamed message is evaluated only when the check fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(dialogs.errors.empty()) << dialogs.errors.front();
            const auto kept = FilesStartingWith(folder.Path(), "V_gendannet_");
            ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
            if (c.kept) {
                EXPECT_EQ(ReadBytes(folder.File(kept[0])), readings);
                EXPECT_EQ(form.statuslabel->text().toStdString(), "Målinger, der ikke var gemt, er gemt i " + kept[0]);
            }
            // Holds for "Hent data" as well, although the log then contains the loaded reading:
            // what came from a file is not journaled again.
            EXPECT_EQ(ReadBytes(form.ReadingsJournal()->Path()), "") << "the journal starts again with the log";
            // "Åben Com" and "Slet graf og data" leave the port open. It is closed through the
            // button here with an empty log, which must not add a recovered file to the count
            // below.
            if (form.comport1().Connected())
                form.opencomport1Click();
        }
        EXPECT_EQ(FilesStartingWith(folder.Path(), "V_gendannet_").size(), c.kept ? 1u : 0u) << "no second file at exit";
        EXPECT_TRUE(FilesStartingWith(folder.Path(), "ostrel-vibrations").empty());
    }
}

// At exit: nothing left once "Gem data" wrote every reading; a reading after
// it makes the recovered file hold the whole measurement.
TEST(WindowJournal, NoFileAtExitForReadingsASaveWrote)
{
    // Both rounds save the same two readings; only the second adds a third one, so the save itself
    // is the same and the late reading alone decides whether a file appears.
    for (const bool moreAfterSave : { false, true }) {
        SCOPED_TRACE(moreAfterSave ? "a reading after the save" : "nothing after the save");
        TempDir folder;
        WorkingDirectory inFolder(folder.Path());
        FakeWindowDialogs dialogs;
        FixedClock clock;
        {
            app::TForm1 form(&dialogs, &clock, app::Journaling::InWorkingDirectory);
            form.HandleReceivedChunk("X100Y200,X101Y201,");
            dialogs.saveName = folder.File("maaling");
            form.savedatabuttonClick();
            ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors.front();
            if (moreAfterSave)
                form.HandleReceivedChunk("X102Y202,");
        }
        const auto files = FilesStartingWith(folder.Path(), "V_gendannet_");
        EXPECT_TRUE(FilesStartingWith(folder.Path(), "ostrel-vibrations").empty());
        if (!moreAfterSave) {
            EXPECT_TRUE(files.empty());
            continue;
        }
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(ReadBytes(folder.File(files[0])),
            "100  200    14: 5: 9   1\r\n101  201    14: 5: 9   2\r\n102  202    14: 5: 9   3\r\n");
    }
}

// Holds only the coordinates, since the simulator's log is read without time or number. The
// defaulted comparison is what std::equal uses to match recovered readings with sent ones.
struct Reading {
    int x;
    int y;
    bool operator==(const Reading&) const = default;
};

// Parses both the simulator's log and a recovered file, depending on the format. A line counts as
// a reading from two converted fields on, but gives a number only with all six: "100  200    14:
// 5: 9   1" yields 100/200 and number 1. A file that cannot be opened gives an empty result.
std::vector<Reading> ReadingsIn(const std::string& path, const char* format, std::vector<int>* numbers = nullptr)
{
    std::vector<Reading> readings;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        Reading r {};
        int h = 0, m = 0, s = 0, number = 0;
        // All six pointers are passed even for the two-field format; sscanf ignores surplus
        // arguments. The CR left at the end of the line by getline does no harm, as it comes after
        // the last number.
        const int fields = std::sscanf(line.c_str(), format, &r.x, &r.y, &h, &m, &s, &number);
        if (fields >= 2)
            readings.push_back(r);
        if (numbers && fields == 6)
            numbers->push_back(number);
    }
    return readings;
}

// Uses real processes, because SIGKILL must end a program without running its destructors. The
// simulator feeds a recorder that keeps the journal; after the kill, a form in this process
// recovers it, and the result is matched against the simulator's own log.
TEST(WindowJournal, AKilledProgramLosesAtMostASecondOfReadingsAndRepeatsNone)
{
    PseudoTerminal probe;
    if (!probe.Usable())
        OSTREL_NEEDS_REAL_COMPONENT("no pseudo-terminals: " << probe.Error());
    TempDir folder;
    const std::string link = folder.File("COM7");
    const std::string sentLog = folder.File("sent.log");

    QProcess simulator;
    ASSERT_TRUE(StartSimulator(simulator, VIBSIM_PATH, link, sentLog,
        { QStringLiteral("--rate"), QStringLiteral("1280"), QStringLiteral("--seed"), QStringLiteral("11"),
            QStringLiteral("--split"), QStringLiteral("--duration"), QStringLiteral("60") }));

    QProcess recorder;
    recorder.setWorkingDirectory(QString::fromStdString(folder.Path().string()));
    // Only the error output is passed through to the test's own; standard output stays readable
    // here for the line that reports the start.
    recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    recorder.start(QStringLiteral(RECORDER_PATH), { QString::fromStdString(link) });
    ASSERT_TRUE(recorder.waitForReadyRead(20000)) << "the recorder did not start";
    ASSERT_EQ(recorder.readLine().trimmed().toStdString(), "recording");

    // Three seconds of readings at the line rate, then the program dies with
    // no chance to save anything. The instrument stops at the same moment,
    // so its log tells what had been sent by then.
    const std::string journal = folder.File("ostrel-vibrations.journal");
    ASSERT_TRUE(WaitUntil([&] {
        std::error_code error;
        // The threshold is 92160 bytes. With lines of up to 36 bytes that is about 2560 readings
        // or more, the amount the check on the recovered file asks for.
        return std::filesystem::file_size(journal, error) > 3 * 1280 * 24;
    }, std::chrono::seconds(30))) << "the journal did not grow";
    ::kill(static_cast<pid_t>(simulator.processId()), SIGSTOP);
    ::kill(static_cast<pid_t>(recorder.processId()), SIGKILL);
    ASSERT_TRUE(recorder.waitForFinished(10000));
    // Read while the simulator is stopped, so the log cannot grow under the reader or beyond the
    // moment of the kill.
    const auto sent = ReadingsIn(sentLog, "%d %d");
    ::kill(static_cast<pid_t>(simulator.processId()), SIGKILL);
    ::kill(static_cast<pid_t>(simulator.processId()), SIGCONT);
    simulator.waitForFinished(10000);
    ASSERT_TRUE(std::filesystem::exists(journal));

    // The next start makes the journal a measurement file.
    FakeWindowDialogs dialogs;
    std::string recoveredFile;
    std::size_t loadedLines = 0;
    {
        // Declared before the form, so the form is destroyed first and still closes in this
        // folder.
        WorkingDirectory inFolder(folder.Path());
        app::TForm1 form(&dialogs, nullptr, app::Journaling::InWorkingDirectory);
        const auto files = FilesStartingWith(folder.Path(), "V_gendannet_");
        ASSERT_EQ(files.size(), 1u);
        recoveredFile = folder.File(files.front());
        // It loads with "Hent data".
        dialogs.openName = recoveredFile;
        form.loaddatabuttonClick();
        EXPECT_TRUE(dialogs.errors.empty()) << dialogs.errors.front();
        loadedLines = form.Log().Count();
    }
    EXPECT_TRUE(FilesStartingWith(folder.Path(), "ostrel-vibrations").empty());

    std::vector<int> numbers;
    const auto recovered = ReadingsIn(recoveredFile, "%d %d %d: %d: %d %d", &numbers);
    ASSERT_GT(recovered.size(), 2u * 1280u);
    // The program's own loader and the parser of this test must agree on the number of lines.
    EXPECT_EQ(loadedLines, recovered.size());
    // Measurement numbers 1, 2, 3... : no line twice, none left out between.
    ASSERT_EQ(numbers.size(), recovered.size());
    for (std::size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], static_cast<int>(i + 1)) << "line " << i;

    // The readings are those the instrument sent after the port opened (what
    // it sent before, the opening discards), in order; the last one sent may
    // not have reached the log of sent packets yet when the instrument stopped.
    const auto runStartsAt = [&](std::size_t first) {
        const std::size_t known = std::min(recovered.size(), sent.size() - first);
        return known + 1 >= recovered.size() && std::equal(recovered.begin(), recovered.begin() + known, sent.begin() + first);
    };
    std::size_t first = 0;
    while (first < sent.size() && !runStartsAt(first))
        ++first;
    ASSERT_LT(first, sent.size()) << "the recovered readings are not a run of the readings sent: " << sent.size()
                                   << " sent, " << recovered.size() << " recovered, the first " << recovered.front().x
                                   << " " << recovered.front().y << ", sent first " << sent.front().x << " " << sent.front().y
                                   << ", last " << sent.back().x << " " << sent.back().y << ", recovered last "
                                   << recovered.back().x << " " << recovered.back().y;
    EXPECT_LT(first, 2600u) << "more was sent before opening than the line's buffer holds";
    const std::size_t handled = first + recovered.size();
    // Sizes are unsigned, and handled can exceed the log by the one packet not yet logged, so the
    // difference is taken only when it is positive. With 5000 sent, 40 before opening and 4100
    // recovered, 860 are lost.
    const std::size_t lost = sent.size() > handled ? sent.size() - handled : 0;
    std::cout << "sent " << sent.size() << " packets, " << first << " before the port opened, " << recovered.size()
              << " recovered, " << lost << " lost at the kill\n";
    // The simulator runs at a rate of 1280, so this is one second of readings.
    EXPECT_LE(lost, 1280u) << "more than a second of readings lost";
}

// Starts the real program once per signal and expects an orderly exit instead of the death that
// these signals cause by default.
TEST(Program, ClosesAsTheUserWouldWhenAskedToStop)
{
    for (int signal : { SIGTERM, SIGINT, SIGHUP }) {
        SCOPED_TRACE(::strsignal(signal));
        TempDir folder;
        QProcess program;
        program.setWorkingDirectory(QString::fromStdString(folder.Path().string()));
        // setProcessEnvironment replaces the whole environment, so the current one is taken as the
        // base. The offscreen platform lets the window open without a display.
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(PROGRAM_PATH), {});
        ASSERT_TRUE(program.waitForStarted(10000));
        const std::string journal = folder.File("ostrel-vibrations.journal");
        // The journal's appearance shows that the program has come far enough to be asked to stop;
        // a signal that met no handler would simply end it.
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(journal); }, std::chrono::seconds(20)))
            << "the program keeps no journal";

        ::kill(static_cast<pid_t>(program.processId()), signal);
        ASSERT_TRUE(program.waitForFinished(10000));
        // QProcess reports a process ended by a signal as a crash, so this tells a handled signal
        // from a fatal one.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        // The window closed as it does for the user: its journal, empty,
        // is gone rather than left for the next start.
        EXPECT_FALSE(std::filesystem::exists(journal));
    }
}

}
