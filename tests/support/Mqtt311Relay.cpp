#include "support/Mqtt311Relay.h"

#include "support/BrokerProcess.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel::testing {

namespace {

// How long a client may take to send its CONNECT, and a refused client to
// close its end after the answer.
constexpr int kConnectWaitMs = 10000;
constexpr int kCloseWaitMs = 2000;

// A 3.1.1 CONNACK: no session present, return code 0x01, "connection
// refused, unacceptable protocol version".
constexpr unsigned char kRefusal[] = { 0x20, 0x02, 0x00, 0x01 };

// What a client's first bytes tell of its CONNECT.
struct ConnectHead {
    // Its protocol level (4 for 3.1.1, 5 for MQTT 5); -1 when the bytes are
    // no CONNECT a level can be read from.
    int level { -1 };
    // The packet's whole length, fixed header included.
    std::size_t length { 0 };
};

// Nothing while more bytes are needed to tell.
std::optional<ConnectHead> ReadConnectHead(std::string_view bytes)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    if (bytes.empty())
        return std::nullopt;
    if (byte(0) != 0x10)
        return ConnectHead {};
    // The remaining length: up to four bytes, seven bits each, low first.
    std::size_t remaining = 0;
    std::size_t at = 1;
    for (int shift = 0;; shift += 7) {
        if (shift > 21)
            return ConnectHead {};
        if (at >= bytes.size())
            return std::nullopt;
        const unsigned char digit = byte(at++);
        remaining |= static_cast<std::size_t>(digit & 0x7F) << shift;
        if (!(digit & 0x80))
            break;
    }
    // The protocol name (a length of two bytes and the name), then the level.
    if (bytes.size() < at + 2)
        return std::nullopt;
    const std::size_t nameLength = (static_cast<std::size_t>(byte(at)) << 8) | byte(at + 1);
    if (nameLength + 3 > remaining)
        return ConnectHead {};
    if (bytes.size() < at + 2 + nameLength + 1)
        return std::nullopt;
    return ConnectHead { byte(at + 2 + nameLength), at + remaining };
}

bool SendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Reads what is there, waiting up to timeoutMs for something: the bytes
// read, 0 at the end or the timeout, -1 on an error.
ssize_t ReadSome(int fd, char* buffer, std::size_t size, int timeoutMs)
{
    pollfd waiting { fd, POLLIN, 0 };
    int ready = 0;
    while ((ready = ::poll(&waiting, 1, timeoutMs)) < 0 && errno == EINTR) { }
    if (ready <= 0)
        return ready;
    ssize_t got = 0;
    while ((got = ::recv(fd, buffer, size, 0)) < 0 && errno == EINTR) { }
    return got;
}

// Copies from one socket to the other until from ends, then passes the end
// on.
void Pump(int from, int to)
{
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || !SendAll(to, buffer, static_cast<std::size_t>(got)))
            break;
    }
    ::shutdown(to, SHUT_WR);
}

}

struct Mqtt311Relay::Connection {
    std::mutex mutex;
    int client { -1 };
    int broker { -1 };
    std::thread serving;

    // Ends whatever its threads wait for.
    void Interrupt()
    {
        std::lock_guard lock(mutex);
        if (client >= 0)
            ::shutdown(client, SHUT_RDWR);
        if (broker >= 0)
            ::shutdown(broker, SHUT_RDWR);
    }
    void Close()
    {
        std::lock_guard lock(mutex);
        if (client >= 0)
            ::close(client);
        if (broker >= 0)
            ::close(broker);
        client = broker = -1;
    }
};

Mqtt311Relay::Mqtt311Relay(int brokerPort)
    : m_brokerPort(brokerPort)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 16) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        m_error = std::string("the MQTT 3.1.1 relay cannot listen on 127.0.0.1: ") + std::strerror(errno);
        return;
    }
    m_port = ntohs(address.sin_port);
    m_accepting = std::thread([this] { Accept(); });
}

Mqtt311Relay::~Mqtt311Relay()
{
    m_stopping = true;
    if (m_accepting.joinable()) {
        const char wake = 1;
        (void)!::write(m_wake[1], &wake, 1);
        m_accepting.join();
    }
    for (const auto& connection : m_connections)
        connection->Interrupt();
    for (const auto& connection : m_connections)
        if (connection->serving.joinable())
            connection->serving.join();
    for (int fd : { m_listener, m_wake[0], m_wake[1] })
        if (fd >= 0)
            ::close(fd);
}

std::string Mqtt311Relay::Url() const
{
    return "mqtt://127.0.0.1:" + std::to_string(m_port);
}

void Mqtt311Relay::Accept()
{
    while (!m_stopping) {
        pollfd waiting[2] = { { m_listener, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        if (::poll(waiting, 2, -1) < 0 && errno != EINTR)
            return;
        if (m_stopping || (waiting[1].revents & POLLIN))
            return;
        if (!(waiting[0].revents & POLLIN))
            continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard lock(m_mutex);
        Connection& connection = *m_connections.emplace_back(std::make_unique<Connection>());
        connection.client = client;
        connection.serving = std::thread([this, &connection] { Serve(connection); });
    }
}

void Mqtt311Relay::Serve(Connection& connection)
{
    const int client = connection.client;
    std::string first;
    std::optional<ConnectHead> head;
    char buffer[4096];
    while (!(head = ReadConnectHead(first))) {
        const ssize_t got = ReadSome(client, buffer, sizeof buffer, kConnectWaitMs);
        if (got <= 0) {
            connection.Close();
            return;
        }
        first.append(buffer, static_cast<std::size_t>(got));
    }

    if (head->level == 5) {
        // The whole CONNECT is read first, so that closing leaves nothing
        // unread (which would reset the connection, the answer perhaps with
        // it); then the answer, the end of the relay's side, and the client
        // closing its own.
        while (first.size() < head->length) {
            const ssize_t got = ReadSome(client, buffer, sizeof buffer, kConnectWaitMs);
            if (got <= 0)
                break;
            first.append(buffer, static_cast<std::size_t>(got));
        }
        if (SendAll(client, reinterpret_cast<const char*>(kRefusal), sizeof kRefusal)) {
            ++m_refused;
            ::shutdown(client, SHUT_WR);
            while (ReadSome(client, buffer, sizeof buffer, kCloseWaitMs) > 0) { }
        }
        connection.Close();
        return;
    }

    const int broker = ConnectLoopback(m_brokerPort);
    if (broker < 0) {
        connection.Close();
        return;
    }
    {
        std::lock_guard lock(connection.mutex);
        connection.broker = broker;
    }
    if (m_stopping)
        connection.Interrupt();
    ++m_relayed;
    if (SendAll(broker, first.data(), first.size())) {
        std::thread back([&] { Pump(broker, client); });
        Pump(client, broker);
        back.join();
    }
    connection.Close();
}

}
