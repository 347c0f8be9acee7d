/*
 * Builds folders holding journals in various states, runs the recovery on them and compares what
 * is left on disk with what should be. Test data is written as raw bytes, so holes of NUL bytes
 * and line ends cut in half can be made exactly. The last-written time is then set by hand,
 * because the name of a recovered file depends on it. Real Journal objects stand for running
 * programs: as long as one is open, the recovery has to leave its journal alone.
 */
#include "core/measurement/JournalRecovery.h"

#include "core/measurement/Journal.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <utime.h>

using namespace ostrel;
using namespace ostrel::testing;
using measurement::Journal;
using measurement::JournalSync;
using measurement::Recovery;
using namespace std::string_literals;

namespace {

// Gives nullopt for success and the message otherwise, so that one EXPECT_EQ checks the outcome
// and prints the message when it is not the expected one.
std::optional<std::string> ErrorOf(const base::Status& status)
{
    if (status)
        return std::nullopt;
    return status.GetError().message;
}

std::vector<std::string> FilesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted to make the result
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// The ASSERT inside returns from this helper only; the calling test runs on with the failure
// recorded.
void SetLastWritten(const std::string& path, std::time_t when)
{
    utimbuf times { when, when };
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST(JournalRecovery, KeepsWholeLinesOnly)
{
    struct Case {
        const char* name;
        std::string journal;
        std::string recovered; // empty: the journal is removed, no file made
        std::size_t lines;
    };
    // A line counts as whole only when it ends in CR LF and holds no NUL. In the hole between
    // lines, "3" with its NULs is dropped up to its own CR LF, "5  6" after it is kept and the
    // unfinished "7  8" goes, which leaves two lines. The s suffix matters where there are NULs: a
    // plain literal turned into a string would end at the first one. With 1,048,575 x's the CR is
    // the last byte of the first read and its LF the first byte of the second.
    const Case cases[] = {
        { "whole lines", "1  2    9: 0: 0   1\r\n3  4    9: 0: 1   2\r\n", "1  2    9: 0: 0   1\r\n3  4    9: 0: 1   2\r\n", 2 },
        { "a line cut short", "1  2    9: 0: 0   1\r\n3  4    9: 0", "1  2    9: 0: 0   1\r\n", 1 },
        { "cut between CR and LF", "1  2    9: 0: 0   1\r\n3  4    9: 0: 1   2\r", "1  2    9: 0: 0   1\r\n", 1 },
        { "a block never written", "1  2    9: 0: 0   1\r\n\0\0\0\0\0\0"s, "1  2    9: 0: 0   1\r\n", 1 },
        { "a hole between lines", "1  2    9: 0: 0   1\r\n3 \0\0\0\0\r\n5  6    9: 0: 2   3\r\n7  8"s,
            "1  2    9: 0: 0   1\r\n5  6    9: 0: 2   3\r\n", 2 },
        { "nothing but a hole", "\0\0\0\0"s, "", 0 },
        { "a lone LF inside a line", "1  2\n99\r\n3  4\r", "1  2\n99\r\n", 1 },
        { "empty", "", "", 0 },
        { "only part of a line", "1  2    9:", "", 0 },
        // The journal is read a mebibyte at a time.
        { "a break across two reads", std::string((1 << 20) - 1, 'x') + "\r\n3  4", std::string((1 << 20) - 1, 'x') + "\r\n", 1 },
        { "a lone CR at the end of a read", std::string((1 << 20) - 1, 'x') + "\r\r\n3  4\r\n",
            std::string((1 << 20) - 1, 'x') + "\r\r\n3  4\r\n", 2 },
        { "a hole after a break across two reads", std::string((1 << 20) - 1, 'x') + "\r\n\0\0"s,
            std::string((1 << 20) - 1, 'x') + "\r\n", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string path = folder.File("ostrel-vibrations.journal");
        WriteBytes(path, c.journal);
        // Must come after the write, which sets the time itself.
        SetLastWritten(path, 1'800'000'000);

        const auto recoveries = measurement::RecoverJournals(folder.Path().string());
        // An ASSERT, since front() on an empty vector is undefined.
        ASSERT_EQ(recoveries.size(), 1u);
        const Recovery& r = recoveries.front();
        EXPECT_EQ(r.error, "");
        // The journal is gone in both outcomes, whether its lines moved to a file or there were
        // none to keep.
        EXPECT_FALSE(std::filesystem::exists(path));
        if (c.recovered.empty()) {
            EXPECT_EQ(r.outcome, Recovery::Outcome::Removed);
            EXPECT_TRUE(FilesIn(folder.Path()).empty());
            continue;
        }
        EXPECT_EQ(r.outcome, Recovery::Outcome::Recovered);
        // The name comes from the time the journal was last written, not from the time of the
        // recovery, and 1 is the first number tried for that second.
        EXPECT_EQ(r.file, folder.File(files::RecoveredFileName(1'800'000'000, 1)));
        EXPECT_EQ(ReadBytes(r.file), c.recovered);
        EXPECT_EQ(r.lines, c.lines);
    }
}

TEST(JournalRecovery, NeverReplacesAFileAndLeavesJournalsInUse)
{
    TempDir folder;
    const std::string dir = folder.Path().string();
    // A journal another running program holds: it stays, and a new journal
    // takes the next name.
    Journal running(dir);
    ASSERT_EQ(ErrorOf(running.Open()), std::nullopt);
    running.Record("7  8    10: 0: 0   1");
    // Puts the line on disk now, so that the check at the end can show the recovery left the
    // file's contents alone.
    ASSERT_TRUE(running.Flush());
    Journal second(dir);
    ASSERT_EQ(ErrorOf(second.Open()), std::nullopt);
    EXPECT_EQ(second.Path(), folder.File("ostrel-vibrations-2.journal"));

    // Two journals left behind, last written in the same second, and a file
    // of the name they would both get.
    const std::string taken = folder.File(files::RecoveredFileName(1'800'000'000, 1));
    WriteBytes(taken, "earlier\r\n");
    // Each journal holds its own name as its only line, which tells afterwards which journal a
    // recovered file came from.
    for (const char* name : { "ostrel-vibrations-3.journal", "ostrel-vibrations-17.journal" }) {
        WriteBytes(folder.File(name), std::string(name) + "\r\n");
        SetLastWritten(folder.File(name), 1'800'000'000);
    }
    // The part after the last hyphen is no number, so this is not a journal's name and the file
    // must stay.
    WriteBytes(folder.File("ostrel-vibrations-x.journal"), "not ours\r\n");

    const auto recoveries = measurement::RecoverJournals(dir);
    // Five files here end in .journal, but two are held open and one has a foreign name, so just 3
    // and 17 are reported.
    ASSERT_EQ(recoveries.size(), 2u);
    std::vector<std::string> contents;
    for (const auto& r : recoveries) {
        EXPECT_EQ(r.outcome, Recovery::Outcome::Recovered) << r.error;
        EXPECT_NE(r.file, taken);
        contents.push_back(ReadBytes(r.file));
    }
    // The order of the recoveries is left open. Sorted as text, 17 comes before 3. Had one
    // recovered file replaced the other, the same contents would appear twice.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string> { "ostrel-vibrations-17.journal\r\n", "ostrel-vibrations-3.journal\r\n" }));
    EXPECT_EQ(ReadBytes(taken), "earlier\r\n");
    EXPECT_EQ(ReadBytes(running.Path()), "7  8    10: 0: 0   1\r\n");
    EXPECT_TRUE(std::filesystem::exists(folder.File("ostrel-vibrations-x.journal")));
}

// A journal left behind with NUL bytes gets its clean copy under a name of
// its own, never through a link planted there.
TEST(JournalRecovery, NeverWritesThroughALinkPlantedAtTheCleanCopysName)
{
    TempDir folder;
    const std::string victim = folder.File("victim.txt");
    WriteBytes(victim, "victim");

    const std::string left = folder.File("ostrel-vibrations-7.journal");
    WriteBytes(left, "1  2    9: 0: 0   1\r\n"s + std::string(8, '\0') + "3  4    9: 0: 1   2\r\n");
    // The link has to carry exactly the name the clean copy is made under, the journal's path plus
    // ".clean", or the recovery would never meet it.
    std::filesystem::create_symlink(victim, left + ".clean");
    const Recovery recovery = measurement::RecoverJournal(left, folder.Path().string());
    EXPECT_EQ(recovery.outcome, Recovery::Outcome::Failed);
    EXPECT_EQ(recovery.error, "Cannot create file " + left + ".clean");
    EXPECT_EQ(ReadBytes(victim), "victim");
    EXPECT_TRUE(std::filesystem::exists(left)) << "a journal that could not be recovered stays";

    // A plain file there is what a recovery killed midway left: it goes.
    std::filesystem::remove(left + ".clean");
    // Removing a link takes away the link and not its target, so this write makes a new plain file
    // and does not reach victim.txt.
    WriteBytes(left + ".clean", "half a cop");
    // The same journal can be tried again because the failed attempt left it in place.
    EXPECT_EQ(measurement::RecoverJournal(left, folder.Path().string()).outcome, Recovery::Outcome::Recovered);
    EXPECT_FALSE(std::filesystem::exists(left + ".clean"));
    EXPECT_EQ(ReadBytes(victim), "victim");
}

// A journal a killed program had not finished making is removed at the next
// start; one a running program is making stays.
TEST(JournalRecovery, UnfinishedJournalsOfKilledProgramsAreRemoved)
{
    TempDir folder;
    const std::string abandoned = folder.File(".ostrel-vibrations.4000001.new");
    const std::string planted = folder.File(".ostrel-vibrations.4000002.new");
    WriteBytes(abandoned, "");
    // The target does not exist. exists() follows links and would say false for this one even
    // while it is there, so the check below asks is_symlink.
    std::filesystem::create_symlink(folder.File("elsewhere"), planted);
    // Opened before the recovery runs and kept open through it; that is what protects this
    // journal, empty as it is.
    Journal running(folder.Path().string(), JournalSync::Never);
    ASSERT_EQ(ErrorOf(running.Open()), std::nullopt);
    measurement::RecoverJournals(folder.Path().string());
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_TRUE(std::filesystem::is_symlink(planted)) << "only plain files are removed";
    EXPECT_TRUE(std::filesystem::exists(running.Path()));
}

}
