#pragma once

#include "vibtool/commands/PublishFormat.h"

#include "core/base/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// publish: the cursor, what the broker has acknowledged, kept on disk so
// that publishing resumes there after an outage, a kill or a reboot.
namespace ostrel::vibtool {

// The bytes a content (a file's bytes, or the journal's, wherever they
// went at a rollover) is known by: its first length bytes (up to
// kPrefixBytes) and their hash.
inline constexpr std::uint64_t kPrefixBytes = 1024;
struct Prefix {
    std::uint64_t length { 0 };
    std::uint64_t hash { 0 };

    bool operator==(Prefix const&) const = default;
};
std::uint64_t HashBytes(std::string_view bytes);
inline Prefix PrefixOf(std::string_view bytes)
{
    bytes = bytes.substr(0, kPrefixBytes);
    return { bytes.size(), HashBytes(bytes) };
}

// The readings a content gave up to a place in it, and the last of them:
// what finds that place again in a file the content went to with other
// lines among its own (lines typed into the log are in the hourly file,
// never in the journal).
struct TakenReadings {
    std::uint64_t count { 0 };
    std::int64_t number { 0 };
    std::int32_t timeOfDay { 0 };
    std::int32_t x { 0 };
    std::int32_t y { 0 };

    bool operator==(TakenReadings const&) const = default;
};

// A place in the stream of readings: the content (the index of the file
// given, and its prefix), the bytes of it read up to the end of the last
// reading taken, the timestamps' state there, and (following the journal)
// the readings taken from the content; nothing for those in a cursor
// written before they were kept.
struct StreamPosition {
    std::uint64_t file { 0 };
    Prefix prefix;
    std::uint64_t offset { 0 };
    StampState stamp;
    std::optional<TakenReadings> taken;

    bool operator==(StreamPosition const&) const = default;
};

// The cursor's text: a few "key value" lines and a check of them.
std::string FormatCursor(StreamPosition const& position);
// The position in a cursor's text; nothing when the text is damaged.
std::optional<StreamPosition> ParseCursor(std::string_view text);

// What is found at a cursor's path.
struct LoadedCursor {
    enum class Found {
        // No cursor: publishing starts at the start.
        None,
        Position,
        // Unreadable or damaged: told, and publishing starts at the start.
        Damaged,
    };
    Found found { Found::None };
    StreamPosition position;
    std::string problem;
};
LoadedCursor LoadCursor(std::string const& path);

// Writes the cursor as the program writes its other files: a new
// temporary file beside it, made anew (never through a link), synced,
// renamed over the cursor, and the folder synced.
base::Status SaveCursor(std::string const& path, StreamPosition const& position);

// Removes the cursor (every reading acknowledged).
void RemoveCursor(std::string const& path);

// Removes the temporary files of the cursor that runs killed while they
// wrote it left behind (their process is gone); never one a running
// publisher is writing, nor what a link leads to.
void RemoveAbandonedCursorFiles(std::string const& path);

// The folder part of a path ("" for the working folder).
std::string FolderOf(std::string const& path);

}
