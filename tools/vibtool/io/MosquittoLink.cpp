/*
 * Speaks MQTT through one libmosquitto client at a time and turns what the library reports into
 * LinkEvents. Connect makes a new client and starts connecting; Service must then be called again
 * and again, since mosquitto_loop does the network's work there and its callbacks push the events
 * that Service hands back. m_connected holds from the broker's acceptance to the end of the
 * connection; m_lost stops work on a failed client until it is dropped.
 */
#include "vibtool/io/MosquittoLink.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstring>
#include <mutex>
#include <utility>

#include <poll.h>
#include <sys/socket.h>

namespace ostrel::vibtool {

namespace {

// mosquitto_lib_init must come before the other library calls; however many links are made, it
// runs once.
void InitialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// object is the this that Connect gave mosquitto_new, so a link must stay at its address while it
// has a client.
MosquittoLink& LinkOf(void* object)
{
    return *static_cast<MosquittoLink*>(object);
}

// The two versions number their refusals differently: not authorised is 5 in 3.1.1 and 0x87 in
// MQTT 5.
std::string ConnectReason(MqttVersion version, int code)
{
    if (version == MqttVersion::V5)
        return mosquitto_reason_string(code);
    return mosquitto_connack_string(code);
}

void OnConnect(struct mosquitto*, void* object, int code, int, mosquitto_property const*)
{
    MosquittoLink& link = LinkOf(object);
    LinkEvent event;
    if (code == 0) {
        event.kind = LinkEvent::Kind::Connected;
        link.SetConnected(true);
    } else {
        event.kind = LinkEvent::Kind::ConnectFailed;
        event.reasonCode = code;
        // A 3.1.1 broker answers MQTT 5 with return code 0x01, "unacceptable
        // protocol version"; libmosquitto gives it as MQTT 5's 0x84 and then
        // drops the connection (a protocol error, told as Disconnected).
        event.versionRefused = link.Version() == MqttVersion::V5 && (code == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || code == 1);
        event.reason = "the broker refused the connection: " + ConnectReason(link.Version(), code);
    }
    link.Push(std::move(event));
}

// A code of 0 means that this side asked for the end. Disconnect's loop waits for the flag cleared
// here.
void OnDisconnect(struct mosquitto*, void* object, int code, mosquitto_property const*)
{
    MosquittoLink& link = LinkOf(object);
    link.SetConnected(false);
    LinkEvent event;
    event.kind = LinkEvent::Kind::Disconnected;
    event.reasonCode = code;
    if (code == 0) {
        event.reason = "disconnected";
    } else {
        // libmosquitto's words end in a full stop; the line goes on after them.
        std::string words = mosquitto_strerror(code);
        if (words.ends_with('.'))
            words.pop_back();
        event.reason = "connection lost: " + words;
    }
    link.Push(std::move(event));
}

// For a QoS 1 message this comes with the broker's answer, and messageId is the one Publish
// returned. Codes below 0x80 leave reason empty, such as 0x10, no matching subscribers.
void OnPublish(struct mosquitto*, void* object, int messageId, int code, mosquitto_property const*)
{
    LinkEvent event;
    event.kind = LinkEvent::Kind::Acknowledged;
    event.messageId = messageId;
    event.reasonCode = code;
    if (code >= 0x80)
        event.reason = mosquitto_reason_string(code);
    LinkOf(object).Push(std::move(event));
}

void OnLog(struct mosquitto*, void* object, int level, char const* text)
{
    if (level == MOSQ_LOG_ERR && text)
        LinkOf(object).NoteLibraryError(text);
}

base::Error LibraryError(std::string what, int code)
{
    std::string words = code == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : std::string(mosquitto_strerror(code));
    if (words.ends_with('.'))
        words.pop_back();
    return base::Error { what + ": " + words, code == MOSQ_ERR_ERRNO ? errno : 0 };
}

}

MosquittoLink::MosquittoLink(LinkSettings settings)
    : m_settings(std::move(settings))
{
    InitialiseLibrary();
}

MosquittoLink::~MosquittoLink()
{
    // No DISCONNECT is sent here, so a broker still connected takes this as a loss and sends the
    // will; Disconnect must come first for a clean end.
    Drop();
}

void MosquittoLink::NoteLibraryError(std::string_view text)
{
    // "Error: host name verification failed." reads as "host name
    // verification failed" within the line.
    if (text.starts_with("Error: "))
        text.remove_prefix(7);
    if (text.ends_with('.'))
        text.remove_suffix(1);
    // The length is checked before adding, so the text may pass 1024 by one message and then stops
    // growing.
    if (text.empty() || m_libraryErrors.size() > 1024)
        return;
    if (!m_libraryErrors.empty())
        m_libraryErrors += "; ";
    m_libraryErrors += text;
}

std::string MosquittoLink::WithLibraryWords(std::string reason, int code) const
{
    if (code == MOSQ_ERR_TLS && !m_libraryErrors.empty())
        reason += " (" + m_libraryErrors + ")";
    return reason;
}

// Does no harm without a client, so it can be repeated. m_events is left alone: what Disconnect's
// loop brought can still be fetched with Service.
void MosquittoLink::Drop()
{
    if (m_client)
        mosquitto_destroy(m_client);
    m_client = nullptr;
    m_connected = false;
    m_lost = false;
}

base::Status MosquittoLink::Connect(MqttVersion version, RetainedMessage const& will)
{
    Drop();
    // Events of the former connection must not be taken for this one's.
    m_events.clear();
    m_version = version;
    m_client = mosquitto_new(m_settings.clientId.c_str(), true, this);
    if (!m_client)
        return base::Error { "cannot make an MQTT client", errno };
    mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, version == MqttVersion::V5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
    // 0 lifts the library's own limit on messages in flight, so that publishing need not wait for
    // earlier acknowledgements.
    mosquitto_max_inflight_messages_set(m_client, 0);
    mosquitto_connect_v5_callback_set(m_client, OnConnect);
    mosquitto_disconnect_v5_callback_set(m_client, OnDisconnect);
    mosquitto_publish_v5_callback_set(m_client, OnPublish);
    mosquitto_log_callback_set(m_client, OnLog);
    m_libraryErrors.clear();
    if (m_settings.username) {
        int const rc = mosquitto_username_pw_set(m_client, m_settings.username->c_str(), m_settings.password ? m_settings.password->c_str() : nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return LibraryError("cannot set the user name", rc);
    }
    if (m_settings.tls) {
        // mosquitto_tls_set needs a CA file or a folder of certificates; without a file the
        // system's certificates are used.
        if (!m_settings.caFile)
            mosquitto_int_option(m_client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        int rc = mosquitto_tls_set(m_client, m_settings.caFile ? m_settings.caFile->c_str() : nullptr, m_settings.caFile ? nullptr : "/etc/ssl/certs",
            m_settings.certFile ? m_settings.certFile->c_str() : nullptr, m_settings.keyFile ? m_settings.keyFile->c_str() : nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return LibraryError("cannot set up TLS", rc);
        // 1 is SSL_VERIFY_PEER: the broker's certificate is checked.
        rc = mosquitto_tls_opts_set(m_client, 1, "tlsv1.2", nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return LibraryError("cannot set up TLS", rc);
        // Keeps the check that the certificate belongs to the host name.
        mosquitto_tls_insecure_set(m_client, false);
    }
    // The will travels in the CONNECT packet, so it must be set before connecting. It is to be
    // sent at QoS 1 and retained.
    int rc = mosquitto_will_set_v5(m_client, will.topic.c_str(), static_cast<int>(will.payload.size()), will.payload.data(), 1, true, nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
        return LibraryError("cannot set the will", rc);
    // A TLS handshake may fail here already, or later in Service.
    rc = mosquitto_connect_async(m_client, m_settings.host.c_str(), m_settings.port, 30);
    // Success means only that connecting has begun; the broker's answer comes through OnConnect
    // during Service.
    if (rc != MOSQ_ERR_SUCCESS) {
        base::Error error = LibraryError("cannot connect", rc);
        error.message = WithLibraryWords(std::move(error.message), rc);
        return error;
    }
    return {};
}

base::Result<int> MosquittoLink::Publish(std::string const& topic, std::string_view payload, bool retain)
{
    if (!m_client)
        return base::Error { "not connected", 0 };
    int id = 0;
    int const rc = mosquitto_publish_v5(m_client, &id, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain, nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
        return LibraryError("cannot publish", rc);
    return id;
}

std::vector<LinkEvent> MosquittoLink::Service(int timeoutMs, Waking waking)
{
    // poll without descriptors only sleeps; mosquitto_loop then takes what came without waiting
    // again. With a lost client, or none, Service returns at once whatever timeoutMs says, so a
    // caller's loop needs its own pause.
    if (m_client && !m_lost && waking == Waking::AfterTimeout && timeoutMs > 0) {
        ::poll(nullptr, 0, timeoutMs);
        timeoutMs = 0;
    }
    if (m_client && !m_lost) {
        int const rc = mosquitto_loop(m_client, timeoutMs, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            m_lost = true;
            // A callback may have told of the failure during this very loop; a second event would
            // report one loss twice.
            bool const told = !m_events.empty()
                && (m_events.back().kind == LinkEvent::Kind::Disconnected || m_events.back().kind == LinkEvent::Kind::ConnectFailed);
            if (!told) {
                LinkEvent event;
                // A failure before the broker accepted is a failed attempt, not a lost connection.
                event.kind = m_connected ? LinkEvent::Kind::Disconnected : LinkEvent::Kind::ConnectFailed;
                event.reason = WithLibraryWords(LibraryError(m_connected ? "connection lost" : "cannot connect", rc).message, rc);
                m_events.push_back(std::move(event));
            }
            m_connected = false;
        } else if (!m_connected) {
            // A TLS connection refused leaves libmosquitto looping on a
            // socket whose connection has failed (hung up, no peer), its
            // error already taken: it is found here.
            int const fd = mosquitto_socket(m_client);
            // A socket still connecting has no peer either, but poll reports no hang-up for it, so
            // both signs are asked for. The timeout of 0 keeps the check from waiting.
            pollfd hung { fd, POLLOUT, 0 };
            sockaddr_storage peer {};
            socklen_t length = sizeof peer;
            if (fd >= 0 && ::poll(&hung, 1, 0) == 1 && (hung.revents & (POLLHUP | POLLERR))
                && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 && errno == ENOTCONN) {
                m_lost = true;
                LinkEvent event;
                event.kind = LinkEvent::Kind::ConnectFailed;
                event.reason = "cannot connect: the connection failed before TLS could start (refused, or no route)";
                m_events.push_back(std::move(event));
            }
        }
    }
    return std::exchange(m_events, {});
}

void MosquittoLink::Disconnect()
{
    // The loop gets the DISCONNECT packet out, on which the broker discards the will, and ends
    // once OnDisconnect clears m_connected. With 10 rounds of up to 50 ms it waits about half a
    // second at most, then the client is dropped whatever came.
    if (m_client && m_connected) {
        mosquitto_disconnect_v5(m_client, 0, nullptr);
        for (int i = 0; i < 10 && m_connected; ++i)
            mosquitto_loop(m_client, 50, 1);
    }
    Drop();
}

}
