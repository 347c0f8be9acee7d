#pragma once

#include "core/measurement/WatchClock.h"

#include <chrono>
#include <optional>
#include <string>

namespace ostrel::measurement {

// What a chunk of received bytes carried.
enum class ReceivedBytes {
    // At least part of a packet: a whole one (handled or rejected) or the
    // start or continuation of one still open.
    PacketData,
    // Only bytes outside any packet, which the framer drops.
    NoiseOnly,
};

// Notices an instrument that has gone quiet while the port stays open: no
// byte for kSilence, or only noise and no packet for kSilence. The notice
// names the time of the last byte (or packet) and clears as soon as packet
// data comes again.
class SilenceWatch {
public:
    static constexpr std::chrono::seconds kSilence { 10 };

    explicit SilenceWatch(WatchClock& clock)
        : m_clock(clock)
    {
    }

    // The user opened the port: a new reception with nothing received yet.
    void PortOpened();
    // The port came back by itself after the line was lost: what arrived
    // before stays known, and the quiet span is counted from now.
    void PortResumed();
    void PortClosed();
    bool Watching() const { return m_open; }

    // Bytes arrived just now. Says whether the notice changed.
    bool BytesArrived(ReceivedBytes kind);
    // Looks at the time again. Says whether the notice changed.
    bool Check();

    // What the status line says; empty while all is well.
    const std::string& Notice() const { return m_notice; }

private:
    bool Update(const WatchInstant& now);

    WatchClock& m_clock;
    bool m_open { false };
    WatchInstant m_openedAt {};
    std::optional<WatchInstant> m_lastByte;
    std::optional<WatchInstant> m_lastPacketData;
    std::string m_notice;
};

}
