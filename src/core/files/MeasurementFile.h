#pragma once

#include "core/base/LineList.h"

#include <cstddef>
#include <functional>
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

// The bytes of a file to write: their number, and a walk that hands them to
// its visitor piece by piece, in order.
struct ByteSource {
    std::size_t size { 0 };
    std::function<void(const std::function<void(std::string_view)>&)> forEachPiece;
};

// Writes the bytes to fileName, replacing any file of that name; a symbolic
// link is followed and stays. Where it keeps the file what it was (owner,
// group, mode, hard links), the bytes go to a new file beside it, flushed to
// disk and only then renamed over it, so a failure leaves the earlier file
// intact. Where that cannot be done (a folder the user may not add files to,
// a file with other hard links or of another owner, a disk without room for
// a second copy) the existing file is overwritten in place: truncated,
// written and flushed; a failure then leaves it with what was written.
// Throws base::Failure with kCannotCreateFile (nothing changed) or
// kStreamWriteError, also when the new copy took the name but the folder
// holding the name could not be synced (a crash may yet undo it).
void WriteFileReplacing(const std::string& fileName, const ByteSource& bytes);
void WriteFileReplacing(const std::string& fileName, std::string_view bytes);

// Writes the whole log to fileName (see WriteFileReplacing), piece by piece
// as the log holds it, without a copy of its text.
void WriteLogToFile(const base::LineList& log, const std::string& fileName);

// The temporary file a save in folder writes beside its target
// (".ostrel-save-<process>.tmp").
std::string SaveTemporaryName(const std::string& folder);

// Removes the temporary files of saves that were killed before they ended,
// from folder; those of saves still running stay.
void RemoveAbandonedTemporaries(const std::string& folder);

// The text of a measurement file as the log holds it: up to the first NUL
// byte, every CR LF, lone CR and lone LF made CR LF. Throws base::Failure
// with kCannotOpenFile, kStreamReadError or kTextExceedsCapacity.
std::string ReadMeasurementText(const std::string& fileName, std::size_t capacity = kLogCapacity);

// The same conversion for text already in memory; false when it would
// exceed capacity.
bool AppendNormalized(std::string& out, std::string_view bytes, bool& pendingCarriageReturn, bool& sawNul, std::size_t capacity);

}
