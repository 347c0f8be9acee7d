#pragma once

#include "support/MosquittoBroker.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace ostrel::testing {

enum class MqttVersion {
    V311,
    V5,
};

// Whether the broker keeps the client's session (its subscriptions and the
// QoS 1 messages queued for it) while it is away.
enum class Session {
    Clean,
    Persistent,
};

struct ClientSettings {
    ClientSettings(std::string id, BrokerUser who = kReaderUser, MqttVersion protocol = MqttVersion::V311,
        Session kept = Session::Persistent, std::string hostName = "127.0.0.1", std::string ca = {})
        : clientId(std::move(id))
        , user(who)
        , version(protocol)
        , session(kept)
        , host(std::move(hostName))
        , caFile(std::move(ca))
    {
    }

    std::string clientId;
    BrokerUser user;
    MqttVersion version;
    Session session;
    // TLS: the host name to check and the CA file; plain when caFile is empty.
    std::string host;
    std::string caFile;
    // The port connected to instead of the broker's own (a relay in front of
    // it); 0 for the broker's.
    int port { 0 };
};

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    bool retained { false };
};

// One reading as the readings topic carries it.
struct PublishedReading {
    std::int64_t x { 0 };
    std::int64_t y { 0 };
    std::int64_t number { 0 };
    // The reading's time, in nanoseconds since the epoch.
    std::int64_t nanoseconds { 0 };
    // When its message reached this client.
    std::chrono::steady_clock::time_point arrived {};
};

// The readings of a payload: InfluxDB line protocol (a line each) or a JSON
// array of objects; nothing for a line that is neither.
std::vector<PublishedReading> ParseReadings(const std::string& payload);

// An MQTT client of the test broker (libmosquitto, its network loop on a
// thread of its own, reconnecting by itself when the broker comes back).
// As a subscriber it collects what arrives on its topic filter at QoS 1;
// with a persistent session it misses nothing while the broker restarts.
class BrokerClient {
public:
    BrokerClient(const TestBroker& broker, ClientSettings settings);
    ~BrokerClient();
    BrokerClient(const BrokerClient&) = delete;
    BrokerClient& operator=(const BrokerClient&) = delete;

    // Connects and waits for the broker's answer: empty, or why the client
    // is not connected.
    std::string Connect(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Subscribes at QoS 1 (again after each reconnection); whether the broker
    // granted it.
    bool Subscribe(const std::string& filter, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Connect and Subscribe in one: empty, or why the client is not
    // subscribed.
    std::string ConnectAndSubscribe(const std::string& filter, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Publishes at QoS 1 and waits for the broker's acknowledgement: its
    // reason code (below 0x80 accepted: 0, or under MQTT 5 0x10 when nobody
    // subscribes; 0x87 not authorised), or nothing when none came.
    std::optional<int> Publish(const std::string& topic, const std::string& payload,
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void Disconnect();

    std::vector<ReceivedMessage> Messages() const;
    // Every reading that arrived on a topic ending in "/readings", in order
    // of arrival, repeats included.
    std::vector<PublishedReading> Readings() const;
    // Waits until done(readings) holds; whether it did before the timeout.
    bool WaitUntil(const std::function<bool(const std::vector<PublishedReading>&)>& done, std::chrono::milliseconds timeout);
    // Waits until done(messages) holds; whether it did before the timeout.
    bool WaitForMessages(const std::function<bool(const std::vector<ReceivedMessage>&)>& done, std::chrono::milliseconds timeout);
    // Waits until at least count readings arrived.
    bool WaitForReadings(std::size_t count, std::chrono::milliseconds timeout);

private:
    // libmosquitto's callbacks, on its network thread.
    struct Callbacks;
    friend struct Callbacks;

    const TestBroker& m_broker;
    ClientSettings m_settings;
    mosquitto* m_client { nullptr };
    bool m_looping { false };

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<int> m_connectCode;
    // What libmosquitto logged as errors (a TLS handshake's failure).
    std::string m_errors;
    std::vector<std::string> m_filters;
    int m_subscribeMid { -1 };
    bool m_subscribed { false };
    int m_publishMid { -1 };
    std::optional<int> m_publishReason;
    std::vector<ReceivedMessage> m_messages;
    std::vector<PublishedReading> m_readings;
};

}
