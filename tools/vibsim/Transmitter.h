#pragma once

#include "Output.h"
#include "PacketGenerator.h"
#include "Options.h"
#include "Random.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ostrel::vibsim {

// A run of bytes for the line: a packet, garbage between packets, or the
// front half of a packet cut off by a hang-up.
struct Piece {
    enum class Kind {
        Packet,
        Noise,
        Fragment,
    };
    Kind kind { Kind::Packet };
    std::string bytes;
    Packet packet; // for Kind::Packet
};

// What has actually been written.
struct Totals {
    std::uint64_t packets { 0 };
    std::uint64_t wellFormed { 0 };
    std::uint64_t malformed { 0 };
    std::uint64_t bytes { 0 };
    std::uint64_t dropped { 0 }; // packets that found the buffer full
};

// Writes pieces to the output without ever blocking, keeping the line
// intact: a piece that found the buffer full part way is finished before
// anything else is written, and pieces that find it full are dropped whole.
// A packet counts as sent (and is logged) once its last byte is written.
class Transmitter {
public:
    // `log` (may be null) gets "X Y" of each well-formed packet sent.
    Transmitter(Output&, std::FILE* log, SplitWrites, std::uint64_t seed);

    // Writes the pieces in order, each in one go, or cut at random places
    // with short pauses when splitting. Returns false when the output can
    // take no more for good.
    bool Send(std::vector<Piece>);

    // Goes on with a piece cut short; returns whether it is now finished.
    bool FinishPending();
    bool HasPending() const { return !m_pending.empty(); }
    // Whether the piece cut short is a packet (not sent yet, but on its way).
    bool PendingIsPacket() const { return HasPending() && m_pendingPiece.kind == Piece::Kind::Packet; }

    const Totals& GetTotals() const { return m_totals; }
    bool Failed() const { return m_failed; }

private:
    // Positions in `bytes` after which to pause; empty unless splitting.
    std::vector<std::size_t> CutPositions(const std::vector<Piece>&, std::size_t totalSize);
    void Completed(const Piece&);
    void Dropped(const Piece&);

    Output& m_output;
    std::FILE* m_log { nullptr };
    SplitWrites m_split { SplitWrites::No };
    Random m_random;
    std::string m_pending; // the unwritten rest of m_pendingPiece
    Piece m_pendingPiece;
    Totals m_totals;
    bool m_dropping { false };
    bool m_failed { false };
};

}
