/*
 * Checks saving a log to disk and reading measurement text back. The write tests put a file in
 * place, save over it under some hardship such as a full disk, a size limit, a closed folder or a
 * planted link, and then compare the bytes and count the folder's entries to find leftovers. The
 * read tests cover line breaks, the NUL that ends the text, and the capacity limit. Some cases
 * need a small mounted filesystem or root and take another path without them.
 */
#include "support/RealComponent.h"
#include "core/base/Failure.h"
#include "core/app/Handlers.h"
#include "core/model/LogText.h"
#include "core/files/MeasurementFile.h"
#include "core/measurement/HourlySave.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// Hidden names are counted too, so a forgotten .ostrel-save temporary file shows up; subfolders
// are not entered.
std::size_t EntriesIn(const std::filesystem::path& folder)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

TEST(WriteFile, WritesTheLogByteForByte)
{
    TempDir folder;
    base::TextBlockList log;
    files::WriteLogToFile(log, folder.File("empty.vib"));
    EXPECT_EQ(std::filesystem::file_size(folder.File("empty.vib")), 0u);

    log.Append("123  456    14: 7: 9   1");
    log.Append("121  460    14: 7: 10   2");
    files::WriteLogToFile(log, folder.File("two.vib"));
    const std::string bytes = ReadBytes(folder.File("two.vib"));
    // The lines have 24 and 25 characters and each ends in two bytes of CR LF: 26 + 27 = 53. The
    // last break therefore starts at 51.
    EXPECT_EQ(bytes.size(), 53u);
    EXPECT_EQ(bytes.substr(51), "\r\n");

    // High bytes the user typed go out unchanged.
    log.Replace("a\r\nb\xE6\xF8\xE5");
    files::WriteLogToFile(log, folder.File("two.vib"));
    EXPECT_EQ(ReadBytes(folder.File("two.vib")), "a\r\nb\xE6\xF8\xE5");
    EXPECT_EQ(EntriesIn(folder.Path()), 2u);
}

TEST(WriteFile, MissingFolderCannotBeCreated)
{
    TempDir folder;
    const std::string name = folder.File("missing/maaling.vib");
    // The save does not create missing folders. A path that is itself a folder is refused with the
    // same message.
    EXPECT_EQ(FailureMessage([&] { files::WriteFileReplacing(name, "x"); }), "Cannot create file " + name);
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "missing"));
    EXPECT_EQ(FailureMessage([&] { files::WriteFileReplacing(folder.Path().string(), "x"); }),
        "Cannot create file " + folder.Path().string());
}

TEST(WriteFile, KeepsPermissionsAndFollowsLinks)
{
    TempDir folder;
    const std::string target = folder.File("real.vib");
    WriteBytes(target, "old");
    std::filesystem::permissions(target, std::filesystem::perms(0640));
    std::filesystem::create_symlink(target, folder.File("link.vib"));
    files::WriteFileReplacing(folder.File("link.vib"), "new");
    // The content must go to the file behind the link; renaming a new file over the link's own
    // name would replace the link.
    EXPECT_TRUE(std::filesystem::is_symlink(folder.File("link.vib")));
    EXPECT_EQ(ReadBytes(target), "new");
    EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0640));
}

// The disk running full halfway: the earlier file stays whole and nothing
// partial is left beside it.
TEST(WriteFile, DiskFullKeepsTheEarlierFile)
{
    TempDir folder;
    SmallFilesystem disk(folder.Path() / "disk", 64 * 1024);
    if (!disk.Mounted())
        OSTREL_NEEDS_REAL_COMPONENT(disk.Error());
    const std::string name = (folder.Path() / "disk" / "maaling.vib").string();
    // 20 KiB fits on the 64 KiB disk, while the 100 KiB that follow do not fit even with the
    // earlier file gone.
    const std::string earlier(20 * 1024, 'e');
    files::WriteFileReplacing(name, earlier);

    EXPECT_EQ(FailureMessage([&] { files::WriteFileReplacing(name, std::string(100 * 1024, 'n')); }), "Stream write error");
    EXPECT_EQ(ReadBytes(name), earlier);
    EXPECT_EQ(EntriesIn(folder.Path() / "disk"), 1u);
}

TEST(WriteFile, ReadOnlyFilesystemChangesNothing)
{
    TempDir folder;
    SmallFilesystem disk(folder.Path() / "disk", 64 * 1024);
    if (!disk.Mounted())
        OSTREL_NEEDS_REAL_COMPONENT(disk.Error());
    const std::string name = (folder.Path() / "disk" / "maaling.vib").string();
    files::WriteFileReplacing(name, "earlier");
    // Has to succeed, or the next save would simply work and the test would say nothing about
    // read-only disks.
    ASSERT_TRUE(disk.MakeReadOnly());
    EXPECT_EQ(FailureMessage([&] { files::WriteFileReplacing(name, "later"); }), "Cannot create file " + name);
    EXPECT_EQ(ReadBytes(name), "earlier");
    EXPECT_EQ(EntriesIn(folder.Path() / "disk"), 1u);
}

// The same fault without root: a file size limit makes the write stop short.
TEST(WriteFile, WriteStoppingShortKeepsTheEarlierFile)
{
    TempDir folder;
    const std::string name = folder.File("maaling.vib");
    files::WriteFileReplacing(name, "earlier");

    rlimit previous {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // By default SIGXFSZ ends the process. When it is ignored, a write past the limit returns an
    // error that the save can report.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, because an unprivileged
    // process could not raise it again.
    rlimit small { 4096, previous.rlim_max };
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The message is kept and compared after the limit is lifted, since the limit covers every
    // file this process writes, including test output.
    const std::string message = FailureMessage([&] { files::WriteFileReplacing(name, std::string(10000, 'n')); });
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(message, "Stream write error");
    EXPECT_EQ(ReadBytes(name), "earlier");
    EXPECT_EQ(EntriesIn(folder.Path()), 1u);
}

// A disk with room for one copy of the file but not two, yesterday's file
// present: both ways of saving overwrite it in place, and leave nothing else.
TEST(WriteFile, ADiskWithRoomForOneCopyStillTakesTheSave)
{
    struct Case {
        const char* name;
        const char* file;
        // Gets the filled workbench and the disk's folder, and must leave the log's text in the
        // file named above.
        std::function<void(Workbench&, const std::filesystem::path&)> save;
    };
    const Case cases[] = {
        { "hourly save", "V_14_0.vib",
            [](Workbench& bench, const std::filesystem::path&) {
                // One second past 14:00, which belongs to the file V_14_0.vib.
                bench.clock.now = { 14, 0, 1, 0 };
                measurement::HourlySaveCheck(bench.context, 0, "14", "0");
            } },
        { "Gem data", "maaling.vib",
            [](Workbench& bench, const std::filesystem::path& disk) {
                ScriptedDialogs dialogs;
                // The name is given without an ending; the save is expected to add .vib.
                dialogs.saveName = (disk / "maaling").string();
                EXPECT_TRUE(app::Handlers(bench.context, dialogs).savedatabuttonClick().Ok());
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        // The old 120 KiB and the new text of just over 150 KiB come to more than 256 KiB
        // together, but the new text fits alone. A second copy beside the old file therefore
        // cannot be finished.
        SmallFilesystem disk(folder.Path() / "disk", 256 * 1024);
        OSTREL_REQUIRE_MOUNTED(disk);
        WorkingDirectory inDisk(folder.Path() / "disk");
        const std::string file = (folder.Path() / "disk" / c.file).string();
        WriteBytes(file, std::string(120 * 1024, 'y'));
        Workbench bench;
        std::string today;
        // Stops at the first line that reaches 150 KiB; the seconds run from 0 to 59 and the line
        // numbers start at 1.
        for (int i = 0; today.size() < 150 * 1024; ++i)
            today += "123  456    13: 59: " + std::to_string(i % 60) + "   " + std::to_string(i + 1) + "\r\n";
        bench.log.Replace(today);

        c.save(bench, folder.Path() / "disk");
        EXPECT_EQ(ReadBytes(file), today);
        EXPECT_EQ(EntriesIn(folder.Path() / "disk"), 1u);
    }
}

// Saving keeps the file what it was: its other hard links, its owner, and a
// name near the length limit works.
TEST(WriteFile, KeepsTheTargetsIdentity)
{
    TempDir folder;
    const std::string target = folder.File("maaling.vib");
    const std::string second = folder.File("andet_navn.vib");
    WriteBytes(target, "old");
    std::filesystem::create_hard_link(target, second);
    // Both names must go on sharing one file. If a new file were renamed over the target, the
    // second name would keep "old" and the link count would drop to 1.
    files::WriteFileReplacing(target, "new");
    EXPECT_EQ(ReadBytes(second), "new") << "the hard link was split";
    EXPECT_EQ(std::filesystem::hard_link_count(target), 2u);

    // Giving a file to another user needs root, so this part is left out for ordinary users.
    if (::geteuid() == 0) {
        // Another user's file, written by root, stays that user's.
        const std::string theirs = folder.File("theirs.vib");
        WriteBytes(theirs, "old");
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        files::WriteFileReplacing(theirs, "new");
        struct stat status { };
        ASSERT_EQ(::stat(theirs.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 65534u);
        EXPECT_EQ(status.st_gid, 65534u);
        EXPECT_EQ(ReadBytes(theirs), "new");
    }

    // 246 + 4 = 250 characters, close to the usual limit of 255. A temporary name made by adding
    // more than five characters to this one would be too long.
    const std::string longName = folder.File(std::string(246, 'm') + ".vib");
    files::WriteFileReplacing(longName, "first");
    // The first save creates the file and this one replaces it, so both ways are tried with the
    // long name.
    files::WriteFileReplacing(longName, "second");
    EXPECT_EQ(ReadBytes(longName), "second");
    // The two linked names, the long name and, for root only, theirs.vib: 4 entries as root and 3
    // otherwise.
    EXPECT_EQ(EntriesIn(folder.Path()), 4u - (::geteuid() == 0 ? 0u : 1u));
}

// A user who may write the file but not add files to its folder.
TEST(WriteFile, AFolderClosedToNewFilesStillTakesTheSave)
{
    TempDir folder;
    const std::string target = folder.File("maaling.vib");
    WriteBytes(target, "old");
    // Root is not held back by permission bits, so closing the folder would prove nothing unless
    // the save runs as another user.
    const bool root = ::geteuid() == 0;
    if (root) {
        // The save runs as an unprivileged user in a child process.
        ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group has to change first; after setuid the process no longer has the right to
            // change it.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            // No exception may leave the child, or it would carry on with the test run as a second
            // process. _exit also skips the exit handlers and buffers copied from the parent.
            try {
                files::WriteFileReplacing(target, "new");
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The exit code means something only if the child ended normally and was not killed by a
        // signal.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save failed, 2: the user could not be changed";
    } else {
        // 0555 takes away the owner's right to add files. The mode is set back right after the
        // save, because the folder's contents could not be removed otherwise.
        ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
        EXPECT_EQ(FailureMessage([&] { files::WriteFileReplacing(target, "new"); }), "<no failure>");
        ::chmod(folder.Path().c_str(), 0755);
    }
    EXPECT_EQ(ReadBytes(target), "new");
    EXPECT_EQ(EntriesIn(folder.Path()), 1u);
}

// The temporary file beside the target is made anew, never through a link;
// one a killed save left is removed by the next save, one a running save
// holds stays.
TEST(WriteFile, TemporaryFilesAreMadeSafelyAndCleanedUp)
{
    TempDir folder;
    const std::string victim = folder.File("victim.txt");
    WriteBytes(victim, "victim");
    // The link sits on the very name the save would use for its temporary file. Opening that name
    // without care would write through it into the victim.
    std::filesystem::create_symlink(victim, files::SaveTemporaryName(folder.Path().string()));
    const std::string target = folder.File("maaling.vib");
    WriteBytes(target, "old");
    files::WriteFileReplacing(target, "new");
    EXPECT_EQ(ReadBytes(target), "new");
    EXPECT_EQ(ReadBytes(victim), "victim");
    // Clears the link if it is still there, so that it plays no part in the next save; removing a
    // name that does not exist is no error.
    std::filesystem::remove(files::SaveTemporaryName(folder.Path().string()));

    const std::string abandoned = folder.File(".ostrel-save-4000001.tmp");
    const std::string running = folder.File(".ostrel-save-4000002.tmp");
    WriteBytes(abandoned, "half");
    WriteBytes(running, "half");
    // A flock lock belongs to this opening of the file, so it conflicts with another opening even
    // within the same process. That lets the test stand in for a running save; closing the
    // descriptor releases the lock.
    const int held = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    files::WriteFileReplacing(target, "newer");
    // Both files look alike by name and content, so the lock alone decides which one is removed.
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_TRUE(std::filesystem::exists(running));
    ::close(held);
    EXPECT_EQ(ReadBytes(target), "newer");
}

// The log goes to its file piece by piece, exactly as it stands.
TEST(WriteFile, WritesALogHeldInPiecesByteForByte)
{
    TempDir folder;
    model::LogText log(64);
    for (int i = 0; i < 200; ++i)
        log.Append("12" + std::to_string(i) + "  456    14: 7: 9   " + std::to_string(i + 1));
    log.Insert(3, "typed by hand");
    // Guards the test itself: with the log in one piece, the comparison below would not show that
    // pieces are joined without gaps or repeats.
    ASSERT_GT(log.ChunkCount(), 10u);
    files::WriteLogToFile(log, folder.File("pieces.vib"));
    EXPECT_EQ(ReadBytes(folder.File("pieces.vib")), log.Text());
}

TEST(ReadMeasurementText, MakesEveryBreakCrLfAndStopsAtNul)
{
    TempDir folder;
    // LF followed by CR counts as two breaks, and so does CR before CR LF. A CR just before a NUL
    // still becomes a full CR LF. Cases with a NUL give their length, because a plain literal
    // would be cut off there.
    const std::pair<std::string, std::string> cases[] = {
        { "a\r\nb\r\n", "a\r\nb\r\n" },
        { "a\nb\n", "a\r\nb\r\n" },
        { "a\rb\r", "a\r\nb\r\n" },
        { "a\n\rb", "a\r\n\r\nb" },
        { "a\r\r\nb", "a\r\n\r\nb" },
        { std::string("a\r\nb\0c\r\n", 8), "a\r\nb" },
        { std::string("a\r\0b", 4), "a\r\n" },
        { std::string("\0abc", 4), "" },
        { "", "" },
        { "no break", "no break" },
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(bytes);
        WriteBytes(folder.File("f.vib"), bytes);
        EXPECT_EQ(files::ReadMeasurementText(folder.File("f.vib")), text);
    }
}

TEST(ReadMeasurementText, BreakSplitAcrossReadsCountsOnce)
{
    TempDir folder;
    // A CR LF that straddles the boundary between two reads of the file.
    std::string bytes((1 << 20) - 1, 'a');
    // The a's fill offsets 0 to 1048574, so CR is the last byte of the first MiB and LF the first
    // byte of the next.
    bytes += "\r\nb";
    WriteBytes(folder.File("f.vib"), bytes);
    const std::string text = files::ReadMeasurementText(folder.File("f.vib"));
    // Taking the halves for two breaks would turn each into CR LF and make the text two bytes
    // longer.
    EXPECT_EQ(text.size(), bytes.size());
    EXPECT_EQ(text.substr(text.size() - 3), "\r\nb");
}

TEST(ReadMeasurementText, Failures)
{
    TempDir folder;
    const std::string missing = folder.File("missing.vib");
    EXPECT_EQ(FailureMessage([&] { files::ReadMeasurementText(missing); }), "Cannot open file " + missing);
    // A folder is refused with the same message as a missing file.
    EXPECT_EQ(FailureMessage([&] { files::ReadMeasurementText(folder.Path().string()); }),
        "Cannot open file " + folder.Path().string());

    WriteBytes(folder.File("big.vib"), std::string(600, 'a') + "\n" + std::string(500, 'b'));
    // 600 + 1 + 500 bytes are already more than 1000 before the break is widened.
    EXPECT_EQ(FailureMessage([&] { files::ReadMeasurementText(folder.File("big.vib"), 1000); }), "Text exceeds memo capacity");
    // Line breaks made CR LF count toward the capacity.
    WriteBytes(folder.File("breaks.vib"), std::string(600, '\n'));
    // The 600 bytes would fit, but as CR LF they become 1200.
    EXPECT_EQ(FailureMessage([&] { files::ReadMeasurementText(folder.File("breaks.vib"), 1000); }), "Text exceeds memo capacity");
    // Text after a NUL does not.
    WriteBytes(folder.File("nul.vib"), std::string("ok\0", 3) + std::string(5000, 'z'));
    // Only the two characters before the NUL count, so the 5000 after it do not exceed the
    // capacity of 1000.
    EXPECT_EQ(files::ReadMeasurementText(folder.File("nul.vib"), 1000), "ok");
}

}
