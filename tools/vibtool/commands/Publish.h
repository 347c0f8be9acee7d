#pragma once

#include "vibtool/commands/Options.h"
#include "vibtool/commands/PublishCursor.h"
#include "vibtool/commands/PublishFormat.h"
#include "vibtool/commands/PublishSource.h"
#include "vibtool/io/BrokerLink.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// publish: every reading to an MQTT broker, at least once, in order, each
// with a timestamp that a resend repeats exactly.
namespace ostrel::vibtool {

struct PublishSettings {
    std::string broker;
    std::string topicPrefix { "ostrel" };
    std::string site;
    std::string instrument;
    PayloadFormat format { PayloadFormat::Line };
    // A batch goes when it holds this many readings, or its first reading
    // waited this long.
    int batchReadings { 128 };
    int batchMilliseconds { 100 };
    // Batches sent and not yet acknowledged, at most.
    int window { 32 };
    int statusMilliseconds { 5000 };
    // The cursor is written at most this often (and at the end).
    int cursorMilliseconds { 1000 };
    // The longest wait between two attempts after a failure.
    int longestBackOffMilliseconds { 30000 };

    std::string Topic(std::string_view leaf) const { return topicPrefix + "/" + site + "/" + instrument + "/" + std::string(leaf); }
};

// The retained JSON of the meta topic: the instrument, the site, the
// units, the payload's format and schema.
std::string MetaPayload(PublishSettings const& settings);

// The publishing loop, driven by Step: connects (and connects again after
// an outage, with back-off), sends the readings in batches within a window,
// moves the cursor on as the broker acknowledges them in order, and after a
// refused publish or a lost connection sends again from the cursor.
class Publisher {
public:
    Publisher(PublishSettings settings, ReadingSource& source, BrokerLink& link, std::string cursorPath, std::function<void(std::string const&)> tell);

    // Goes to the cursor's position (or the start).
    void Start(std::int64_t nowMs);

    struct Stepped {
        // Every reading is acknowledged (files given), or the source failed.
        bool done { false };
        // Nothing is due before this many milliseconds.
        int waitMs { 0 };
    };
    // One round: the link's events (waiting for them up to what is due),
    // connecting, sending.
    Stepped Step(std::int64_t nowMs);
    // After a stop: the acknowledgements of what is in flight, no new
    // sending; true once nothing is in flight.
    bool Drain(std::int64_t nowMs, int waitMs);
    enum class Ending {
        // Every reading acknowledged: the cursor goes.
        AllAcknowledged,
        // Stopped (or failed) before: the cursor stays for the next run.
        Stopped,
    };
    // Writes the cursor (or removes it), tells the broker it goes offline
    // and disconnects.
    void Close(std::int64_t nowMs, Ending ending);

    bool Online() const { return m_state == State::Online; }
    StreamPosition const& Acknowledged() const { return m_acked; }
    std::uint64_t ReadingsAcknowledged() const { return m_readingsAcked; }
    // Why the readings could not all be published (a file not readable).
    std::optional<std::string> const& Failure() const { return m_failure; }
    MqttVersion Version() const { return m_version; }

private:
    enum class State {
        // Waiting to connect (m_dueMs).
        Waiting,
        Connecting,
        Online,
        // Online after a refused publish: sending again at m_dueMs.
        Holding,
    };
    // How much goes out at once. A broker that refuses a publish may drop
    // the connection when more refused ones follow close behind (Mosquitto
    // 2.0 does), before its refusal has been read. So after connecting the
    // meta message goes alone, and the window opens once the broker has
    // taken it; after a refused batch, one batch goes until one is taken.
    enum class Opening {
        Meta,
        FirstBatch,
        Open,
    };
    struct Batch {
        int messageId { 0 };
        std::uint32_t readings { 0 };
        StreamPosition end;
        bool acknowledged { false };
    };

    void HandleEvents(std::vector<LinkEvent> const& events, std::int64_t nowMs);
    void Connect(std::int64_t nowMs);
    void LostConnection(std::string const& reason, std::int64_t nowMs);
    // Back to the cursor: what was sent and not acknowledged goes again.
    void Rewind();
    bool Fill(std::int64_t nowMs);
    bool SendBatch(std::int64_t nowMs);
    void SendStatus(std::int64_t nowMs);
    void SendMeta();
    enum class Saving {
        Now,
        // When cursorMilliseconds have passed since the last time.
        WhenDue,
    };
    void SaveCursor(std::int64_t nowMs, Saving saving);
    int BackOff();
    std::string Where() const;

    PublishSettings m_settings;
    ReadingSource& m_source;
    BrokerLink& m_link;
    std::string m_cursorPath;
    std::function<void(std::string const&)> m_tell;
    PayloadWriter m_writer;
    Stamper m_stamper;

    State m_state { State::Waiting };
    Opening m_opening { Opening::Meta };
    // The meta message while its answer is awaited.
    std::optional<int> m_metaId;
    MqttVersion m_version { MqttVersion::V5 };
    std::int64_t m_dueMs { 0 };
    int m_backOffMs { 0 };
    std::deque<Batch> m_inFlight;
    // The batch being gathered.
    std::string m_payload;
    std::uint32_t m_batchReadings { 0 };
    std::int64_t m_batchStartMs { 0 };
    StreamPosition m_batchEnd;
    bool m_sourceEnded { false };

    StreamPosition m_acked;
    std::uint64_t m_readingsAcked { 0 };
    bool m_cursorDirty { false };
    std::int64_t m_cursorSavedMs { 0 };
    std::string m_cursorProblem;
    std::int64_t m_statusDueMs { 0 };
    // Ids of the status and meta messages sent, for their answers.
    std::vector<int> m_otherIds;
    std::optional<std::string> m_failure;
};

// Runs publish as the options ask; the exit status.
int RunPublish(Options const& options);

}
