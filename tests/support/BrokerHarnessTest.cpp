// The broker and database the publishing tests stand on: each does what
// those tests count on, so that a failure there points at the publisher.
#include "support/BrokerClient.h"
#include "support/InfluxDb.h"
#include "support/MosquittoBroker.h"
#include "support/Mqtt311Relay.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ostrel::testing;
using namespace std::chrono_literals;

namespace {

ClientSettings Reader(const std::string& id)
{
    return { id, kReaderUser, MqttVersion::V311, Session::Persistent };
}

}

TEST(TestBroker, AcknowledgesAllowedPublishesAndRefusesDeniedOnesUnderMqtt5)
{
    TempDir folder;
    TestBroker broker(folder.Path().string());
    OSTREL_REQUIRE_BROKER(broker);
    BrokerClient reader(broker, Reader("reader"));
    ASSERT_EQ(reader.ConnectAndSubscribe("ostrel/#"), "");

    struct Case {
        BrokerUser user;
        MqttVersion version;
        int reason;
        bool delivered;
    };
    // MQTT 3.1.1 has no refusal: the broker acknowledges a denied publish
    // like an accepted one and drops it.
    const Case cases[] = {
        { kPublisherUser, MqttVersion::V5, 0, true },
        { kPublisherUser, MqttVersion::V311, 0, true },
        { kReaderUser, MqttVersion::V5, 0x87, false },
        { kReaderUser, MqttVersion::V311, 0, false },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user.name) + (c.version == MqttVersion::V5 ? " MQTT 5" : " MQTT 3.1.1"));
        BrokerClient publisher(broker, { "publisher-" + std::to_string(index), c.user, c.version, Session::Clean });
        ASSERT_EQ(publisher.Connect(), "");
        const std::string payload = "case " + std::to_string(index++);
        EXPECT_EQ(publisher.Publish("ostrel/site/instrument/readings", payload), c.reason);
        // A marker from the allowed user follows, so that whatever the case
        // delivered has arrived by the time the marker has.
        BrokerClient marker(broker, { "marker", kPublisherUser, MqttVersion::V5, Session::Clean });
        ASSERT_EQ(marker.Connect(), "");
        ASSERT_EQ(marker.Publish("ostrel/marker", payload), 0);
        const auto arrived = [&](const std::string& topic) {
            for (const ReceivedMessage& message : reader.Messages())
                if (message.topic == topic && message.payload == payload)
                    return true;
            return false;
        };
        for (auto deadline = std::chrono::steady_clock::now() + 10s; !arrived("ostrel/marker") && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(arrived("ostrel/marker"));
        EXPECT_EQ(arrived("ostrel/site/instrument/readings"), c.delivered);
    }
}

namespace {

// A CONNECT as MQTT lays it out: protocol name and level, a clean session,
// the client id, and the publisher's user name and password.
std::string ConnectPacket(const std::string& protocolName, int level)
{
    const auto string = [](const std::string& text) {
        return std::string { static_cast<char>(text.size() >> 8), static_cast<char>(text.size() & 0xFF) } + text;
    };
    std::string body = string(protocolName);
    body += static_cast<char>(level);
    // User name, password, clean session; keep-alive 60 s.
    body += { static_cast<char>(0xC2), 0x00, 0x3C };
    if (level == 5)
        body += '\0'; // no properties
    body += string("raw-" + std::to_string(level)) + string(kPublisherUser.name) + string(kPublisherUser.password);
    std::string packet { 0x10 };
    for (std::size_t length = body.size();;) {
        const char digit = static_cast<char>(length % 128);
        length /= 128;
        packet += length > 0 ? static_cast<char>(digit | 0x80) : digit;
        if (length == 0)
            break;
    }
    return packet + body;
}

// What the server sends back within the time given, and whether it closed
// the connection then.
struct Answer {
    std::string bytes;
    bool closed { false };
};
Answer AnswerTo(int fd, std::chrono::milliseconds timeout)
{
    Answer answer;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting { fd, POLLIN, 0 };
        if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
            return answer;
        char buffer[256];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            answer.closed = true;
            return answer;
        }
        answer.bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}

// The relay answers an MQTT 5 CONNECT as a broker of 3.1.1 only does (a
// CONNACK of return code 0x01, then the connection closed), however the
// CONNECT comes in pieces; 3.1.1 and 3.1 go through to Mosquitto, which
// accepts them and keeps the connection.
TEST(Mqtt311Relay, RefusesMqtt5AndPassesOlderConnectsToTheBroker)
{
    TempDir folder;
    TestBroker broker(folder.Path().string());
    OSTREL_REQUIRE_BROKER(broker);
    Mqtt311Relay relay(broker.Port());
    ASSERT_TRUE(relay.Started()) << relay.Error();
    struct Case {
        const char* what;
        std::string packet;
        // Written this many bytes at a time.
        std::size_t piece;
        std::string answer;
        bool closed;
    };
    const std::string refused { 0x20, 0x02, 0x00, 0x01 };
    const std::string accepted { 0x20, 0x02, 0x00, 0x00 };
    const Case cases[] = {
        { "MQTT 5", ConnectPacket("MQTT", 5), 4096, refused, true },
        { "MQTT 5, a byte at a time", ConnectPacket("MQTT", 5), 1, refused, true },
        { "MQTT 3.1.1", ConnectPacket("MQTT", 4), 4096, accepted, false },
        { "MQTT 3.1.1, a byte at a time", ConnectPacket("MQTT", 4), 1, accepted, false },
        { "MQTT 3.1", ConnectPacket("MQIsdp", 3), 4096, accepted, false },
    };
    int refusals = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = ConnectLoopback(relay.Port());
        ASSERT_GE(fd, 0);
        for (std::size_t at = 0; at < c.packet.size(); at += c.piece) {
            const std::string piece = c.packet.substr(at, c.piece);
            ASSERT_EQ(::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
            if (c.piece == 1)
                std::this_thread::sleep_for(2ms);
        }
        // A refused client closes its end on the answer, as clients do.
        const Answer answer = AnswerTo(fd, c.closed ? 5s : 500ms);
        EXPECT_EQ(answer.bytes, c.answer);
        if (c.closed) {
            EXPECT_TRUE(answer.closed);
            ::close(fd);
            EXPECT_EQ(relay.Refused(), ++refusals);
        } else {
            EXPECT_FALSE(answer.closed);
            ::close(fd);
        }
    }
    EXPECT_EQ(relay.Relayed(), 3);
}

// Through the relay libmosquitto's MQTT 5 client is refused for the
// protocol version; its 3.1.1 client subscribes, publishes and receives as
// it would from Mosquitto itself, also after the broker's restart.
TEST(Mqtt311Relay, ServesA311ClientAndRefusesAnMqtt5One)
{
    TempDir folder;
    TestBroker broker(folder.Path().string());
    OSTREL_REQUIRE_BROKER(broker);
    Mqtt311Relay relay(broker.Port());
    ASSERT_TRUE(relay.Started()) << relay.Error();

    {
        ClientSettings modern("modern", kPublisherUser, MqttVersion::V5, Session::Clean);
        modern.port = relay.Port();
        BrokerClient refused(broker, modern);
        // libmosquitto reads the 3.1.1 refusal as MQTT 5's reason 0x84.
        EXPECT_EQ(refused.Connect(5s), "the broker refused the connection: Unsupported Protocol Version");
    }

    ClientSettings old("old", kPublisherUser, MqttVersion::V311, Session::Persistent);
    old.port = relay.Port();
    BrokerClient throughRelay(broker, old);
    ASSERT_EQ(throughRelay.ConnectAndSubscribe("ostrel/to-old"), "");
    BrokerClient direct(broker, { "direct", kPublisherUser, MqttVersion::V5, Session::Persistent });
    ASSERT_EQ(direct.ConnectAndSubscribe("ostrel/from-old"), "");

    const auto exchange = [&](const std::string& payload) {
        ASSERT_EQ(throughRelay.Publish("ostrel/from-old", payload), 0);
        ASSERT_LT(direct.Publish("ostrel/to-old", payload).value_or(0x100), 0x80);
        const auto holds = [&](const std::vector<ReceivedMessage>& messages) {
            return std::any_of(messages.begin(), messages.end(), [&](const ReceivedMessage& m) { return m.payload == payload; });
        };
        EXPECT_TRUE(direct.WaitForMessages(holds, 10s));
        EXPECT_TRUE(throughRelay.WaitForMessages(holds, 10s));
    };
    exchange("before the restart");
    ASSERT_TRUE(broker.Stop(StopSignal::Term));
    ASSERT_TRUE(broker.Start()) << broker.Error();
    // Both reconnect by themselves, within a second or two.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && !throughRelay.Publish("ostrel/probe", "probe", 1s))
        ;
    exchange("after the restart");
    EXPECT_EQ(relay.Refused(), 1);
}

TEST(TestBroker, RefusesAWrongPassword)
{
    TempDir folder;
    TestBroker broker(folder.Path().string());
    OSTREL_REQUIRE_BROKER(broker);
    BrokerClient intruder(broker, { "intruder", { kPublisherUser.name, "wrong" }, MqttVersion::V5, Session::Clean });
    EXPECT_NE(intruder.Connect(), "");
}

class TestBrokerRestart : public ::testing::TestWithParam<StopSignal> { };

// A persistent session's queued QoS 1 messages outlive the broker's stop;
// a killed broker keeps what it had saved a second before.
TEST_P(TestBrokerRestart, KeepsQueuedMessagesOfAPersistentSession)
{
    TempDir folder;
    TestBroker broker(folder.Path().string());
    OSTREL_REQUIRE_BROKER(broker);
    {
        BrokerClient reader(broker, Reader("restart-reader"));
        ASSERT_EQ(reader.ConnectAndSubscribe("ostrel/#"), "");
    }
    {
        BrokerClient publisher(broker, { "restart-publisher", kPublisherUser, MqttVersion::V5, Session::Clean });
        ASSERT_EQ(publisher.Connect(), "");
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(publisher.Publish("ostrel/s/i/readings", "vibration x=" + std::to_string(i) + "i,y=1i,number=1i 1"), 0);
    }
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(broker.Stop(GetParam()));
    ASSERT_TRUE(broker.Start()) << broker.Error();

    BrokerClient reader(broker, Reader("restart-reader"));
    ASSERT_EQ(reader.Connect(), "");
    ASSERT_TRUE(reader.WaitForReadings(3, 10s)) << broker.Log();
    const auto readings = reader.Readings();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readings[static_cast<std::size_t>(i)].x, i);
}

INSTANTIATE_TEST_SUITE_P(Signals, TestBrokerRestart, ::testing::Values(StopSignal::Term, StopSignal::Kill),
    [](const auto& info) { return info.param == StopSignal::Term ? std::string("Term") : std::string("Kill"); });

TEST(TestBroker, TlsChecksTheCaAndTheHostName)
{
    TempDir folder;
    TestBroker broker(folder.Path().string());
    OSTREL_REQUIRE_BROKER(broker);
    struct Case {
        const char* what;
        ServerCertificate certificate;
        std::string host;
        std::string caFile;
        // Empty when it connects; else what the TLS handshake says.
        std::string refusal;
    };
    const Case cases[] = {
        { "the right CA, by name", ServerCertificate::Right, "localhost", broker.CaFile(), "" },
        { "the right CA, by address", ServerCertificate::Right, "127.0.0.1", broker.CaFile(), "" },
        { "another CA", ServerCertificate::Right, "localhost", broker.OtherCaFile(), "certificate verify failed" },
        { "a certificate for another name", ServerCertificate::WrongName, "localhost", broker.CaFile(), "host name verification failed" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(broker.Start(c.certificate)) << broker.Error();
        BrokerClient client(broker, { "tls", kPublisherUser, MqttVersion::V5, Session::Clean, c.host, c.caFile });
        const std::string error = client.Connect(5s);
        if (c.refusal.empty())
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        // Accepted: under MQTT 5 "no matching subscribers" (0x10) is a success too.
        if (c.refusal.empty()) {
            EXPECT_LT(client.Publish("ostrel/tls", "over TLS").value_or(0x100), 0x80);
        }
    }
}

TEST(TestInfluxDb, CountsPointsAndAPointWrittenTwiceOnce)
{
    TempDir folder;
    TestInfluxDb database(folder.Path().string());
    OSTREL_REQUIRE_INFLUXDB(database);
    EXPECT_EQ(database.CountPoints(), 0);
    const std::string first = "vibration,site=s,instrument=i x=1i,y=2i,number=1i 1765000000000000001\n"
                              "vibration,site=s,instrument=i x=3i,y=4i,number=2i 1765000000000000002\n";
    ASSERT_EQ(database.Write(first), "");
    EXPECT_EQ(database.CountPoints(), 2);
    // The second reading again with its own time, and a third: one point more.
    ASSERT_EQ(database.Write("vibration,site=s,instrument=i x=3i,y=4i,number=2i 1765000000000000002\n"
                             "vibration,site=s,instrument=i x=5i,y=6i,number=3i 1765000000000000003\n"),
        "");
    EXPECT_EQ(database.CountPoints(), 3);
    // Another instrument's reading at the same time is a point of its own.
    ASSERT_EQ(database.Write("vibration,site=s,instrument=j x=5i,y=6i,number=3i 1765000000000000003\n"), "");
    EXPECT_EQ(database.CountPoints(), 4);
}

TEST(PublishedReadings, AreReadFromLineProtocolAndJson)
{
    struct Case {
        const char* payload;
        std::vector<std::int64_t> xs;
    };
    const Case cases[] = {
        { "vibration,site=s,instrument=i x=12i,y=345i,number=4i 1765000000000000004\n"
          "vibration,site=s,instrument=i x=-1i,y=0i,number=5i 1765000000000000005",
            { 12, -1 } },
        { R"([{"time":"2026-12-14T00:00:00Z","ns":1765000000000000004,"x":12,"y":345,"number":4},)"
          R"({"time":"2026-12-14T00:00:00Z","ns":1765000000000000005,"x":7,"y":0,"number":5}])",
            { 12, 7 } },
        { "not a reading", {} },
    };
    for (const Case& c : cases) {
        const auto readings = ParseReadings(c.payload);
        std::vector<std::int64_t> xs;
        for (const auto& reading : readings)
            xs.push_back(reading.x);
        EXPECT_EQ(xs, c.xs) << c.payload;
        if (!readings.empty()) {
            EXPECT_EQ(readings[0].nanoseconds, 1765000000000000004) << c.payload;
        }
    }
}

// A server that ends at its start, or never answers, is reported as such;
// one that never answers is killed.
TEST(ChildProcess, WaitUntilReadySaysWhyAServerIsNotReady)
{
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        bool answers;
        std::string says;
    };
    const Case cases[] = {
        { "answers", { "sleep", "30" }, true, "" },
        { "ends at once", { "false" }, false, "server ended at its start: its log" },
        { "never answers", { "sleep", "30" }, false, "server did not answer within 1 s: its log" },
    };
    for (const Case& c : cases) {
        ChildProcess process;
        ASSERT_EQ(process.Start({ c.arguments, "/dev/null", "/dev/null", "", {} }), "") << c.what;
        EXPECT_EQ(process.WaitUntilReady("server", [&] { return c.answers; }, 1s, [] { return std::string("its log"); }), c.says)
            << c.what;
        EXPECT_EQ(process.Running(), c.answers) << c.what;
    }
}
