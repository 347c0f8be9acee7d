/*
 * Holds a text as a row of chunks, each with its bytes and its number of CR LF breaks, so that an
 * edit rewrites the bytes of only a few. Lookups by offset or line use an index of where chunks
 * start, which EnsureIndex completes on demand and InvalidateFrom cuts back. Edits pass through
 * ReplaceRange: Splice changes the bytes, Settle repairs the chunks, Record keeps the step, and
 * the observers are told last. Between calls no chunk is empty, no CR LF pair straddles two
 * chunks, and m_size and m_breaks are the sums over the chunks.
 */
#include "core/model/LogText.h"

#include "core/base/TextLines.h"

#include <algorithm>

namespace ostrel::model {

namespace {

using base::kLineBreak;
using base::LastPiece;

// The breaks in bytes: the lines they end.
std::size_t CountBreaks(std::string_view bytes)
{
    return base::CountTextLines(bytes, LastPiece::Cut);
}

}

// The floor on the chunk size matters: in chunks of one byte a CR LF pair would never fit, and
// AppendBytes would start new chunks without end.
LogText::LogText(std::size_t chunkBytes)
    : m_chunkBytes(std::max<std::size_t>(chunkBytes, 4))
{
}

// --- Reading -----------------------------------------------------------------

bool LogText::EndsWithBreak() const
{
    // A break never straddles two chunks, so a final break lies in the last.
    if (m_chunks.empty())
        return false;
    std::string_view last = m_chunks.back().bytes;
    return last.size() >= 2 && last.substr(last.size() - 2) == kLineBreak;
}

void LogText::InvalidateFrom(std::size_t chunk) const
{
    // Entries for earlier chunks stay, since a start depends only on the chunks in front of it.
    // The remembered break is dropped outright, as its chunk may have been rewritten or have moved
    // to another index.
    m_indexValid = std::min(m_indexValid, chunk);
    m_lastBreak.valid = false;
}

void LogText::EnsureIndex() const
{
    const std::size_t count = m_chunks.size();
    // The size is tested too: once an edit has removed all text, m_indexValid and the count are
    // both 0 while the vectors still hold old entries.
    if (m_indexValid == count && m_byteStart.size() == count)
        return;
    m_byteStart.resize(count);
    m_breakStart.resize(count);
    // Each start is the sum over the chunks before it: chunks of 10, 7 and 5 bytes with 2, 1 and 0
    // breaks give byte starts 0, 10, 17 and break starts 0, 2, 3.
    for (std::size_t c = m_indexValid; c < count; ++c) {
        if (c == 0) {
            m_byteStart[c] = 0;
            m_breakStart[c] = 0;
        } else {
            m_byteStart[c] = m_byteStart[c - 1] + m_chunks[c - 1].bytes.size();
            m_breakStart[c] = m_breakStart[c - 1] + m_chunks[c - 1].breaks;
        }
    }
    m_indexValid = count;
}

std::size_t LogText::ChunkOf(std::size_t offset) const
{
    EnsureIndex();
    // The end of the text belongs to the last chunk, so an insertion there extends it. At least
    // one chunk must exist, or the subtraction would wrap; LineOf and Splice test for that first.
    if (offset >= m_size)
        return m_chunks.size() - 1;
    // Chunks are never empty, so starts strictly increase.
    const auto after = std::upper_bound(m_byteStart.begin(), m_byteStart.end(), offset);
    return static_cast<std::size_t>(after - m_byteStart.begin()) - 1;
}

std::size_t LogText::BreakPosition(std::size_t index) const
{
    EnsureIndex();
    // The index must be below m_breaks. Chunks without a break share their start with the next
    // chunk, and upper_bound passes over them: with starts 0, 2, 2, 5, break 2 is found in chunk 2
    // and not in the empty-handed chunk 1.
    const auto after = std::upper_bound(m_breakStart.begin(), m_breakStart.end(), index);
    const std::size_t chunk = static_cast<std::size_t>(after - m_breakStart.begin()) - 1;
    const std::size_t wanted = index - m_breakStart[chunk];
    std::string_view bytes = m_chunks[chunk].bytes;

    // Scan on from the last break found when it lies before this one.
    std::size_t found = 0;
    std::size_t from = 0;
    // Asking for one line after another thus walks through a chunk once instead of scanning it
    // from its beginning for each line. The 2 added to the position steps over the CR LF itself.
    if (m_lastBreak.valid && m_lastBreak.chunk == chunk && m_lastBreak.breakInChunk <= wanted) {
        if (m_lastBreak.breakInChunk == wanted)
            return m_byteStart[chunk] + m_lastBreak.position;
        found = m_lastBreak.breakInChunk + 1;
        from = m_lastBreak.position + 2;
    }
    base::LineSplitter lines(bytes.substr(from), LastPiece::Cut);
    auto line = lines.Next();
    for (; found < wanted; ++found)
        line = lines.Next();
    // Where the line ends is where its CR stands. The position is counted from the start of the
    // chunk, even when the scan began further on.
    const auto position = static_cast<std::size_t>(line->data() - bytes.data()) + line->size();
    m_lastBreak = { chunk, wanted, position, true };
    return m_byteStart[chunk] + position;
}

std::size_t LogText::LineStart(std::size_t index) const
{
    if (index == 0)
        return 0;
    // Line n begins right behind the two bytes of break n - 1.
    return BreakPosition(std::min(index, m_breaks) - 1) + 2;
}

std::size_t LogText::LineEnd(std::size_t index) const
{
    return index < m_breaks ? BreakPosition(index) : m_size;
}

std::size_t LogText::LineOf(std::size_t offset) const
{
    if (m_chunks.empty())
        return 0;
    offset = std::min(offset, m_size);
    const std::size_t chunk = ChunkOf(offset);
    const std::size_t local = offset - m_byteStart[chunk];
    // Breaks wholly before the offset: an offset between CR and LF stays on
    // the piece before the break.
    return m_breakStart[chunk] + CountBreaks(std::string_view(m_chunks[chunk].bytes).substr(0, local));
}

std::string LogText::Line(std::size_t index) const
{
    const std::size_t start = LineStart(index);
    return Slice(start, LineEnd(index) - start);
}

std::string LogText::Text() const
{
    std::string text;
    text.reserve(m_size);
    for (auto const& chunk : m_chunks)
        text += chunk.bytes;
    return text;
}

void LogText::ForEachLine(const std::function<void(std::string_view)>& visit) const
{
    // A line may run on into the next chunk; a CR LF never straddles two.
    std::string carried;
    // The loop runs over the chunks themselves, so visit must not change the text.
    for (auto const& chunk : m_chunks) {
        base::LineSplitter lines(chunk.bytes, LastPiece::Cut);
        while (const auto line = lines.Next()) {
            // A line lying within one chunk is passed on without a copy. In either case the view
            // is good only during the call, since carried is emptied right after it.
            if (carried.empty()) {
                visit(*line);
            } else {
                carried.append(*line);
                visit(carried);
                carried.clear();
            }
        }
        carried.append(lines.Rest());
    }
    // The last piece is a line unless it is the empty one after a final break.
    if (!carried.empty())
        visit(carried);
}

void LogText::ForEachChunk(std::function<void(std::string_view)> const& visit) const
{
    for (auto const& chunk : m_chunks)
        visit(chunk.bytes);
}

std::string LogText::Slice(std::size_t offset, std::size_t length) const
{
    std::string slice;
    if (offset >= m_size)
        return slice;
    length = std::min(length, m_size - offset);
    slice.reserve(length);
    std::size_t chunk = ChunkOf(offset);
    std::size_t local = offset - m_byteStart[chunk];
    // Only the first chunk is entered in the middle. With chunks of 10 and 7 bytes, 5 bytes from
    // offset 8 are 2 from the first and 3 from the second.
    while (length > 0) {
        std::string_view bytes = m_chunks[chunk].bytes;
        const std::size_t take = std::min(length, bytes.size() - local);
        slice.append(bytes.substr(local, take));
        length -= take;
        local = 0;
        ++chunk;
    }
    return slice;
}

char LogText::At(std::size_t offset) const
{
    // The offset must be below m_size: at the end ChunkOf still answers with the last chunk, and
    // the position would lie behind its last byte.
    const std::size_t chunk = ChunkOf(offset);
    return m_chunks[chunk].bytes[offset - m_byteStart[chunk]];
}

// --- Appending and replacing -----------------------------------------------

void LogText::StartChunk()
{
    // Entries for the chunks before stay valid; the new one's is made when
    // next asked for.
    m_chunks.emplace_back();
}

void LogText::AppendToLast(std::string_view bytes)
{
    Chunk& last = m_chunks.back();
    // The bytes must not be empty, as front() is read below. A CR already at the end of the chunk
    // and an LF at the front of the new bytes form a break that neither part shows alone, hence
    // the extra one.
    std::size_t added = CountBreaks(bytes);
    if (!last.bytes.empty() && last.bytes.back() == '\r' && bytes.front() == '\n')
        ++added;
    // Filled by appends, a chunk takes exactly its size from the heap.
    if (last.bytes.capacity() < m_chunkBytes)
        last.bytes.reserve(m_chunkBytes);
    last.bytes.append(bytes);
    last.breaks += added;
    m_breaks += added;
    m_size += bytes.size();
}

void LogText::AppendBytes(std::string_view bytes)
{
    // Each round fills the last chunk or starts a new one. With chunks of 8 bytes and 6 in use,
    // "7\r\n" first puts in only the 7; the next round has room for the CR alone, so the pair goes
    // into a new chunk.
    while (!bytes.empty()) {
        if (m_chunks.empty())
            StartChunk();
        std::string& last = m_chunks.back().bytes;
        // Not a test for equality, because JoinBrokenPair can leave a chunk one byte over the
        // size.
        if (last.size() >= m_chunkBytes) {
            if (last.back() == '\r' && bytes.front() == '\n') {
                // The CR moves on with its LF into the new chunk; alone at
                // the end it was no break, so no count changes.
                last.pop_back();
                StartChunk();
                m_chunks.back().bytes.reserve(m_chunkBytes);
                m_chunks.back().bytes.push_back('\r');
            } else {
                StartChunk();
            }
            continue;
        }
        std::size_t take = std::min(m_chunkBytes - last.size(), bytes.size());
        if (take < bytes.size() && bytes[take - 1] == '\r' && bytes[take] == '\n') {
            // Keep the pair whole: leave its CR for the next chunk.
            if (--take == 0) {
                StartChunk();
                continue;
            }
        }
        AppendToLast(bytes.substr(0, take));
        bytes.remove_prefix(take);
    }
}

void LogText::Append(std::string_view line)
{
    const std::size_t oldSize = m_size;
    // Keeps the form in which the text ends: "a\r\n" and the line "b" give "a\r\nb\r\n", while "a"
    // and "b" give "a\r\nb". Appending is not recorded as a step, so Undo does not take readings
    // away.
    if (m_size == 0 || EndsWithBreak()) {
        AppendBytes(line);
        AppendBytes(kLineBreak);
    } else {
        AppendBytes(kLineBreak);
        AppendBytes(line);
    }
    Notify({ ChangeKind::Appended, oldSize, 0, m_size - oldSize });
}

// Telling the observers is left to Clear and Replace, so that Replace reports a single Reset and
// no empty text in between. The history goes as well, since its offsets point into the text
// dropped here.
void LogText::ResetContents()
{
    m_chunks = {};
    m_size = 0;
    m_breaks = 0;
    m_byteStart = {};
    m_breakStart = {};
    m_indexValid = 0;
    m_lastBreak.valid = false;
    ClearHistory();
}

void LogText::Clear()
{
    const std::size_t oldSize = m_size;
    ResetContents();
    Notify({ ChangeKind::Reset, 0, oldSize, 0 });
}

void LogText::Replace(std::string_view text)
{
    const std::size_t oldSize = m_size;
    ResetContents();
    AppendBytes(text);
    Notify({ ChangeKind::Reset, 0, oldSize, m_size });
}

// --- Editing -----------------------------------------------------------------

void LogText::Recount(std::size_t chunk)
{
    Chunk& c = m_chunks[chunk];
    const std::size_t breaks = CountBreaks(c.bytes);
    m_breaks = m_breaks - c.breaks + breaks;
    c.breaks = breaks;
}

bool LogText::JoinBrokenPair(std::size_t left)
{
    std::string& leftBytes = m_chunks[left].bytes;
    std::string& rightBytes = m_chunks[left + 1].bytes;
    if (leftBytes.empty() || rightBytes.empty() || leftBytes.back() != '\r' || rightBytes.front() != '\n')
        return false;
    // The LF moves left, which may leave the right chunk empty and the left one a byte longer.
    // Settle removes the empty chunk and recounts the breaks afterwards.
    leftBytes.push_back('\n');
    rightBytes.erase(0, 1);
    return true;
}

// Works on the chunks from first up to but not including end, and end follows every chunk added or
// removed. The order counts: empty chunks go before neighbours are compared, pairs are mended once
// the joins have settled where the edges lie, and counting comes last because each earlier step
// moves bytes.
void LogText::Settle(std::size_t first, std::size_t end)
{
    // m_breaks stays the sum of the chunks' counts throughout; the counts of
    // the chunks in the range are made right at the end.
    auto removeChunk = [&](std::size_t c) {
        // Takes out the count the chunk had on record, even if its bytes now live in its
        // neighbour; Recount adds them there.
        m_breaks -= m_chunks[c].breaks;
        m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(c));
        --end;
    };

    // Split chunks grown past the chunk size into even pieces.
    for (std::size_t c = first; c < end;) {
        if (m_chunks[c].bytes.size() <= m_chunkBytes) {
            ++c;
            continue;
        }
        const std::string whole = std::move(m_chunks[c].bytes);
        // Rounded up, with the last piece taking what the division leaves over: 20 bytes at a
        // chunk size of 8 make 3 pieces of 6, 6 and 8.
        const std::size_t pieces = (whole.size() + m_chunkBytes - 1) / m_chunkBytes;
        std::vector<Chunk> parts;
        parts.reserve(pieces);
        std::size_t begin = 0;
        for (std::size_t i = 1; i <= pieces; ++i) {
            std::size_t pieceEnd = i == pieces ? whole.size() : whole.size() / pieces * i;
            // A cut between CR and LF moves one byte back, so the pair starts the next piece.
            if (pieceEnd < whole.size() && whole[pieceEnd - 1] == '\r' && whole[pieceEnd] == '\n')
                --pieceEnd;
            parts.push_back({ whole.substr(begin, pieceEnd - begin), 0 });
            begin = pieceEnd;
        }
        // The pieces start with a count of 0, so the old count must leave the sum here for Recount
        // to add the new ones correctly.
        m_breaks -= m_chunks[c].breaks;
        m_chunks[c] = std::move(parts.front());
        m_chunks.insert(m_chunks.begin() + static_cast<std::ptrdiff_t>(c) + 1,
            std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
        end += pieces - 1;
        c += pieces;
    }

    for (std::size_t c = first; c < end;) {
        if (m_chunks[c].bytes.empty())
            removeChunk(c);
        else
            ++c;
    }

    // Join small neighbours so that erasing does not leave crumbs.
    for (std::size_t c = first; c + 1 < end;) {
        std::string& left = m_chunks[c].bytes;
        std::string& right = m_chunks[c + 1].bytes;
        // Fitting together is not enough; one side must be under a quarter of the size. At a size
        // of 1000, chunks of 200 and 700 are joined, while 300 and 600 stay apart.
        const bool small = left.size() < m_chunkBytes / 4 || right.size() < m_chunkBytes / 4;
        if (small && left.size() + right.size() <= m_chunkBytes) {
            left += right;
            removeChunk(c + 1);
            // Stays at the same chunk, which may have room for the next neighbour too.
            continue;
        }
        ++c;
    }

    // No CR LF pair may straddle two chunks.
    for (std::size_t c = first; c + 1 < end;) {
        if (JoinBrokenPair(c) && m_chunks[c + 1].bytes.empty()) {
            removeChunk(c + 1);
            continue;
        }
        ++c;
    }

    for (std::size_t c = first; c < end; ++c)
        Recount(c);
}

void LogText::Splice(std::size_t offset, std::size_t length, std::string_view text)
{
    offset = std::min(offset, m_size);
    length = std::min(length, m_size - offset);
    if (m_chunks.empty()) {
        // AppendBytes keeps m_size and m_breaks itself, so neither Settle nor the sum below is
        // needed.
        AppendBytes(text);
        InvalidateFrom(0);
        return;
    }
    const std::size_t first = ChunkOf(offset);
    const std::size_t firstLocal = offset - m_byteStart[first];
    std::size_t last = first;
    std::size_t lastLocal = firstLocal + length;
    if (length > 0) {
        // Looks up the last byte removed and not the one behind it, so that a removal ending
        // exactly at a chunk's edge leaves the next chunk out. With chunks of 10 and 7 bytes,
        // removing 5 bytes from offset 5 stays within the first.
        last = ChunkOf(offset + length - 1);
        lastLocal = offset + length - m_byteStart[last];
    }

    if (first == last) {
        m_chunks[first].bytes.replace(firstLocal, length, text);
    } else {
        // The new text goes to the end of the first chunk, the last one loses its front, and those
        // between vanish whole. Only the counts of the vanished ones leave m_breaks here; the
        // first and last keep their old counts until Settle recounts them.
        std::string& head = m_chunks[first].bytes;
        head.erase(firstLocal);
        head.append(text);
        m_chunks[last].bytes.erase(0, lastLocal);
        for (std::size_t c = first + 1; c < last; ++c)
            m_breaks -= m_chunks[c].breaks;
        m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(first) + 1,
            m_chunks.begin() + static_cast<std::ptrdiff_t>(last));
        last = first + 1;
    }
    m_size = m_size - length + text.size();

    // The chunk on either side takes part: a pair may now straddle its edge
    // and a small chunk may join it.
    const std::size_t low = first > 0 ? first - 1 : 0;
    // The bound is exclusive, so adding 2 takes in the one chunk behind last, if there is one.
    const std::size_t high = std::min(last + 2, m_chunks.size());
    InvalidateFrom(low);
    Settle(low, high);
}

void LogText::Insert(std::size_t offset, std::string_view text, UndoGrouping grouping)
{
    ReplaceRange(offset, 0, text, grouping);
}

void LogText::Erase(std::size_t offset, std::size_t length, UndoGrouping grouping)
{
    ReplaceRange(offset, length, {}, grouping);
}

void LogText::ReplaceRange(std::size_t offset, std::size_t length, std::string_view text, UndoGrouping grouping)
{
    // Limited here as well as in Splice, because the step and the notice must carry the range
    // really replaced.
    offset = std::min(offset, m_size);
    length = std::min(length, m_size - offset);
    if (length == 0 && text.empty())
        return;
    // The removed bytes have to be copied before Splice destroys them.
    UndoStep step { offset, Slice(offset, length), std::string(text), grouping };
    Splice(offset, length, text);
    // The undone steps fit only the text as it was before this edit, so they can no longer be
    // redone.
    m_redo.clear();
    Record(std::move(step));
    // Comes last, so that observers reading the text or its history find both finished.
    Notify({ ChangeKind::Edited, offset, length, text.size() });
}

void LogText::Record(UndoStep step)
{
    // Steps join only while the group is open and both are typing. After "a" at offset 5, "b" at 6
    // makes one step "ab"; after a backspace that took "c" at 5, one that takes "b" at 4 makes one
    // step removing "bc" at 4.
    const bool joinable = m_groupOpen && step.grouping == UndoGrouping::Typing && !m_undo.empty()
        && m_undo.back().grouping == UndoGrouping::Typing;
    m_groupOpen = step.grouping == UndoGrouping::Typing;
    if (joinable) {
        UndoStep& previous = m_undo.back();
        const std::size_t added = step.removed.size() + step.inserted.size();
        // The previous step may have removed bytes too: characters typed over a selection join the
        // step that replaced it, and one Undo brings the selection back.
        if (step.removed.empty() && !previous.inserted.empty() && step.offset == previous.offset + previous.inserted.size()) {
            // Typing on.
            previous.inserted += step.inserted;
            m_undoBytes += added;
            return;
        }
        if (step.inserted.empty() && previous.inserted.empty()) {
            if (step.offset + step.removed.size() == previous.offset) {
                // Backspace on.
                previous.removed.insert(0, step.removed);
                previous.offset = step.offset;
                m_undoBytes += added;
                return;
            }
            if (step.offset == previous.offset) {
                // Delete on.
                previous.removed += step.removed;
                m_undoBytes += added;
                return;
            }
        }
    }
    m_undoBytes += step.removed.size() + step.inserted.size();
    m_undo.push_back(std::move(step));
    // The oldest steps go first. The newest always stays, even if it alone is over the limit.
    while (m_undoBytes > kUndoBytesLimit && m_undo.size() > 1) {
        m_undoBytes -= m_undo.front().removed.size() + m_undo.front().inserted.size();
        m_undo.pop_front();
    }
}

std::optional<TextRange> LogText::Undo()
{
    if (m_undo.empty())
        return std::nullopt;
    UndoStep step = std::move(m_undo.back());
    m_undo.pop_back();
    m_undoBytes -= step.removed.size() + step.inserted.size();
    // What is typed next must form a step of its own and not join the one now at the end of
    // m_undo.
    m_groupOpen = false;
    // Appends only ever add after every edit in the history, so the step's
    // offset still points at the bytes it put there.
    Splice(step.offset, step.inserted.size(), step.removed);
    const TextRange restored { step.offset, step.removed.size() };
    // Made before the step is moved to m_redo, which leaves its strings unusable here.
    const TextChange change { ChangeKind::Edited, step.offset, step.inserted.size(), step.removed.size() };
    m_redo.push_back(std::move(step));
    Notify(change);
    return restored;
}

std::optional<TextRange> LogText::Redo()
{
    if (m_redo.empty())
        return std::nullopt;
    UndoStep step = std::move(m_redo.back());
    m_redo.pop_back();
    m_groupOpen = false;
    // The mirror of Undo: the removed bytes go out again and the inserted ones come back. The rest
    // of m_redo is kept, since this retraces an earlier edit and does not make a new one.
    Splice(step.offset, step.removed.size(), step.inserted);
    const TextRange restored { step.offset, step.inserted.size() };
    const TextChange change { ChangeKind::Edited, step.offset, step.removed.size(), step.inserted.size() };
    // m_undoBytes covers only the steps in m_undo: Undo took this step's bytes off, so they are
    // added again.
    m_undoBytes += step.removed.size() + step.inserted.size();
    m_undo.push_back(std::move(step));
    Notify(change);
    return restored;
}

void LogText::ClearHistory()
{
    m_undo.clear();
    m_redo.clear();
    m_undoBytes = 0;
    m_groupOpen = false;
}

// --- Observers and accounting ------------------------------------------------

LogText::ObserverId LogText::AddObserver(Observer observer)
{
    // Ids count up and are not given out twice, so removing an old id cannot hit another observer.
    const ObserverId id = m_nextObserver++;
    m_observers.emplace_back(id, std::move(observer));
    return id;
}

void LogText::RemoveObserver(ObserverId id)
{
    std::erase_if(m_observers, [id](auto const& entry) { return entry.first == id; });
}

void LogText::Notify(TextChange const& change)
{
    // By index: an observer may remove itself.
    for (std::size_t i = 0; i < m_observers.size(); ++i)
        m_observers[i].second(change);
}

std::size_t LogText::MemoryBytes() const
{
    // Adds up capacities and not sizes, since reserved room is held as well; the 1 for each chunk
    // is the string's closing zero. It is an estimate, as the allocator's own overhead is left
    // out.
    std::size_t bytes = m_chunks.capacity() * sizeof(Chunk);
    for (auto const& chunk : m_chunks)
        bytes += chunk.bytes.capacity() + 1;
    bytes += (m_byteStart.capacity() + m_breakStart.capacity()) * sizeof(std::size_t);
    for (auto const& step : m_undo)
        bytes += sizeof(UndoStep) + step.removed.capacity() + step.inserted.capacity();
    for (auto const& step : m_redo)
        bytes += sizeof(UndoStep) + step.removed.capacity() + step.inserted.capacity();
    return bytes;
}

}
