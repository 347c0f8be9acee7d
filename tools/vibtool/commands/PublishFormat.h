#pragma once

#include "vibtool/dating/Moments.h"

#include <cstdint>
#include <string>
#include <string_view>

// publish: the readings' full timestamps and the payloads they travel in.
namespace ostrel::vibtool {

// A reading's place within its second: the k-th reading of a second (in
// stream order, from 0) lies k slots of 1/1280 s after the second's start.
inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t kSlotsPerSecond = 1280;
inline constexpr std::int64_t kSlotNanos = kNanosPerSecond / kSlotsPerSecond; // 781,250

// Where the timestamps have come to: the moment of the last reading
// stamped and its slot. Kept in the cursor, so that a resume stamps every
// reading as the first pass did.
struct StampState {
    bool started { false };
    Moment moment { 0 };
    std::int64_t slot { 0 };

    bool operator==(StampState const&) const = default;
};

// The nanoseconds after the start of its second of the reading in slot k:
// k slots of 1/1280 s up to the 1,280th reading, then 1 ns steps after the
// last slot, and the second's last nanosecond for any reading beyond
// those (not unique any more; no instrument comes near).
std::int64_t SlotNanos(std::int64_t slot);

// The seconds since the epoch (UTC) of a local civil moment, as the
// system's time zone has it; in a repeated hour (summer time ending) the
// first of the two.
std::int64_t UtcSeconds(Moment moment);

// Gives each reading its full timestamp in nanoseconds since the epoch,
// unique within the stream and the same however often the stream is
// walked from the same state.
class Stamper {
public:
    Stamper() = default;
    explicit Stamper(StampState state)
        : m_state(state)
    {
    }

    std::int64_t Stamp(Moment moment);
    StampState State() const { return m_state; }
    void Reset(StampState state) { m_state = state; }

private:
    StampState m_state;
    // The last moment converted, and its seconds since the epoch.
    Moment m_cachedMoment { 0 };
    std::int64_t m_cachedUtc { 0 };
    bool m_cached { false };
};

// "2026-12-14T10:00:00.000781250Z".
std::string Rfc3339(std::int64_t nanos);

enum class PayloadFormat {
    // InfluxDB line protocol, one line a reading.
    Line,
    // A JSON array of objects.
    Json,
};

// A tag value or measurement name escaped as line protocol asks: a comma,
// an equals sign, a blank and a backslash take a backslash before them.
std::string EscapeTag(std::string_view text);
// A JSON string's contents escaped.
std::string EscapeJson(std::string_view text);

// Writes the readings of one message.
class PayloadWriter {
public:
    PayloadWriter(PayloadFormat format, std::string_view site, std::string_view instrument);

    // A message is Begin, Add for each reading, End, on an empty payload.
    void Begin(std::string& payload) const;
    void Add(std::string& payload, std::int64_t nanos, std::int32_t x, std::int32_t y, std::int64_t number) const;
    void End(std::string& payload) const;

    PayloadFormat Format() const { return m_format; }

private:
    PayloadFormat m_format;
    // "vibration,site=S,instrument=I x=".
    std::string m_linePrefix;
};

// The measurement of line protocol, and the schema the meta topic tells.
inline constexpr std::string_view kMeasurement = "vibration";

}
