/*
 * Sends batches of pieces through an Output and keeps count of what became of the packets. Send
 * first finishes a piece that an earlier call left half written, then joins the new pieces, writes
 * them in one go or in random cuts, and sorts them into completed, pending and dropped. At most
 * one piece is pending at a time, and nothing may be written before its tail. Once m_failed is
 * set, Send refuses further work.
 */
#include "Transmitter.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace ostrel::vibsim {

namespace {

// Differs from the stream numbers in PacketGenerator.cpp, so splitting does not change the
// readings or faults of a seed.
constexpr std::uint64_t kSplitStream = 3;

}

Transmitter::Transmitter(Output& output, std::FILE* log, SplitWrites split, std::uint64_t seed)
    : m_output(output)
    , m_log(log)
    , m_split(split)
    , m_random(seed, kSplitStream)
{
}

bool Transmitter::FinishPending()
{
    if (m_pending.empty())
        return true;
    const auto result = m_output.Write(m_pending);
    m_totals.bytes += result.written;
    m_pending.erase(0, result.written);
    if (result.status == WriteStatus::Gone || result.status == WriteStatus::Failed)
        m_failed = true;
    if (!m_pending.empty())
        return false;
    Completed(m_pendingPiece);
    return true;
}

// False means the output has failed; dropped packets alone still give true.
bool Transmitter::Send(std::vector<Piece> pieces)
{
    if (m_failed)
        return false;
    if (!FinishPending()) {
        // The old tail still blocks the line, and new bytes now would land in the middle of that
        // piece.
        for (const auto& piece : pieces)
            Dropped(piece);
        return !m_failed;
    }

    std::string bytes;
    for (const auto& piece : pieces)
        bytes += piece.bytes;
    auto cuts = CutPositions(pieces, bytes.size());
    // The end is the last cut, so without splitting the loop below makes exactly one write.
    cuts.push_back(bytes.size());

    // Pieces count as sent as soon as their last byte is written.
    std::size_t completed = 0;
    std::size_t completedEnd = 0;
    const auto completeUpTo = [&](std::size_t written) {
        while (completed < pieces.size() && completedEnd + pieces[completed].bytes.size() <= written) {
            completedEnd += pieces[completed].bytes.size();
            Completed(pieces[completed++]);
        }
    };

    std::size_t written = 0;
    for (std::size_t i = 0; i < cuts.size() && written < bytes.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200 + m_random.Below(1300)));
        const auto result = m_output.Write(std::string_view(bytes).substr(written, cuts[i] - written));
        written += result.written;
        completeUpTo(written);
        if (result.status == WriteStatus::Gone || result.status == WriteStatus::Failed)
            m_failed = true;
        if (result.status != WriteStatus::Done)
            break;
    }
    m_totals.bytes += written;

    // A piece cut short waits for room; the rest are dropped.
    for (std::size_t i = completed; i < pieces.size(); ++i) {
        // With three 9-byte pieces and 13 bytes written, the first is complete, the second starts
        // at 9 and leaves its last 5 bytes pending, and the third starts at 18 and is dropped.
        const std::size_t start = completedEnd;
        completedEnd += pieces[i].bytes.size();
        if (start < written) {
            // The tail is copied before the piece is moved away; the whole piece is kept so that
            // Completed can count and log it later.
            m_pending = pieces[i].bytes.substr(written - start);
            m_pendingPiece = std::move(pieces[i]);
        } else {
            Dropped(pieces[i]);
        }
    }
    // Only a batch that got through whole ends a spell of dropping and lets the next one be
    // reported.
    if (written == bytes.size())
        m_dropping = false;
    return !m_failed;
}

std::vector<std::size_t> Transmitter::CutPositions(const std::vector<Piece>& pieces, std::size_t totalSize)
{
    std::vector<std::size_t> cuts;
    if (m_split == SplitWrites::No)
        return cuts;
    // One or two cuts inside each piece of more than one byte.
    std::size_t start = 0;
    for (const auto& piece : pieces) {
        const auto size = piece.bytes.size();
        if (size > 1) {
            const auto cutCount = 1 + m_random.Below(2);
            // For a 9-byte piece starting at 9 this gives 10 to 17, so a cut never falls on the
            // piece's edge.
            for (std::uint64_t i = 0; i < cutCount; ++i)
                cuts.push_back(start + 1 + m_random.Below(size - 1));
        }
        start += size;
    }
    std::sort(cuts.begin(), cuts.end());
    // Two draws may coincide and leave a single cut. Send relies on ascending, distinct offsets,
    // as it subtracts what is already written.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::erase_if(cuts, [&](std::size_t cut) { return cut == 0 || cut >= totalSize; });
    return cuts;
}

// Only well-formed packets reach the log, so it lists the readings a receiver should accept, in
// the order they were sent.
void Transmitter::Completed(const Piece& piece)
{
    if (piece.kind != Piece::Kind::Packet)
        return;
    ++m_totals.packets;
    if (piece.packet.IsWellFormed()) {
        ++m_totals.wellFormed;
        if (m_log)
            std::fprintf(m_log, "%d %d\n", piece.packet.reading.x, piece.packet.reading.y);
    } else {
        ++m_totals.malformed;
    }
}

void Transmitter::Dropped(const Piece& piece)
{
    if (piece.kind != Piece::Kind::Packet)
        return;
    ++m_totals.dropped;
    // One message per spell of dropping, however many packets are lost in it.
    if (!m_dropping)
        std::fprintf(stderr, "vibsim: the buffer is full (nobody is reading?): dropping packets\n");
    m_dropping = true;
}

}
