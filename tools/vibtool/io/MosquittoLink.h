#pragma once

#include "vibtool/io/BrokerLink.h"

#include <optional>
#include <string>
#include <vector>

struct mosquitto;

namespace ostrel::vibtool {

// How to reach and log in to the broker.
struct LinkSettings {
    std::string host;
    int port { 1883 };
    bool tls { false };
    std::string clientId;
    std::optional<std::string> username;
    std::optional<std::string> password;
    // The CA to check the broker's certificate with; the system's when
    // none is given.
    std::optional<std::string> caFile;
    std::optional<std::string> certFile;
    std::optional<std::string> keyFile;
};

// The link through libmosquitto: one client object per connection, so
// nothing the library queued for an old connection is sent again (the
// publisher resends from its cursor). TLS is 1.2 at least, and the
// broker's host name is checked against its certificate.
class MosquittoLink final : public BrokerLink {
public:
    explicit MosquittoLink(LinkSettings settings);
    ~MosquittoLink() override;
    MosquittoLink(const MosquittoLink&) = delete;
    MosquittoLink& operator=(const MosquittoLink&) = delete;

    base::Status Connect(MqttVersion version, RetainedMessage const& will) override;
    base::Result<int> Publish(std::string const& topic, std::string_view payload, bool retain) override;
    std::vector<LinkEvent> Service(int timeoutMs, Waking waking) override;
    void Disconnect() override;

    // For libmosquitto's callbacks.
    void Push(LinkEvent event) { m_events.push_back(std::move(event)); }
    MqttVersion Version() const { return m_version; }
    void SetConnected(bool connected) { m_connected = connected; }
    // An error message of the library's during this connection (OpenSSL's
    // reasons for a TLS error among them).
    void NoteLibraryError(std::string_view text);

private:
    void Drop();

    LinkSettings m_settings;
    struct mosquitto* m_client { nullptr };
    MqttVersion m_version { MqttVersion::V5 };
    bool m_connected { false };
    bool m_lost { false };
    // Takes reason, and for a TLS error adds the library's words for it.
    std::string WithLibraryWords(std::string reason, int code) const;

    std::string m_libraryErrors;
    std::vector<LinkEvent> m_events;
};

}
