#pragma once

#include "support/BrokerProcess.h"
#include "support/RealComponent.h"

#include <string>

namespace ostrel::testing {

// The users the test broker knows, with their passwords.
struct BrokerUser {
    const char* name;
    const char* password;
};
// May publish and read everything under ostrel/.
inline constexpr BrokerUser kPublisherUser { "ostrel-publisher", "publisher-secret" };
// May read everything under ostrel/, and is refused every publish there.
inline constexpr BrokerUser kReaderUser { "ostrel-reader", "reader-secret" };

// Which server certificate the broker's TLS listener shows.
enum class ServerCertificate {
    // Made out to localhost and 127.0.0.1, signed by the test's CA.
    Right,
    // Signed by the same CA, but made out to another host name only.
    WrongName,
};

// Debian's Mosquitto broker (/usr/sbin/mosquitto) run for one test on
// 127.0.0.1, in a folder of its own: persistence on (so queued QoS 1
// messages outlive a restart), no anonymous clients, a password file and an
// ACL for the users above, a plain listener and a TLS listener (TLS 1.2 at
// least) with a CA and certificates made by the test; MQTT 5, 3.1.1 and 3.1
// are all accepted. Started() says whether it runs; Error() why not.
class TestBroker {
public:
    // Makes the broker's files in folder and starts it.
    explicit TestBroker(std::string folder);
    ~TestBroker();
    TestBroker(const TestBroker&) = delete;
    TestBroker& operator=(const TestBroker&) = delete;

    // Starts it again on the same ports and folder, showing the given
    // certificate; waits until both listeners answer. Whether it runs.
    bool Start(ServerCertificate certificate = ServerCertificate::Right);
    // Stops it; whether it ended.
    bool Stop(StopSignal signal);

    bool Started() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }

    int Port() const { return m_port; }
    int TlsPort() const { return m_tlsPort; }
    // mqtt://127.0.0.1:<port>
    std::string Url() const;
    // mqtts://localhost:<TLS port>
    std::string TlsUrl() const;
    // The CA that signed the broker's certificates.
    std::string CaFile() const;
    // A CA of its own that signed nothing the broker shows.
    std::string OtherCaFile() const;
    // A file holding the password (and a line break), for --password-file.
    std::string PasswordFile(const BrokerUser& user) const;
    // The broker's own log.
    std::string Log() const;
    const std::string& Folder() const { return m_folder; }

private:
    std::string MakeFiles();
    std::string WriteConfig(ServerCertificate certificate);

    std::string m_folder;
    int m_port { 0 };
    int m_tlsPort { 0 };
    ChildProcess m_process;
    std::string m_error;
};

}

// Leaves a test when its broker cannot run: skipped with the reason, or
// failed under CI (tools/ensure-packages installs mosquitto).
#define OSTREL_REQUIRE_BROKER(broker)                                                                    \
    if (!(broker).Started())                                                                             \
    OSTREL_NEEDS_REAL_COMPONENT((broker).Error())
