#pragma once

#include "core/base/LineList.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::model {

// Whether a user edit may join the undo step before it: a run of typed
// characters, or of Backspace or Delete presses, undoes as one step.
enum class UndoGrouping {
    Separate,
    Typing,
};

// What changed in a LogText, as its observers are told.
enum class ChangeKind {
    // The program appended a reading at the end; nothing before moved.
    Appended,
    // Bytes [offset, offset + removed) became `inserted` bytes: a user edit,
    // an undo or a redo.
    Edited,
    // The whole text was cleared or replaced.
    Reset,
};

struct TextChange {
    ChangeKind kind { ChangeKind::Reset };
    std::size_t offset { 0 };
    std::size_t removed { 0 };
    std::size_t inserted { 0 };
};

// A span of bytes in the text.
struct TextRange {
    std::size_t offset { 0 };
    std::size_t length { 0 };
};

// The measurement log: an 8-bit text whose lines are separated by CR LF,
// held in chunks of about 64 KiB so that appending a reading is constant
// time, reading a line by index is immediate and an edit anywhere costs one
// chunk plus a pass over the chunks' running totals. The store costs little
// more than its bytes.
//
// Besides the lines, the text is addressed by byte offsets for editing. The
// text has BreakCount() + 1 pieces between its breaks, counted from 0; the
// last piece is empty when the text ends with a break (that piece is no line
// but is where a view puts the cursor after the last line).
//
// User edits (Insert, Erase, ReplaceRange) can be undone and redone. The
// program's appends are no user edits: they never enter the history and an
// undo never removes them; since they only add at the end, the edits before
// them stay undoable. Clear and Replace drop the history.
//
// Not thread-safe: use it from one thread.
class LogText final : public base::LineList {
public:
    static constexpr std::size_t kDefaultChunkBytes = 64 * 1024;
    // The undo history drops its oldest steps beyond this many bytes (the
    // newest step is always kept).
    static constexpr std::size_t kUndoBytesLimit = 64 * 1024 * 1024;

    // A small chunk size is for tests, to put many chunk edges in a text.
    explicit LogText(std::size_t chunkBytes = kDefaultChunkBytes);

    // LineList
    void Clear() override;
    void Append(std::string_view line) override;
    std::size_t Count() const override { return m_breaks + (m_size != 0 && !EndsWithBreak() ? 1 : 0); }
    std::string Line(std::size_t index) const override;
    std::string Text() const override;
    void ForEachLine(const std::function<void(std::string_view)>& visit) const override;
    void Replace(std::string_view text) override;
    std::size_t ByteCount() const override { return m_size; }
    void ForEachPiece(const std::function<void(std::string_view)>& visit) const override { ForEachChunk(visit); }

    // Hands the text to `visit` piece by piece, in order, without copying it.
    void ForEachChunk(std::function<void(std::string_view)> const& visit) const;

    std::size_t Size() const { return m_size; }
    std::size_t BreakCount() const { return m_breaks; }
    bool EndsWithBreak() const;
    // Up to `length` bytes from `offset` (clipped at the end).
    std::string Slice(std::size_t offset, std::size_t length) const;
    // The byte at `offset` < Size().
    char At(std::size_t offset) const;

    // Offset of the first byte of piece `index` <= BreakCount().
    std::size_t LineStart(std::size_t index) const;
    // Offset just past the last byte of piece `index` (its CR, or Size()).
    std::size_t LineEnd(std::size_t index) const;
    // The piece holding `offset` <= Size(); an offset between the CR and LF
    // of a break belongs to the piece before the break.
    std::size_t LineOf(std::size_t offset) const;

    // User edits; offsets and lengths are clipped to the text.
    void Insert(std::size_t offset, std::string_view text, UndoGrouping grouping = UndoGrouping::Separate);
    void Erase(std::size_t offset, std::size_t length, UndoGrouping grouping = UndoGrouping::Separate);
    void ReplaceRange(std::size_t offset, std::size_t length, std::string_view text, UndoGrouping grouping = UndoGrouping::Separate);

    bool CanUndo() const { return !m_undo.empty(); }
    bool CanRedo() const { return !m_redo.empty(); }
    // Each returns where the restored bytes now lie, or nothing when there
    // was no step to take.
    std::optional<TextRange> Undo();
    std::optional<TextRange> Redo();
    // The next user edit starts an undo step of its own.
    void CloseUndoGroup() { m_groupOpen = false; }
    void ClearHistory();

    // Observers are told of every change after it is made.
    using Observer = std::function<void(TextChange const&)>;
    using ObserverId = std::size_t;
    ObserverId AddObserver(Observer observer);
    void RemoveObserver(ObserverId id);

    // Bytes the store has taken from the heap: chunks, indexes, history.
    std::size_t MemoryBytes() const;
    std::size_t ChunkCount() const { return m_chunks.size(); }

private:
    struct Chunk {
        std::string bytes;
        // CR LF pairs inside this chunk. No break straddles two chunks: the
        // store keeps every CR LF pair within one chunk.
        std::size_t breaks { 0 };
    };

    struct UndoStep {
        std::size_t offset { 0 };
        std::string removed;
        std::string inserted;
        UndoGrouping grouping { UndoGrouping::Separate };
    };

    void AppendBytes(std::string_view bytes);
    void AppendToLast(std::string_view bytes);
    void StartChunk();
    // Replaces bytes without recording history or telling observers.
    void Splice(std::size_t offset, std::size_t length, std::string_view text);
    void Record(UndoStep step);
    void Notify(TextChange const& change);
    void ResetContents();

    void InvalidateFrom(std::size_t chunk) const;
    void EnsureIndex() const;
    // The chunk holding `offset`: the one starting at or before it, the last
    // chunk for offset == Size().
    std::size_t ChunkOf(std::size_t offset) const;
    // Offset of the CR of break `index` < BreakCount().
    std::size_t BreakPosition(std::size_t index) const;
    // Brings chunks [first, end) back to shape after an edit: none empty or
    // past the chunk size, small neighbours joined, CR LF pairs whole, counts
    // right.
    void Settle(std::size_t first, std::size_t end);
    void Recount(std::size_t chunk);
    bool JoinBrokenPair(std::size_t left);

    std::size_t m_chunkBytes { kDefaultChunkBytes };
    std::vector<Chunk> m_chunks;
    std::size_t m_size { 0 };
    std::size_t m_breaks { 0 };

    // Running totals before each chunk, valid for chunks < m_indexValid.
    mutable std::vector<std::size_t> m_byteStart;
    mutable std::vector<std::size_t> m_breakStart;
    mutable std::size_t m_indexValid { 0 };
    // The last break found, so that reading consecutive lines scans on.
    mutable struct {
        std::size_t chunk { 0 };
        std::size_t breakInChunk { 0 };
        std::size_t position { 0 };
        bool valid { false };
    } m_lastBreak;

    std::deque<UndoStep> m_undo;
    std::vector<UndoStep> m_redo;
    std::size_t m_undoBytes { 0 };
    bool m_groupOpen { false };

    std::vector<std::pair<ObserverId, Observer>> m_observers;
    ObserverId m_nextObserver { 1 };
};

}
