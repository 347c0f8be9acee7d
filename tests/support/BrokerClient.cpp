/*
 * Connects a test to an MQTT broker through libmosquitto and collects what arrives. Once Connect
 * has started the network thread, callbacks store results under m_mutex and signal m_changed,
 * while the calling methods send a request and wait on that condition until the result is there or
 * the time is up. Messages on topics ending in /readings are also parsed into readings. Connect
 * has to succeed before Subscribe or Publish can get an answer, and filters are remembered so that
 * a reconnection can subscribe to them again.
 */
#include "support/BrokerClient.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace ostrel::testing {

namespace {

// The number after key= in a line protocol's fields, or after "key": in a
// JSON object; nothing when it is not there.
std::optional<std::int64_t> NumberAfter(std::string_view text, std::string_view key)
{
    std::size_t at = 0;
    while ((at = text.find(key, at)) != std::string_view::npos) {
        // The key must begin a name, so looking for x does not match the end of max=3. The quote
        // and the brace cover JSON, the comma and the blank line protocol.
        const bool starts = at == 0 || text[at - 1] == ',' || text[at - 1] == ' ' || text[at - 1] == '"' || text[at - 1] == '{';
        std::size_t value = at + key.size();
        if (starts && value < text.size() && text[value] == '"')
            ++value;
        if (starts && value < text.size() && (text[value] == '=' || text[value] == ':')) {
            ++value;
            while (value < text.size() && text[value] == ' ')
                ++value;
            // strtoll needs a terminated string, which a view does not promise, hence the copy. 24
            // characters hold any 64-bit number with its sign. Parsing stops at the first
            // character that is not a digit, so 123i gives 123.
            const std::string digits(text.substr(value, 24));
            char* end = nullptr;
            const long long number = std::strtoll(digits.c_str(), &end, 10);
            if (end != digits.c_str())
                return number;
        }
        // Going on past a match that did not fit lets a later one still be found.
        at += key.size();
    }
    return std::nullopt;
}

std::once_flag g_libraryStarted;

}

// The first character that is not blank decides the format: '[' means JSON, anything else line
// protocol. As an example, the line "m x=1,y=2,number=3 1700" gives x 1, y 2, number 3 and 1700
// nanoseconds. An empty payload gives no readings.
std::vector<PublishedReading> ParseReadings(const std::string& payload)
{
    std::vector<PublishedReading> readings;
    const std::string_view text(payload);
    const bool json = text.find_first_not_of(" \r\n\t") != std::string_view::npos && text[text.find_first_not_of(" \r\n\t")] == '[';
    // JSON: one object a reading; line protocol: one line a reading, its
    // time after the last blank.
    const char end = json ? '}' : '\n';
    std::size_t start = json ? text.find('{') : 0;
    while (start != std::string_view::npos && start < text.size()) {
        std::size_t stop = text.find(end, start);
        if (stop == std::string_view::npos)
            stop = text.size();
        const std::string_view item = text.substr(start, stop - start);
        const auto x = NumberAfter(item, "x");
        const auto y = NumberAfter(item, "y");
        const auto number = NumberAfter(item, "number");
        std::optional<std::int64_t> nanoseconds;
        if (json) {
            nanoseconds = NumberAfter(item, "ns");
        } else if (const std::size_t blank = item.find_last_of(' '); blank != std::string_view::npos) {
            const std::string digits(item.substr(blank + 1));
            char* digitsEnd = nullptr;
            const long long value = std::strtoll(digits.c_str(), &digitsEnd, 10);
            if (digitsEnd != digits.c_str())
                nanoseconds = value;
        }
        // An item that lacks any of the four values is left out without an error, as happens with
        // an empty line. The arrival time stays empty here; Received fills it in.
        if (x && y && number && nanoseconds)
            readings.push_back({ *x, *y, *number, *nanoseconds, {} });
        // When the last line has no break, stop is the size of the text, so start goes past it and
        // the loop ends.
        start = json ? text.find('{', stop) : stop + 1;
    }
    return readings;
}

struct BrokerClient::Callbacks {
    static void Connected(mosquitto*, void* self, int code, int, const mosquitto_property*)
    {
        auto& client = *static_cast<BrokerClient*>(self);
        std::vector<std::string> filters;
        {
            std::lock_guard lock(client.m_mutex);
            client.m_connectCode = code;
            // Copied so that the subscribing below runs without the lock, which other callbacks
            // such as Logged take themselves.
            filters = client.m_filters;
        }
        client.m_changed.notify_all();
        // Subscribed again after each reconnection; a persistent session
        // would keep them, a clean one would not.
        if (code == 0)
            for (const std::string& filter : filters)
                mosquitto_subscribe(client.m_client, nullptr, filter.c_str(), 1);
    }
    static void Logged(mosquitto*, void* self, int level, const char* text)
    {
        if (!(level & MOSQ_LOG_ERR))
            return;
        auto& client = *static_cast<BrokerClient*>(self);
        {
            std::lock_guard lock(client.m_mutex);
            client.m_errors += std::string(client.m_errors.empty() ? "" : "; ") + text;
        }
        client.m_changed.notify_all();
    }
    static void Disconnected(mosquitto*, void* self, int, const mosquitto_property*)
    {
        auto& client = *static_cast<BrokerClient*>(self);
        std::lock_guard lock(client.m_mutex);
        // A refusal stays for Connect to tell: libmosquitto drops the
        // connection right after it, perhaps before Connect has looked.
        if (client.m_connectCode == 0)
            client.m_connectCode.reset();
    }
    static void Subscribed(mosquitto*, void* self, int mid, int count, const int* granted)
    {
        auto& client = *static_cast<BrokerClient*>(self);
        {
            std::lock_guard lock(client.m_mutex);
            // Only the answer to the latest Subscribe call counts; those to the subscriptions
            // Connected repeats carry other ids. A granted value of 0 to 2 is a QoS level, and
            // higher ones are refusals.
            if (mid == client.m_subscribeMid)
                client.m_subscribed = count == 1 && granted[0] <= 2;
        }
        client.m_changed.notify_all();
    }
    static void Published(mosquitto*, void* self, int mid, int reason, const mosquitto_property*)
    {
        auto& client = *static_cast<BrokerClient*>(self);
        {
            std::lock_guard lock(client.m_mutex);
            if (mid == client.m_publishMid)
                client.m_publishReason = reason;
        }
        client.m_changed.notify_all();
    }
    static void Received(mosquitto*, void* self, const mosquitto_message* message, const mosquitto_property*)
    {
        auto& client = *static_cast<BrokerClient*>(self);
        ReceivedMessage received { message->topic,
            std::string(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen)),
            message->retain };
        std::vector<PublishedReading> readings;
        if (received.topic.ends_with("/readings"))
            readings = ParseReadings(received.payload);
        // One time for the whole message: readings that came in the same payload share their
        // arrival. Parsing and stamping are done before the lock is taken, to keep it short.
        const auto now = std::chrono::steady_clock::now();
        for (PublishedReading& reading : readings)
            reading.arrived = now;
        {
            std::lock_guard lock(client.m_mutex);
            client.m_messages.push_back(std::move(received));
            client.m_readings.insert(client.m_readings.end(), readings.begin(), readings.end());
        }
        client.m_changed.notify_all();
    }
};

BrokerClient::BrokerClient(const TestBroker& broker, ClientSettings settings)
    : m_broker(broker)
    , m_settings(std::move(settings))
{
    // The library needs starting once per process, however many clients a test program makes.
    std::call_once(g_libraryStarted, [] { mosquitto_lib_init(); });
    // The this pointer comes back as self in each callback, so the client must stay at the same
    // address while the network thread runs. On failure m_client stays null, which Connect reports
    // and Disconnect and the destructor check for.
    m_client = mosquitto_new(m_settings.clientId.c_str(), m_settings.session == Session::Clean, this);
    if (!m_client)
        return;
    mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION,
        m_settings.version == MqttVersion::V5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_username_pw_set(m_client, m_settings.user.name, m_settings.user.password);
    mosquitto_reconnect_delay_set(m_client, 1, 1, false);
    mosquitto_connect_v5_callback_set(m_client, Callbacks::Connected);
    mosquitto_disconnect_v5_callback_set(m_client, Callbacks::Disconnected);
    mosquitto_log_callback_set(m_client, Callbacks::Logged);
    mosquitto_subscribe_callback_set(m_client, Callbacks::Subscribed);
    mosquitto_publish_v5_callback_set(m_client, Callbacks::Published);
    mosquitto_message_v5_callback_set(m_client, Callbacks::Received);
}

BrokerClient::~BrokerClient()
{
    // The network thread has to be stopped before the client is destroyed, since its callbacks use
    // both the client and this object.
    Disconnect();
    if (m_client)
        mosquitto_destroy(m_client);
}

std::string BrokerClient::Connect(std::chrono::milliseconds timeout)
{
    if (!m_client)
        return "libmosquitto could not make a client";
    const bool tls = !m_settings.caFile.empty();
    if (tls) {
        if (const int code = mosquitto_tls_set(m_client, m_settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
            code != MOSQ_ERR_SUCCESS)
            return std::string("TLS settings refused: ") + mosquitto_strerror(code);
        mosquitto_tls_opts_set(m_client, 1, "tlsv1.2", nullptr);
    }
    // A port given in the settings wins; otherwise the presence of a CA file chooses between the
    // broker's TLS port and its plain one.
    const int port = m_settings.port != 0 ? m_settings.port : tls ? m_broker.TlsPort() : m_broker.Port();
    {
        // Clears what an earlier attempt left, or the wait below would end at once on an old
        // result. The lock is released before mosquitto_connect, because Logged may run during
        // that call and takes the same mutex.
        std::lock_guard lock(m_mutex);
        m_errors.clear();
        m_connectCode.reset();
    }
    if (const int code = mosquitto_connect(m_client, m_settings.host.c_str(), port, 30); code != MOSQ_ERR_SUCCESS) {
        std::lock_guard lock(m_mutex);
        return std::string("cannot connect: ") + mosquitto_strerror(code) + (code == MOSQ_ERR_ERRNO ? std::string(" ") + std::strerror(errno) : "")
            + (m_errors.empty() ? "" : " (" + m_errors + ")");
    }
    // A second Connect on the same client keeps the thread that is already running.
    if (!m_looping && mosquitto_loop_start(m_client) == MOSQ_ERR_SUCCESS)
        m_looping = true;
    std::unique_lock lock(m_mutex);
    // A TLS handshake that fails is told only in the log, by the network
    // thread.
    if (!m_changed.wait_for(lock, timeout, [&] { return m_connectCode.has_value() || !m_errors.empty(); }))
        return "the broker did not answer the connection";
    // The wait ended without an answer from the broker, so it was a logged error that ended it.
    // When both are there, the broker's code decides.
    if (!m_connectCode)
        return "cannot connect: " + m_errors;
    if (*m_connectCode != 0)
        return std::string("the broker refused the connection: ")
            + (m_settings.version == MqttVersion::V5 ? mosquitto_reason_string(*m_connectCode) : mosquitto_connack_string(*m_connectCode));
    return {};
}

bool BrokerClient::Subscribe(const std::string& filter, std::chrono::milliseconds timeout)
{
    // Held across the request so that Subscribed cannot compare ids before m_subscribeMid is
    // stored. The wait releases the lock, and only then can the answer be recorded.
    std::unique_lock lock(m_mutex);
    m_filters.push_back(filter);
    m_subscribed = false;
    if (mosquitto_subscribe(m_client, &m_subscribeMid, filter.c_str(), 1) != MOSQ_ERR_SUCCESS)
        return false;
    return m_changed.wait_for(lock, timeout, [&] { return m_subscribed; });
}

std::string BrokerClient::ConnectAndSubscribe(const std::string& filter, std::chrono::milliseconds timeout)
{
    if (std::string error = Connect(timeout); !error.empty())
        return error;
    return Subscribe(filter, timeout) ? "" : "the subscription to " + filter + " was not granted";
}

std::optional<int> BrokerClient::Publish(const std::string& topic, const std::string& payload, std::chrono::milliseconds timeout)
{
    // Locked before sending for the same reason as in Subscribe: the acknowledgement must not be
    // looked at before m_publishMid is known.
    std::unique_lock lock(m_mutex);
    m_publishReason.reset();
    if (mosquitto_publish(m_client, &m_publishMid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false)
        != MOSQ_ERR_SUCCESS)
        return std::nullopt;
    // The message goes out with QoS 1, so the broker acknowledges it. If that does not come in
    // time the result is empty, just as when the library would not take the message.
    m_changed.wait_for(lock, timeout, [&] { return m_publishReason.has_value(); });
    return m_publishReason;
}

void BrokerClient::Disconnect()
{
    if (!m_client)
        return;
    const bool connected = mosquitto_disconnect(m_client) == MOSQ_ERR_SUCCESS;
    // A client that is not connected may be waiting to reconnect: its
    // thread is stopped outright.
    if (m_looping)
        mosquitto_loop_stop(m_client, !connected);
    // Makes a second call harmless, as when a test disconnects by itself and the destructor does
    // so again.
    m_looping = false;
}

std::vector<ReceivedMessage> BrokerClient::Messages() const
{
    // Gives a copy, so the caller can go through it while the network thread adds more.
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<PublishedReading> BrokerClient::Readings() const
{
    std::lock_guard lock(m_mutex);
    return m_readings;
}

bool BrokerClient::WaitUntil(const std::function<bool(const std::vector<PublishedReading>&)>& done, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // The condition runs with m_mutex held, so it must look only at the list it is given; calling
    // Readings or Messages from it would lock the mutex twice. It is tested before the first wait,
    // so readings already there count.
    return m_changed.wait_for(lock, timeout, [&] { return done(m_readings); });
}

bool BrokerClient::WaitForMessages(const std::function<bool(const std::vector<ReceivedMessage>&)>& done, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return done(m_messages); });
}

bool BrokerClient::WaitForReadings(std::size_t count, std::chrono::milliseconds timeout)
{
    return WaitUntil([count](const std::vector<PublishedReading>& readings) { return readings.size() >= count; }, timeout);
}

}
