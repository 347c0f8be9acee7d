#pragma once

#include "app/LineList.h"

#include <cstddef>
#include <string>
#include <string_view>

// Measurement files (".vib"): the measurement log byte for byte, CR LF
// after each line, no header.
namespace ostrel::files {

inline constexpr std::string_view kCannotCreateFile = "Cannot create file %s";
inline constexpr std::string_view kStreamWriteError = "Stream write error";
inline constexpr std::string_view kCannotOpenFile = "Cannot open file %s";
inline constexpr std::string_view kStreamReadError = "Stream read error";
inline constexpr std::string_view kTextExceedsCapacity = "Text exceeds memo capacity";

// The most text the log takes from a file, in bytes: room for a full hour
// of readings at line rate with a wide margin.
inline constexpr std::size_t kLogCapacity = 256u * 1024u * 1024u;

// Writes bytes to fileName, replacing any file of that name. The bytes go to
// a new file in the same folder, which is flushed to disk and only then
// renamed over the target, so a failed write leaves an earlier file intact
// and no partial file behind. Throws app::Failure with kCannotCreateFile
// (nothing changed) or kStreamWriteError (earlier file intact).
void WriteFileReplacing(const std::string& fileName, std::string_view bytes);

// Writes all of bytes to an open file, going on after interruptions and
// short writes; false when the system refuses (disk full).
bool WriteAll(int fd, std::string_view bytes);

// Writes the whole log to fileName (see WriteFileReplacing).
void WriteLogToFile(const app::LineList& log, const std::string& fileName);

// The text of a measurement file as the log holds it: up to the first NUL
// byte, every CR LF, lone CR and lone LF made CR LF. Throws app::Failure
// with kCannotOpenFile, kStreamReadError or kTextExceedsCapacity.
std::string ReadMeasurementText(const std::string& fileName, std::size_t capacity = kLogCapacity);

// The same conversion for text already in memory; false when it would
// exceed capacity.
bool AppendNormalized(std::string& out, std::string_view bytes, bool& pendingCarriageReturn, bool& sawNul, std::size_t capacity);

}
