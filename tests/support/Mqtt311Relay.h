#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ostrel::testing {

// A broker that speaks MQTT 3.1.1 (and 3.1) but not MQTT 5, as older brokers
// and several hosted ones are: a TCP relay on a loopback port of its own in
// front of the test broker. It reads each client's first packet, CONNECT:
// when it asks for protocol level 5, the relay answers as a 3.1.1 broker
// must (a CONNACK of two bytes, return code 0x01 "unacceptable protocol
// version") and closes the connection. Any other connection it joins to the
// broker's port and passes through untouched both ways, the CONNECT
// included, so everything after it is the broker's own doing; either side
// closing closes the other. While the broker is down, a connection is
// closed as soon as its CONNECT has come. Started() says whether it
// listens; Error() why not.
class Mqtt311Relay {
public:
    // Relays to 127.0.0.1:brokerPort (which may come and go).
    explicit Mqtt311Relay(int brokerPort);
    ~Mqtt311Relay();
    Mqtt311Relay(const Mqtt311Relay&) = delete;
    Mqtt311Relay& operator=(const Mqtt311Relay&) = delete;

    bool Started() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    int Port() const { return m_port; }
    // mqtt://127.0.0.1:<port>
    std::string Url() const;
    // The connections refused for asking for MQTT 5, and those passed on to
    // the broker, so far.
    int Refused() const { return m_refused; }
    int Relayed() const { return m_relayed; }

private:
    struct Connection;
    void Accept();
    void Serve(Connection& connection);

    int m_brokerPort { 0 };
    int m_port { 0 };
    int m_listener { -1 };
    // Written to end the accepting thread.
    int m_wake[2] { -1, -1 };
    std::string m_error;
    std::atomic<int> m_refused { 0 };
    std::atomic<int> m_relayed { 0 };
    std::atomic<bool> m_stopping { false };
    std::thread m_accepting;
    std::mutex m_mutex;
    std::list<std::unique_ptr<Connection>> m_connections;
};

}
