// ostrel-vibtool as a user runs it: exit codes, messages, pictures, and
// watch following a journal written at the instrument's line rate.
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the built program at VIBTOOL_PATH as a separate process and checks what it leaves: its exit
// code, its two output streams and the files it writes. Each test fills a fresh folder with lines
// in the recorder's layout and makes it the program's working folder, so the names in arguments
// and messages stay short. Runs that end by themselves are waited for before their streams are
// read; the watch test instead writes a journal while the program runs, then signals it and waits.
// Files whose date matters get their modification time before the run.
extern char** environ;

using ostrel::testing::TempDir;

namespace {

// Binary mode keeps CR LF as written. A file that cannot be opened gives an empty string, so its
// absence shows in the caller's comparison.
std::string Slurp(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives the line without its break, which the caller adds: LogLine(1, 2, 14, 0, 0, 1) is "1  2
// 14: 0: 0   1", with no padding zeros.
std::string LogLine(int x, int y, int h, int m, int s, long number)
{
    return std::to_string(x) + "  " + std::to_string(y) + "    " + std::to_string(h) + ": " + std::to_string(m) + ": " + std::to_string(s)
        + "   " + std::to_string(number);
}

// The program started with its output and errors in files.
class Vibtool {
public:
    // The variables named in unset are kept from the program; the rest of the test's environment
    // is passed on.
    Vibtool(TempDir const& dir, std::vector<std::string> arguments, std::vector<std::string> const& unset = {})
        : m_out(dir.File("stdout-" + std::to_string(++s_runs)))
        , m_err(dir.File("stderr-" + std::to_string(s_runs)))
    {
        // The insert can move the strings, so it comes before the pointers to them are gathered.
        arguments.insert(arguments.begin(), VIBTOOL_PATH);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string const e(*entry);
            bool removed = false;
            // The "=" in the comparison spares variables whose names merely begin alike:
            // DBUS_SESSION_BUS_ADDRESS removes that one and not a longer name starting with it.
            for (auto const& name : unset)
                removed = removed || e.starts_with(name + "=");
            if (!removed)
                environment.push_back(e);
        }
        // Pointers are taken once environment is full; a later push_back there could move the
        // strings and leave the pointers dangling.
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // The actions run in the child in the order added: both streams are opened first, so their
        // paths are resolved from the test's own working folder, and then the folder changes.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir.Path().c_str());
        // posix_spawn returns its error number instead of setting errno. A fatal assertion cannot
        // stand in a constructor, so a failed start is recorded and the test runs on.
        EXPECT_EQ(posix_spawn(&m_pid, VIBTOOL_PATH, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // Blocks until the program ends, without a time limit, and reaps it, so it is called once for
    // a run. A program ended by a signal fails the second expectation, as WEXITSTATUS holds for a
    // normal exit alone.
    int Wait()
    {
        int status = 0;
        EXPECT_EQ(::waitpid(m_pid, &status, 0), m_pid);
        EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
        return WEXITSTATUS(status);
    }
    // Has to come before Wait: once the process is reaped, its id may be given to another.
    void Signal(int signal) { ::kill(m_pid, signal); }
    std::string Out() const { return Slurp(m_out); }
    std::string Err() const { return Slurp(m_err); }

private:
    // Shared by the runs of the test process, so that several runs in one folder keep separate
    // stream files.
    static inline int s_runs = 0;
    // Must stay declared before m_err: members are initialized in this order, and m_err takes the
    // number that m_out has just counted up, giving stdout-1 with stderr-1.
    std::string m_out;
    std::string m_err;
    pid_t m_pid { -1 };
};

// A null out or err means that the stream is not wanted.
int RunTool(TempDir const& dir, std::vector<std::string> arguments, std::string* out = nullptr, std::string* err = nullptr)
{
    Vibtool tool(dir, std::move(arguments));
    int const code = tool.Wait();
    if (out)
        *out = tool.Out();
    if (err)
        *err = tool.Err();
    return code;
}

}

// Code 1 here means that the data has faults, 2 that a file or the command line cannot be used.
// lf.vib shows how the subcommands differ: its LF break earns a 1 from check, while export takes
// the reading and gives 0.
TEST(VibtoolProgram, ExitCodesTellScriptsWhetherAllWasWell)
{
    TempDir dir;
    std::ofstream(dir.File("good.vib"), std::ios::binary) << LogLine(1, 2, 14, 0, 0, 1) << "\r\n" << LogLine(1, 2, 14, 0, 1, 2) << "\r\n";
    std::ofstream(dir.File("lf.vib"), std::ios::binary) << LogLine(1, 2, 14, 0, 0, 1) << "\n";

    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string out;
        std::string err;
    };
    std::vector<Case> const cases {
        { { "check", "good.vib" }, 0, "1 file checked, all well\n", "" },
        { { "check", "good.vib", "lf.vib" }, 1, "lf.vib:1: line ends with LF alone, not CR LF\n", "" },
        { { "check", "missing.vib" }, 2, "", "ostrel-vibtool: missing.vib: No such file or directory\n" },
        { { "export", "--date", "2026-12-12", "--separator", ";", "lf.vib" }, 0, "date;time;number;X;Y\r\n2026-12-12;14:00:00;1;1;2\r\n", "" },
        { { "export", "--bogus" }, 2, "", "ostrel-vibtool: unknown option '--bogus'" },
        { { "trend", "-o", "picture.gif", "good.vib" }, 2, "", "picture.gif: the picture's name must end in .png, .svg or .pdf" },
    };
    for (auto const& c : cases) {
        std::string out;
        std::string err;
        // arguments[1] is printed too, so a case needs at least two arguments.
        EXPECT_EQ(RunTool(dir, c.arguments, &out, &err), c.code) << c.arguments[0] << " " << c.arguments[1];
        EXPECT_EQ(out, c.out) << c.arguments[0];
        // Nothing on the error stream when all is well; else the message.
        if (c.err.empty())
            EXPECT_EQ(err, "") << c.arguments[0];
        else
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }

    // An option the subcommand does not take is refused with its usage
    // line; each subcommand tells its own usage.
    struct Strict {
        std::vector<std::string> arguments;
        int code;
        std::string out;
        std::string err;
    };
    std::vector<Strict> const strict {
        { { "export", "--alarm", "5", "good.vib" }, 2, "",
            "ostrel-vibtool: export does not take the option '--alarm'\n\nUsage: ostrel-vibtool export [OPTIONS] FILE|FOLDER...\n" },
        { { "summary", "--size", "800x300", "good.vib" }, 2, "",
            "ostrel-vibtool: summary does not take the option '--size'\n\nUsage: ostrel-vibtool summary [OPTIONS] FILE|FOLDER...\n" },
        { { "trend", "-o", "t.png", "--per", "day", "good.vib" }, 2, "",
            "ostrel-vibtool: trend does not take the option '--per'\n\nUsage: ostrel-vibtool trend -o PICTURE [OPTIONS] FILE|FOLDER...\n" },
        { { "check", "--separator", ";", "good.vib" }, 2, "",
            "ostrel-vibtool: check does not take the option '--separator'\n\nUsage: ostrel-vibtool check [OPTIONS] FILE|FOLDER...\n" },
        { { "watch", "--limit", "5" }, 2, "", "ostrel-vibtool: watch does not take the option '--limit'\n\nUsage: ostrel-vibtool watch [OPTIONS] [JOURNAL]\n" },
        { { "export", "--help" }, 0, "Usage: ostrel-vibtool export [OPTIONS] FILE|FOLDER...\n", "" },
        { { "summary", "-h" }, 0, "Usage: ostrel-vibtool summary [OPTIONS] FILE|FOLDER...\n", "" },
        { { "trend", "--help" }, 0, "Usage: ostrel-vibtool trend -o PICTURE [OPTIONS] FILE|FOLDER...\n", "" },
        { { "check", "--help" }, 0, "Usage: ostrel-vibtool check [OPTIONS] FILE|FOLDER...\n", "" },
        { { "watch", "--help" }, 0, "Usage: ostrel-vibtool watch [OPTIONS] [JOURNAL]\n", "" },
    };
    for (auto const& c : strict) {
        std::string out;
        std::string err;
        EXPECT_EQ(RunTool(dir, c.arguments, &out, &err), c.code) << c.arguments[0] << " " << c.arguments[1];
        // The output and the error stream start as told; nothing where nothing is told.
        EXPECT_TRUE(out.starts_with(c.out) && (c.out.empty() ? out.empty() : true)) << out;
        EXPECT_TRUE(err.starts_with(c.err) && (c.err.empty() ? err.empty() : true)) << err;
    }

    // Lines that are not readings are named with file and line; the rest is exported.
    std::ofstream(dir.File("cut.vib"), std::ios::binary) << LogLine(1, 2, 14, 0, 0, 1) << "\r\n1  2    14: 0:";
    std::string out;
    std::string err;
    // One unreadable line makes the code 1, though the good reading before it is still written.
    EXPECT_EQ(RunTool(dir, { "export", "--date", "2026-12-12", "cut.vib" }, &out, &err), 1);
    EXPECT_EQ(out, "date,time,number,X,Y\r\n2026-12-12,14:00:00,1,1,2\r\n");
    EXPECT_EQ(err, "cut.vib:2: not a reading: '1  2    14: 0:'\n");
}

// export reads each file once, dated from its first and last readings; a
// file that holds more midnights than those show is found once read, and
// what was written is taken back and written again, rightly dated, into a
// file as into a pipe.
TEST(VibtoolProgram, ExportDatesAFileHoldingDaysItsEndsDoNotShow)
{
    TempDir dir;
    std::string days;
    int number = 0;
    // The steps from 20 to 5 and from 15 to 1 o'clock are two midnights, but the ends, 10:00 and
    // 11:00, look like one day.
    for (int hour : { 10, 20, 5, 15, 1, 11 })
        days += LogLine(1, 2, hour, 0, 0, ++number) + "\r\n";
    std::ofstream(dir.File("days.vib"), std::ios::binary) << days;
    std::ofstream(dir.File("V_13_0.vib"), std::ios::binary) << LogLine(5, 6, 12, 59, 59, 1) << "\r\n";
    for (auto const* name : { "days.vib", "V_13_0.vib" }) {
        std::tm local {};
        // The fields are read in the test's time zone, which the program inherits. Months count
        // from 0, and tm_isdst of -1 leaves summer time to the library.
        local.tm_year = 2026 - 1900;
        local.tm_mon = 11;
        local.tm_mday = 12;
        local.tm_hour = 13;
        local.tm_isdst = -1;
        std::time_t const time = std::mktime(&local);
        struct timespec const times[2] = { { time, 0 }, { time, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.File(name).c_str(), times, 0), 0);
    }
    // days.vib was written at 13:00 on the 12th, so its last reading, 11:00, is of the 12th, and
    // two midnights back its first is of the 10th.
    std::string const expected = "date,time,number,X,Y\r\n"
                                 "2026-12-10,10:00:00,1,1,2\r\n"
                                 "2026-12-10,20:00:00,2,1,2\r\n"
                                 "2026-12-11,05:00:00,3,1,2\r\n"
                                 "2026-12-11,15:00:00,4,1,2\r\n"
                                 "2026-12-12,01:00:00,5,1,2\r\n"
                                 "2026-12-12,11:00:00,6,1,2\r\n"
                                 "2026-12-12,12:59:59,1,5,6\r\n";
    std::string out;
    EXPECT_EQ(RunTool(dir, { "export", "--separator", ",", "." }, &out), 0);
    EXPECT_EQ(out, expected);
    // The folder now also holds the stream files of the run before; the 0 expected here shows that
    // they are not taken as input.
    EXPECT_EQ(RunTool(dir, { "export", "--separator", ",", "-o", "out.csv", "." }), 0);
    EXPECT_EQ(Slurp(dir.File("out.csv")), expected);
    // Behind cat the output is a pipe, which cannot be rewound. The shell gives back cat's exit
    // code, so the comparison below is what checks the export.
    std::string const piped = "cd '" + dir.Path().string() + "' && '" VIBTOOL_PATH "' export --separator , . | cat > piped.csv";
    EXPECT_EQ(std::system(piped.c_str()), 0);
    EXPECT_EQ(Slurp(dir.File("piped.csv")), expected);
}

// check and trend read each file once, dating it from its ends; a file
// holding days its ends do not show still comes first, as its readings do,
// and the picture starts with its first reading.
TEST(VibtoolProgram, CheckAndTrendOrderAndDateFilesByAllTheyHold)
{
    TempDir dir;
    std::string days;
    int number = 0;
    for (int hour : { 10, 20, 5, 15, 1, 11 })
        days += LogLine(1, 2, hour, 0, 0, ++number) + "\r\n";
    std::ofstream(dir.File("days.vib"), std::ios::binary) << days << "heading\r\n";
    std::ofstream(dir.File("V_9_0.vib"), std::ios::binary) << LogLine(5, 6, 8, 0, 0, 1) << "\r\nheading\r\n";
    // Dated by its ends alone, days.vib would begin at 10:00 on the 12th, after V_9_0.vib at 8:00
    // on the 11th; by its real first reading, on the 10th, it comes first.
    for (auto const& [name, day, hour] : { std::tuple { "days.vib", 12, 13 }, std::tuple { "V_9_0.vib", 11, 9 } }) {
        std::tm local {};
        local.tm_year = 2026 - 1900;
        local.tm_mon = 11;
        local.tm_mday = day;
        local.tm_hour = hour;
        local.tm_isdst = -1;
        std::time_t const time = std::mktime(&local);
        struct timespec const times[2] = { { time, 0 }, { time, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.File(name).c_str(), times, 0), 0);
    }
    std::string out;
    EXPECT_EQ(RunTool(dir, { "check", "." }, &out), 1);
    EXPECT_EQ(out, "./days.vib:7: not a reading: 'heading'\n./V_9_0.vib:2: not a reading: 'heading'\n");
    // The heading lines make the code 1, yet the picture is written. SVG is text, so its label can
    // be searched for.
    EXPECT_EQ(RunTool(dir, { "trend", "-o", "trend.svg", "." }), 1);
    EXPECT_NE(Slurp(dir.File("trend.svg")).find("2026-12-10 10:00:00 to 2026-12-12 11:00:00, 7 readings in 2 files"), std::string::npos);
}

TEST(VibtoolProgram, DrawsTrendPicturesOfTheSizeAsked)
{
    TempDir dir;
    {
        // The inner block closes the file, so its lines are on disk before the program starts.
        std::ofstream file(dir.File("V_14_0.vib"), std::ios::binary);
        for (int i = 0; i < 3600; ++i)
            file << LogLine(100, i == 1800 ? 900 : 200, 13, i / 60, i % 60, i + 1) << "\r\n";
    }
    EXPECT_EQ(RunTool(dir, { "trend", "--size", "900x400", "--limit", "600", "-o", "trend.png", "." }), 0);
    std::string const png = Slurp(dir.File("trend.png"));
    // A PNG has 8 signature bytes, then the header chunk's length and type of 4 bytes each, so the
    // width lies at 16 and the height at 20, ending at byte 24.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // The bytes go through unsigned char because a plain char may be negative: 900 is stored as 0,
    // 0, 3, 132, and 3 * 256 + 132 gives it back.
    auto const be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16)
            | (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 900);
    EXPECT_EQ(be32(20), 400);

    EXPECT_EQ(RunTool(dir, { "trend", "-o", "trend.svg", "V_14_0.vib" }), 0);
    EXPECT_NE(Slurp(dir.File("trend.svg")).find("3600 readings in 1 file"), std::string::npos);
    EXPECT_EQ(RunTool(dir, { "trend", "-o", "trend.pdf", "V_14_0.vib" }), 0);
    EXPECT_EQ(Slurp(dir.File("trend.pdf")).substr(0, 5), "%PDF-");
}

TEST(VibtoolProgram, WatchRaisesAlarmsFromAJournalWrittenAtTheLineRate)
{
    TempDir dir;
    std::string const journal = dir.File("ostrel-vibrations.journal");
    std::string const hookLog = dir.File("hook.log");
    // No session bus: the notification must not stop the watch.
    Vibtool watch(dir,
        { "watch", "--warning", "600", "--alarm", "800", "--for", "1", "--hold-off", "60", "--events", "events.log", "--poll-ms", "20",
            "--exec", "echo \"$OSTREL_EVENT $OSTREL_LEVEL_NAME $OSTREL_PEAK\" >> " + hookLog },
        { "DBUS_SESSION_BUS_ADDRESS" });

    // 1280 lines a second for 4 seconds, in blocks every 10 ms as the
    // recorder writes its journal; Y at 850 from 1 s to 3 s, once 990.
    int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    auto const start = std::chrono::steady_clock::now();
    long written = 0;
    long const total = 4 * 1280;
    while (written < total) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto const elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Lines due by now, from the elapsed time rather than a count of sleeps: 10 ms give 12
        // lines, and a late wake-up is made good in the next block.
        long const due = std::min(total, static_cast<long>(elapsed * 1280));
        std::string block;
        std::time_t const now = std::time(nullptr);
        std::tm local {};
        ::localtime_r(&now, &local);
        for (; written < due; ++written) {
            int y = written >= 1280 && written < 3 * 1280 ? 850 : 100;
            if (written == 2000)
                y = 990;
            block += LogLine(50, y, local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), written + 1) + "\r\n";
        }
        ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    }
    ::close(fd);
    // Gives the watch, which polls every 20 ms, time to read the last block and run its hooks.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Wait expects a normal exit, so the watch has to catch SIGTERM and end by itself.
    watch.Signal(SIGTERM);
    ASSERT_EQ(watch.Wait(), 0) << watch.Err();

    // One warning and one alarm, each with its peak, told once.
    std::string const events = Slurp(dir.File("events.log"));
    std::vector<std::string> lines;
    std::stringstream stream(events);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << events;
    // The moments vary from run to run, so the end of the line is compared. Two moments of 19
    // characters, each with its semicolon, take 40 characters, so the seconds begin at 40; stoi
    // stops at the next semicolon.
    for (auto const& [line, tail] : { std::pair { lines[0], std::string(";warning;600;990;told") }, std::pair { lines[1], std::string(";alarm;800;990;told") } }) {
        ASSERT_GE(line.size(), tail.size());
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
        // The readings stayed above for about two seconds.
        int const seconds = std::stoi(line.substr(40));
        EXPECT_GE(seconds, 1) << line;
        EXPECT_LE(seconds, 3) << line;
    }
    std::string const hooks = Slurp(hookLog);
    // The start lines are matched without a peak, because 990 may come before or after the start
    // is told, depending on where the clock's second falls.
    for (std::string const expected : { "start warning ", "start alarm ", "end alarm 990", "end warning 990" })
        EXPECT_NE(hooks.find(expected), std::string::npos) << hooks;
}
