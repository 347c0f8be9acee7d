/*
 * Checks writing and reading measurement files against real files in a temporary folder. The write
 * tests look at the exact bytes, then make a replacement fail in several ways and check the
 * message, the earlier content and the number of entries left in the folder. The read tests check
 * how line breaks are made CR LF, where a NUL ends the text, and how the capacity limit is
 * counted. Failures are compared by message text, so a changed wording breaks these tests.
 */
#include "support/RealComponent.h"
#include "app/Failure.h"
#include "files/MeasurementFile.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// Counts only the direct entries, not those in subfolders. A temporary file left behind by a write
// would show up as one entry more than expected.
std::size_t EntriesIn(const std::filesystem::path& folder)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

TEST(WriteFile, WritesTheLogByteForByte)
{
    TempDir folder;
    app::TextBlockList log;
    files::WriteLogToFile(log, folder.File("empty.vib"));
    EXPECT_EQ(std::filesystem::file_size(folder.File("empty.vib")), 0u);

    log.Append("123  456    14: 7: 9   1");
    log.Append("121  460    14: 7: 10   2");
    files::WriteLogToFile(log, folder.File("two.vib"));
    const std::string bytes = ReadBytes(folder.File("two.vib"));
    // The first line has 24 characters and the second 25, each followed by CR LF: 26 + 27 = 53.
    // The last break therefore starts at offset 51.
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
    EXPECT_EQ(FailureMessage([&] { files::WriteFileReplacing(name, "x"); }), "Cannot create file " + name);
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "missing"));
    // Here the name is that of an existing folder, which must fail with the same message as a
    // missing one.
    EXPECT_EQ(FailureMessage([&] { files::WriteFileReplacing(folder.Path().string(), "x"); }),
        "Cannot create file " + folder.Path().string());
}

TEST(WriteFile, KeepsPermissionsAndFollowsLinks)
{
    TempDir folder;
    const std::string target = folder.File("real.vib");
    WriteBytes(target, "old");
    // A mode set explicitly, so that a replacement file created with default permissions would be
    // noticed. The write goes through the link, so the link must survive while its target gets the
    // new content.
    std::filesystem::permissions(target, std::filesystem::perms(0640));
    std::filesystem::create_symlink(target, folder.File("link.vib"));
    files::WriteFileReplacing(folder.File("link.vib"), "new");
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
    // The earlier file takes 20 KiB of the 64 KiB disk. The 100 KiB that follow could not fit even
    // if those 20 were freed, so the write has to fail after it has begun.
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
    // The earlier file must be written before this step. Afterwards the failure comes when a file
    // is to be created, hence the create message and not the write error of a full disk.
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
    // Going over RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write call reports an error instead, and the test can see how it is handled. The
    // limit of 4096 bytes lies below the 10000 to be written.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small { 4096, previous.rlim_max };
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string message = FailureMessage([&] { files::WriteFileReplacing(name, std::string(10000, 'n')); });
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    // Checked only after the limit and the handler are restored, since both apply to the whole
    // test process.
    EXPECT_EQ(message, "Stream write error");
    EXPECT_EQ(ReadBytes(name), "earlier");
    EXPECT_EQ(EntriesIn(folder.Path()), 1u);
}

TEST(ReadMeasurementText, MakesEveryBreakCrLfAndStopsAtNul)
{
    TempDir folder;
    // A CR directly followed by LF is one break; any other CR or LF is a break of its own. So LF
    // CR gives two, and CR CR LF gives two as well. The rows with a NUL pass their length, because
    // a string built from a plain literal would end at the NUL.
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
    // The CR lands at offset 1048575, the last byte of the first mebibyte, and the LF at 1048576.
    // Were the pair taken for two breaks, the text would be two characters longer than the file.
    bytes += "\r\nb";
    WriteBytes(folder.File("f.vib"), bytes);
    const std::string text = files::ReadMeasurementText(folder.File("f.vib"));
    EXPECT_EQ(text.size(), bytes.size());
    EXPECT_EQ(text.substr(text.size() - 3), "\r\nb");
}

TEST(ReadMeasurementText, Failures)
{
    TempDir folder;
    const std::string missing = folder.File("missing.vib");
    EXPECT_EQ(FailureMessage([&] { files::ReadMeasurementText(missing); }), "Cannot open file " + missing);
    EXPECT_EQ(FailureMessage([&] { files::ReadMeasurementText(folder.Path().string()); }),
        "Cannot open file " + folder.Path().string());

    // 600 + 1 + 500 bytes is over the capacity of 1000 even before the LF grows to two characters.
    WriteBytes(folder.File("big.vib"), std::string(600, 'a') + "\n" + std::string(500, 'b'));
    EXPECT_EQ(FailureMessage([&] { files::ReadMeasurementText(folder.File("big.vib"), 1000); }), "Text exceeds memo capacity");
    // Line breaks made CR LF count toward the capacity.
    WriteBytes(folder.File("breaks.vib"), std::string(600, '\n'));
    // The file has only 600 bytes, but its 600 breaks become 1200 characters.
    EXPECT_EQ(FailureMessage([&] { files::ReadMeasurementText(folder.File("breaks.vib"), 1000); }), "Text exceeds memo capacity");
    // Text after a NUL does not.
    WriteBytes(folder.File("nul.vib"), std::string("ok\0", 3) + std::string(5000, 'z'));
    EXPECT_EQ(files::ReadMeasurementText(folder.File("nul.vib"), 1000), "ok");
}

}
