/*
 * Starts influxd for a test and talks to it in hand-written HTTP/1.1 over loopback sockets. The
 * constructor picks ports, writes the configuration, starts the process, waits for it to answer
 * and creates the database; a step that fails leaves its reason in m_error and ends the sequence.
 * All traffic goes through Request, which gives status 0 when no usable answer came, so comparing
 * with the expected status also covers a failed connection.
 */
#include "support/InfluxDb.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ostrel::testing {

namespace {

constexpr const char* kInfluxd = "/usr/bin/influxd";

// Percent-encodes each byte outside letters, digits and "-_.~", so that a query can stand in a URL
// or a form body: a space (0x20) becomes %20 and "(" (0x28) becomes %28.
std::string UrlEncoded(const std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

}

TestInfluxDb::TestInfluxDb(std::string folder)
    : m_folder(std::move(folder))
    , m_port(FreeLoopbackPort())
    , m_rpcPort(FreeLoopbackPort())
{
    if (!std::filesystem::exists(kInfluxd)) {
        m_error = std::string(kInfluxd) + " is not installed (Debian package influxdb)";
        return;
    }
    // The ports come from two separate calls, so they are compared too: influxd needs one for each
    // listener.
    if (m_port == 0 || m_rpcPort == 0 || m_port == m_rpcPort) {
        m_error = "no free port on 127.0.0.1 for the test database";
        return;
    }
    const std::string config = m_folder + "/influxdb.conf";
    // The temporary stream closes at the end of this statement, so the configuration is written
    // out before influxd starts. The top-level bind-address is influxd's RPC listener; on its
    // default port it could clash with another instance.
    std::ofstream(config) << "reporting-disabled = true\n"
                          << "bind-address = \"127.0.0.1:" << m_rpcPort << "\"\n"
                          << "[meta]\n  dir = \"" << m_folder << "/meta\"\n"
                          << "[data]\n  dir = \"" << m_folder << "/data\"\n  wal-dir = \"" << m_folder << "/wal\"\n"
                          << "  query-log-enabled = false\n"
                          << "[http]\n  enabled = true\n  bind-address = \"127.0.0.1:" << m_port << "\"\n"
                          << "  auth-enabled = false\n  log-enabled = false\n"
                          << "[monitor]\n  store-enabled = false\n"
                          << "[subscriber]\n  enabled = false\n"
                          << "[continuous_queries]\n  enabled = false\n"
                          << "[[graphite]]\n  enabled = false\n"
                          << "[[collectd]]\n  enabled = false\n"
                          << "[[opentsdb]]\n  enabled = false\n"
                          << "[[udp]]\n  enabled = false\n";
    const std::string log = m_folder + "/influxd.log";
    m_error = m_process.Start({ { kInfluxd, "run", "-config", config }, log, log, m_folder, {} });
    if (!m_error.empty())
        return;
    // Until the HTTP listener is up, Request cannot connect and returns status 0, so the probe
    // stays false.
    m_error = m_process.WaitUntilReady(
        "influxd on port " + std::to_string(m_port), [&] { return Request("GET", "/ping").status == 204; },
        std::chrono::seconds(30), [&] { return ReadWholeFile(log); });
    if (!m_error.empty())
        return;
    const Answer created = Request("POST", "/query", "q=" + UrlEncoded(std::string("CREATE DATABASE ") + kDatabase));
    if (created.status != 200)
        m_error = "influxd did not create the database: " + std::to_string(created.status) + " " + created.body;
}

TestInfluxDb::~TestInfluxDb()
{
    m_process.Stop(StopSignal::Term);
}

std::string TestInfluxDb::Write(const std::string& lines)
{
    const Answer answer = Request("POST", std::string("/write?db=") + kDatabase + "&precision=ns", lines);
    if (answer.status == 204)
        return {};
    return "influxd refused the write: " + std::to_string(answer.status) + " " + answer.body;
}

std::optional<long long> TestInfluxDb::CountPoints()
{
    const Answer answer = Request("GET",
        std::string("/query?db=") + kDatabase + "&q=" + UrlEncoded("SELECT count(y) FROM vibration"));
    if (answer.status != 200 || answer.body.find("\"error\"") != std::string::npos)
        return std::nullopt;
    // {"results":[{"statement_id":0,"series":[{"name":"vibration","columns":["time","count"],"values":[["1970-01-01T00:00:00Z",3]]}]}]}
    const std::size_t values = answer.body.find("\"values\":[[");
    // InfluxDB leaves the series out when nothing matches, so this means zero points, not a
    // failure.
    if (values == std::string::npos)
        return 0;
    // The searched text is 11 characters long, so this starts at the time and finds the comma
    // after it; in the sample above strtoll then reads 3 and stops at the bracket.
    const std::size_t comma = answer.body.find(',', values + 11);
    if (comma == std::string::npos)
        return std::nullopt;
    return std::strtoll(answer.body.c_str() + comma + 1, nullptr, 10);
}

TestInfluxDb::Answer TestInfluxDb::Request(const std::string& method, const std::string& target, const std::string& body)
{
    const int fd = ConnectLoopback(m_port);
    if (fd < 0)
        return {};
    timeval limit { 30, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port)
        + "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    // InfluxDB takes q from a POST body only when the body is declared as a form.
    if (method == "POST" && target.starts_with("/query"))
        request += "Content-Type: application/x-www-form-urlencoded\r\n";
    request += "\r\n" + body;
    std::size_t sent = 0;
    // send may take only part of the request. MSG_NOSIGNAL makes a closed peer an error return
    // instead of a SIGPIPE, which would end the test program.
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    std::string response;
    char buffer[8192];
    ssize_t n = 0;
    // "Connection: close" has the server end the connection after its answer, so reading to the
    // end needs no length; the receive timeout also ends the loop.
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        response.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // "HTTP/1.1 204 No Content", headers, a blank line, the body (chunked or
    // not; the tests look only for what it holds).
    Answer answer;
    // The status starts at offset 9, after "HTTP/1.1 ", and atoi stops at the space behind it; a
    // shorter answer keeps status 0.
    if (response.starts_with("HTTP/1.") && response.size() > 12)
        answer.status = std::atoi(response.c_str() + 9);
    if (const std::size_t bodyStart = response.find("\r\n\r\n"); bodyStart != std::string::npos)
        answer.body = response.substr(bodyStart + 4);
    return answer;
}

}
