/*
 * Keeps a stream position in a small text file, so that a later run can go on from it.
 * FormatCursor writes named lines of numbers and closes them with a hash; ParseCursor returns a
 * position only when the hash, the heading and the ranges hold. SaveCursor writes a temporary file
 * beside the cursor and renames it into place, so a reader finds the old content or the new, not a
 * mixture. The temporary's name carries the process number, by which RemoveAbandonedCursorFiles
 * recognises those whose process has ended.
 */
#include "vibtool/commands/PublishCursor.h"

#include "core/base/Posix.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <map>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

namespace ostrel::vibtool {

namespace posix = base::posix;

namespace {

// Compared whole when read: changing it makes every cursor already on disk count as damaged.
constexpr std::string_view kHeading = "ostrel-vibtool publish cursor 1";

}

std::uint64_t HashBytes(std::string_view bytes)
{
    // FNV-1a, 64 bits.
    std::uint64_t hash = 14695981039346656037ull;
    for (char const c : bytes) {
        // Without the cast, a byte above 0x7f would be sign-extended where char is signed, and the
        // hash would differ between platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string FormatCursor(StreamPosition const& position)
{
    std::string body = std::string(kHeading) + "\n";
    body += "file " + std::to_string(position.file) + "\n";
    body += "prefix " + std::to_string(position.prefix.length) + " " + std::to_string(position.prefix.hash) + "\n";
    body += "offset " + std::to_string(position.offset) + "\n";
    // Written only when present; ParseCursor accepts a cursor without this line.
    if (auto const& taken = position.taken)
        body += "taken " + std::to_string(taken->count) + " " + std::to_string(taken->number) + " " + std::to_string(taken->timeOfDay) + " "
            + std::to_string(taken->x) + " " + std::to_string(taken->y) + "\n";
    body += "stamp " + std::to_string(position.stamp.started ? 1 : 0) + " " + std::to_string(position.stamp.moment) + " "
        + std::to_string(position.stamp.slot) + "\n";
    return body + "check " + std::to_string(HashBytes(body)) + "\n";
}

std::optional<StreamPosition> ParseCursor(std::string_view text)
{
    // The last "check " counts and must begin a line. The newline demanded after its number shows
    // that the end of the file was not cut off.
    std::size_t const check = text.rfind("check ");
    if (check == std::string_view::npos || (check > 0 && text[check - 1] != '\n'))
        return std::nullopt;
    std::string_view const body = text.substr(0, check);
    std::string_view checkLine = text.substr(check + 6);
    if (!checkLine.ends_with('\n'))
        return std::nullopt;
    checkLine.remove_suffix(1);
    // The hash is compared as text, so extra blanks, leading zeros or further lines after it are
    // refused too.
    if (checkLine != std::to_string(HashBytes(body)) || !body.starts_with(std::string(kHeading) + "\n"))
        return std::nullopt;

    std::map<std::string, std::vector<std::int64_t>, std::less<>> values;
    std::size_t start = kHeading.size() + 1;
    while (start < body.size()) {
        // Always found: the body starts with the heading, so it is not empty, and the test above
        // made sure that it ends in a newline.
        std::size_t const end = body.find('\n', start);
        std::string_view line = body.substr(start, end - start);
        start = end + 1;
        std::size_t const blank = line.find(' ');
        if (blank == std::string_view::npos)
            return std::nullopt;
        std::vector<std::int64_t> numbers;
        std::string_view rest = line.substr(blank + 1);
        while (!rest.empty()) {
            std::size_t const next = rest.find(' ');
            std::string_view const word = rest.substr(0, next);
            // Hashes are unsigned: read as such, kept as their bits.
            std::uint64_t value = 0;
            // from_chars takes no minus sign for an unsigned type, so the sign is split off first.
            bool const negative = word.starts_with('-');
            auto const digits = negative ? word.substr(1) : word;
            auto const read = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (read.ec != std::errc() || read.ptr != digits.data() + digits.size() || digits.empty())
                return std::nullopt;
            // A negative number beyond 64 bits is no number of the cursor's.
            constexpr std::uint64_t kLowest = std::uint64_t { 1 } << 63;
            if (negative && value > kLowest)
                return std::nullopt;
            // Negating in unsigned arithmetic avoids signed overflow at the lowest value. For
            // "-5", 0 - 5 wraps to 2^64 - 5, whose bits are those of -5.
            numbers.push_back(negative ? static_cast<std::int64_t>(std::uint64_t { 0 } - value) : static_cast<std::int64_t>(value));
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        }
        // A repeated name keeps its last numbers, and a name not asked for below is ignored.
        values[std::string(line.substr(0, blank))] = std::move(numbers);
    }
    auto const take = [&](std::string_view key, std::size_t count) -> std::vector<std::int64_t> const* {
        // A wrong count of numbers gives the same null as a missing line.
        auto const found = values.find(key);
        return found != values.end() && found->second.size() == count ? &found->second : nullptr;
    };
    auto const* file = take("file", 1);
    auto const* prefix = take("prefix", 2);
    auto const* offset = take("offset", 1);
    auto const* stamp = take("stamp", 3);
    // Kept since a later version: a cursor without it is still read.
    auto const* taken = take("taken", 5);
    // A missing line is fine, but one that is present and malformed is damage. The ranges also
    // make the narrowing casts to 32 bits below lossless; the time of day runs from 0 to 86399.
    if (values.contains("taken")
        && (!taken || (*taken)[0] < 0 || (*taken)[1] < 0 || (*taken)[2] < 0 || (*taken)[2] >= 24 * 3600 || (*taken)[3] < INT32_MIN
            || (*taken)[3] > INT32_MAX || (*taken)[4] < INT32_MIN || (*taken)[4] > INT32_MAX))
        return std::nullopt;
    // An unsigned number of 2^63 or more was kept as a negative one, so the tests for below zero
    // refuse it as well. The prefix's hash may be any 64 bits and is not tested.
    if (!file || !prefix || !offset || !stamp || (*file)[0] < 0 || (*offset)[0] < 0 || (*prefix)[0] < 0
        || static_cast<std::uint64_t>((*prefix)[0]) > kPrefixBytes || (*stamp)[2] < 0 || ((*stamp)[0] != 0 && (*stamp)[0] != 1))
        return std::nullopt;
    // A reading's moment lies within the calendar's years 1 to 9999: one
    // outside them is damage (and its day and time could not be worked out).
    constexpr std::int64_t kFirstMoment = -62'135'596'800; // 0001-01-01 00:00:00
    constexpr std::int64_t kLastMoment = 253'402'300'799; // 9999-12-31 23:59:59
    if ((*stamp)[1] < kFirstMoment || (*stamp)[1] > kLastMoment)
        return std::nullopt;
    // The content's first bytes are recorded as far as the offset reaches
    // (up to kPrefixBytes): a place past bytes it never recorded cannot be
    // found again with certainty.
    if (static_cast<std::uint64_t>((*prefix)[0]) < std::min(static_cast<std::uint64_t>((*offset)[0]), kPrefixBytes))
        return std::nullopt;
    StreamPosition position;
    position.file = static_cast<std::uint64_t>((*file)[0]);
    // Filled by position: the order must match both the fields' declaration and the numbers
    // FormatCursor writes.
    position.prefix = { static_cast<std::uint64_t>((*prefix)[0]), static_cast<std::uint64_t>((*prefix)[1]) };
    position.offset = static_cast<std::uint64_t>((*offset)[0]);
    position.stamp = { (*stamp)[0] == 1, (*stamp)[1], (*stamp)[2] };
    if (taken)
        position.taken = TakenReadings { static_cast<std::uint64_t>((*taken)[0]), (*taken)[1], static_cast<std::int32_t>((*taken)[2]),
            static_cast<std::int32_t>((*taken)[3]), static_cast<std::int32_t>((*taken)[4]) };
    return position;
}

LoadedCursor LoadCursor(std::string const& path)
{
    LoadedCursor loaded;
    auto opened = posix::OpenFile(path, O_RDONLY);
    if (!opened) {
        // A missing file is no problem, as on a first run; any other failure to open is reported,
        // so that it is not mistaken for a fresh start.
        if (opened.GetError().number != ENOENT) {
            loaded.found = LoadedCursor::Found::Damaged;
            loaded.problem = "cannot read the cursor " + path + ": " + posix::SystemMessage(opened.GetError().number);
        }
        return loaded;
    }
    std::string text;
    char block[4096];
    // Stops at the file's end or once 64 KiB are gathered, which bounds the memory used when the
    // path names some large file.
    while (text.size() < 64 * 1024) {
        auto const read = posix::ReadSome(opened->Get(), block, sizeof block);
        if (!read) {
            loaded.found = LoadedCursor::Found::Damaged;
            loaded.problem = "cannot read the cursor " + path + ": " + posix::SystemMessage(read.GetError().number);
            return loaded;
        }
        if (*read == 0)
            break;
        text.append(block, *read);
    }
    auto const position = ParseCursor(text);
    if (!position) {
        loaded.found = LoadedCursor::Found::Damaged;
        loaded.problem = "the cursor " + path + " is damaged";
        return loaded;
    }
    loaded.found = LoadedCursor::Found::Position;
    loaded.position = *position;
    return loaded;
}

std::string FolderOf(std::string const& path)
{
    std::size_t const slash = path.rfind('/');
    // Empty stands for the current folder; a file directly under the root gives "/".
    if (slash == std::string::npos)
        return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

base::Status SaveCursor(std::string const& path, StreamPosition const& position)
{
    // In the same folder as the cursor, because a rename cannot cross file systems. The process
    // number keeps two running processes from writing the same temporary.
    std::string const temporary = path + "." + std::to_string(::getpid()) + ".tmp";
    // One left by a killed run of this same process number goes first (a
    // link planted there stays, and the cursor is not written).
    posix::RemoveIfUnlocked(temporary);
    auto created = posix::CreateNewFile(temporary, O_WRONLY);
    if (!created)
        return created.GetError();
    base::FileDescriptor file = std::move(*created);
    auto const fail = [&](base::Error error) -> base::Status {
        file.Reset();
        posix::RemoveIfUnlocked(temporary);
        return error;
    };
    if (auto const written = posix::WriteAll(file.Get(), FormatCursor(position)); !written)
        return fail(written.GetError());
    // The content must reach the disk before the rename: otherwise a power loss could leave the
    // cursor's name on an empty or partial file, with the old one gone.
    if (auto const synced = posix::SyncFile(file.Get()); !synced)
        return fail(synced.GetError());
    // Some file systems report a failed write only on closing, so this too must succeed before the
    // old cursor is replaced.
    if (int const closed = file.Close(); closed != 0)
        return fail(posix::SystemError(temporary, closed));
    if (auto const renamed = posix::Rename(temporary, path, posix::ExistingTarget::Replace); !renamed) {
        posix::RemoveIfUnlocked(temporary);
        return renamed.GetError();
    }
    // The rename is a change to the folder and lasts through a power loss only once that is
    // synced. An error here is returned although the new cursor is already in place.
    return posix::SyncFolder(FolderOf(path));
}

void RemoveAbandonedCursorFiles(std::string const& path)
{
    std::string const folder = FolderOf(path);
    std::string const stem = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1) + ".";
    DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!directory)
        return;
    std::vector<std::string> abandoned;
    while (dirent* entry = ::readdir(directory)) {
        std::string_view const name(entry->d_name);
        // At least one character must lie between stem and suffix. With the stem "cursor.", the
        // name "cursor.tmp" passes both other tests, but its 10 characters less 7 and 4 would wrap
        // around below.
        if (name.size() <= stem.size() + 4 || !name.starts_with(stem) || !name.ends_with(".tmp"))
            continue;
        std::string_view const digits = name.substr(stem.size(), name.size() - stem.size() - 4);
        long process = 0;
        auto const read = std::from_chars(digits.data(), digits.data() + digits.size(), process);
        // This process's own temporary is left to SaveCursor. Zero and negative numbers must not
        // reach kill, where they mean process groups.
        if (read.ec != std::errc() || read.ptr != digits.data() + digits.size() || process <= 0 || process == ::getpid())
            continue;
        // Signal 0 only asks whether the process exists. Only ESRCH says it is gone; EPERM means
        // it runs under another user, so its file stays.
        if (::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH)
            abandoned.emplace_back(name);
    }
    ::closedir(directory);
    // Removed only after the folder has been read through, so that the deletions cannot disturb
    // readdir.
    for (auto const& name : abandoned)
        posix::RemoveIfUnlocked(folder.empty() ? name : folder + "/" + name);
}

void RemoveCursor(std::string const& path)
{
    if (posix::RemoveIfUnlocked(path)) {
        // Makes the removal last through a power loss; the result is dropped because this function
        // reports nothing.
        [[maybe_unused]] auto const synced = posix::SyncFolder(FolderOf(path));
    }
}

}
