// The runtime folder in which the simulated instrument links port names and
// the program looks them up: chosen as Qt chooses its runtime location, and
// found by both in a session without XDG_RUNTIME_DIR.
#include "core/acquisition/RuntimeFolder.h"

#include "support/TempDir.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ostrel::acquisition;
using ostrel::testing::TempDir;
namespace fs = std::filesystem;

// Sets or clears environment variables for one test and puts them back.
class SavedEnvironment {
public:
    // Keeps the name pointers, so the names must outlive the object, as string literals do. Values
    // are copied, because a later setenv may invalidate what getenv returned. A variable that was
    // unset is stored as nullopt, apart from one set to an empty string.
    SavedEnvironment(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    // Runs on every way out of the test, including the early return of a failed ASSERT, so later
    // tests in the process see the old environment.
    ~SavedEnvironment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    // A copy would restore the same variables a second time, at some later moment.
    SavedEnvironment(const SavedEnvironment&) = delete;
    SavedEnvironment& operator=(const SavedEnvironment&) = delete;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// No value removes the variable and an empty string sets it to empty; the table below tests these
// as two separate cases.
void SetOrClear(const char* name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// Gives nothing for an empty path or one that stat cannot read, so two missing folders compare as
// equal. The mask drops the file type and keeps the permission bits together with setuid, setgid
// and sticky.
std::optional<unsigned> ModeOf(const std::string& path)
{
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0)
        return {};
    return status.st_mode & 07777;
}

// Goes by the effective user, and copies the name out of the static storage that getpwuid returns.
// A user without a passwd entry gives an empty name.
std::string CurrentUserName()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? entry->pw_name : "";
}

struct FolderCase {
    const char* name;
    // Lays out the folders under root and gives XDG_RUNTIME_DIR (none:
    // unset); TMPDIR is always <root>/tmp.
    std::function<std::optional<std::string>(const fs::path& root)> layOut;
    // Set for layouts that give a folder to another user, which takes root.
    bool needsRoot { false };
};

// The mode is set in a step of its own because the umask limits what create_directories grants,
// and because the folder may already exist. Parents made on the way keep their default mode.
void MakeFolder(const fs::path& path, unsigned mode)
{
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
}

// Each case is laid out under two separate roots. Qt picks its folder in the first and
// RuntimeFolder in the second, then the paths relative to their roots and the resulting modes are
// compared. Qt's answer is the expected value, so the table states none itself.
TEST(RuntimeFolder, ChosenAsQtChoosesItsRuntimeLocation)
{
    SavedEnvironment saved { "XDG_RUNTIME_DIR", "TMPDIR" };
    const std::string fallbackName = "runtime-" + CurrentUserName();
    const FolderCase cases[] = {
        { "private XDG folder", [](const fs::path& root) {
             MakeFolder(root / "xdg", 0700);
             return std::optional<std::string>((root / "xdg").string());
         } },
        { "XDG folder with a trailing slash", [](const fs::path& root) {
             MakeFolder(root / "xdg", 0700);
             return std::optional<std::string>((root / "xdg").string() + "/");
         } },
        { "XDG folder others may enter", [](const fs::path& root) {
             MakeFolder(root / "xdg", 0755);
             return std::optional<std::string>((root / "xdg").string());
         } },
        { "XDG folder missing, its parent there", [](const fs::path& root) {
             return std::optional<std::string>((root / "xdg").string());
         } },
        { "XDG folder and its parent missing", [](const fs::path& root) {
             return std::optional<std::string>((root / "gone" / "xdg").string());
         } },
        { "XDG names a file", [](const fs::path& root) {
             // Needs root to exist already; the tmp folder made before this call sees to that.
             ostrel::testing::WriteBytes((root / "xdg").string(), "not a folder");
             return std::optional<std::string>((root / "xdg").string());
         } },
        { "XDG set but empty", [](const fs::path&) { return std::optional<std::string>(""); } },
        { "XDG unset", [](const fs::path&) { return std::optional<std::string>(); } },
        { "XDG unset, fallback already there", [fallbackName](const fs::path& root) {
             MakeFolder(root / "tmp" / fallbackName, 0700);
             return std::optional<std::string>();
         } },
        { "XDG unset, fallback open to others", [fallbackName](const fs::path& root) {
             MakeFolder(root / "tmp" / fallbackName, 0755);
             return std::optional<std::string>();
         } },
        { "XDG folder of another user", [](const fs::path& root) {
             MakeFolder(root / "xdg", 0700);
             ::chown((root / "xdg").c_str(), 65534, 65534);
             return std::optional<std::string>((root / "xdg").string());
         }, true },
    };

    // Made before TMPDIR changes: each case lays out its folders below.
    const TempDir base;
    // Gives each case a folder of its own, so nothing left by one layout can be found by the next.
    int caseNumber = 0;
    for (const auto& folderCase : cases) {
        SCOPED_TRACE(folderCase.name);
        // Skips only this case, so an ordinary user still runs the others.
        if (folderCase.needsRoot && ::geteuid() != 0)
            continue;
        const fs::path caseFolder = base.Path() / std::to_string(++caseNumber);
        // The same layout twice: once for Qt, once for our rule.
        auto layOut = [&](const fs::path& root) {
            // Comes before folderCase.layOut, since it also creates root itself, in which a case
            // may write straight away.
            MakeFolder(root / "tmp", 0755);
            SetOrClear("XDG_RUNTIME_DIR", folderCase.layOut(root));
            ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
        };
        // Makes the two results comparable: <case>/qt/xdg and <case>/ours/xdg both become "xdg".
        // An empty path stays empty, so finding no folder is not mistaken for finding root.
        auto relative = [](const fs::path& root, const std::string& path) {
            return path.empty() ? path : fs::path(path).lexically_relative(root).string();
        };

        const fs::path qtRoot = caseFolder / "qt";
        layOut(qtRoot);
        // Must run before the second layOut, which points both variables at the other root.
        const std::string qtFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
        // Read after Qt's call, so any folder Qt created or mode it changed is included.
        const auto qtMode = ModeOf(qtFolder);

        const fs::path ourRoot = caseFolder / "ours";
        layOut(ourRoot);
        const std::string ourFolder = RuntimeFolder(CreateFolder::Yes);
        EXPECT_EQ(relative(ourRoot, ourFolder), relative(qtRoot, qtFolder));
        EXPECT_EQ(ModeOf(ourFolder), qtMode);
        // What the simulator made, the program finds without making anything.
        EXPECT_EQ(RuntimeFolder(CreateFolder::No), ourFolder);
    }
}

// XDG_RUNTIME_DIR names a folder that does not exist and TMPDIR an empty one. A lookup with
// CreateFolder::No must answer with an empty path and leave both as they were.
TEST(RuntimeFolder, LookingCreatesNothing)
{
    SavedEnvironment saved { "XDG_RUNTIME_DIR", "TMPDIR" };
    TempDir root;
    ::setenv("XDG_RUNTIME_DIR", (root.Path() / "xdg").c_str(), 1);
    ::setenv("TMPDIR", root.Path().c_str(), 1);
    EXPECT_EQ(RuntimeFolder(CreateFolder::No), "");
    EXPECT_TRUE(fs::is_empty(root.Path()));
}

// A user who is not root, in a session without XDG_RUNTIME_DIR (ssh, su):
// the simulator links COM7 where the program then opens it. Run as root,
// both run as the user nobody.
TEST(RuntimeFolder, SimulatorAndProgramMeetWithoutXdgRuntimeDir)
{
    // Opened to everyone with the sticky bit, as /tmp is, so that child processes running as
    // another user can create their runtime folder in it.
    TempDir temp;
    ::chmod(temp.Path().c_str(), 01777);

    // Stays empty for an ordinary user, which makes start run the program directly.
    QStringList prefix;
    std::string userName = CurrentUserName();
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr) << "running as root, the test needs the user nobody to act as a user";
        // The fallback folder carries the name of the user the children run as, so the expected
        // link below needs this name and not root's.
        userName = nobody->pw_name;
        // setpriv changes user and group before it runs the program; --clear-groups also drops
        // root's supplementary groups, which would otherwise still grant access.
        prefix = { QStringLiteral("--reuid=%1").arg(nobody->pw_uid), QStringLiteral("--regid=%1").arg(nobody->pw_gid),
            QStringLiteral("--clear-groups") };
    }
    // The programs run from a copy, since the user may not enter the build
    // folder.
    const fs::path bin = temp.Path() / "bin";
    fs::create_directory(bin);
    ::chmod(bin.c_str(), 0755);
    for (const char* program : { VIBSIM_PATH, PORT_PROBE_PATH })
        fs::copy_file(program, bin / fs::path(program).filename());
    const std::string vibsim = (bin / fs::path(VIBSIM_PATH).filename()).string();
    const std::string probe = (bin / fs::path(PORT_PROBE_PATH).filename()).string();

    // Changes only the environment given to the children; the test's own stays untouched and needs
    // no restoring.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString(temp.Path().string()));
    auto start = [&](QProcess& process, const std::string& program, const QStringList& arguments) {
        process.setProcessEnvironment(environment);
        // The children may not be allowed into the folder the test was started from.
        process.setWorkingDirectory(QString::fromStdString(temp.Path().string()));
        const QString path = QString::fromStdString(program);
        if (prefix.isEmpty())
            process.start(path, arguments);
        else
            process.start(QStringLiteral("setpriv"), prefix + QStringList { path } + arguments);
    };

    QProcess simulator;
    start(simulator, vibsim, { QStringLiteral("--port-name"), QStringLiteral("COM7"), QStringLiteral("--rate"),
                                      QStringLiteral("50") });
    // Waiting for the ready line puts the two programs in order: the probe starts only after the
    // simulator has announced itself.
    ASSERT_TRUE(simulator.waitForReadyRead(10000)) << simulator.readAllStandardError().toStdString();
    const QByteArray ready = simulator.readLine();
    ASSERT_TRUE(ready.startsWith("ready ")) << ready.toStdString() << simulator.readAllStandardError().toStdString();

    // For a user named ann this is <temp>/runtime-ann/ostrel/COM7.
    const fs::path link = temp.Path() / ("runtime-" + userName) / "ostrel" / "COM7";
    EXPECT_TRUE(fs::is_symlink(link)) << link;

    QProcess program;
    start(program, probe, { QStringLiteral("COM7") });
    ASSERT_TRUE(program.waitForFinished(20000));
    const std::string output = program.readAllStandardOutput().toStdString();
    EXPECT_EQ(program.exitCode(), 0) << output << program.readAllStandardError().toStdString();
    // The full path shows that the probe, given only COM7, arrived at the very link the simulator
    // made.
    EXPECT_NE(output.find("opened " + link.string() + "\n"), std::string::npos) << output;
    // The newline in front makes sure "packet " starts a line of its own, after some earlier
    // output.
    EXPECT_NE(output.find("\npacket "), std::string::npos) << output;

    // Sends SIGTERM, on which the simulator is expected to end by itself with code 0 and take its
    // link away.
    simulator.terminate();
    ASSERT_TRUE(simulator.waitForFinished(10000));
    EXPECT_EQ(simulator.exitCode(), 0) << simulator.readAllStandardError().toStdString();
    // symlink_status looks at the link itself. Following it would report a link left behind as
    // missing once the terminal it points to is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

}
