// publish against a real Mosquitto of the test's own, on a free loopback
// port: hourly files published, every reading arriving in order.
#include "vibtool/commands/Publish.h"
#include "vibtool/io/MosquittoLink.h"

#include "support/BrokerClient.h"
#include "support/MosquittoBroker.h"
#include "support/TempDir.h"
#include "PublishTestTimes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

using namespace ostrel::testing;
using namespace ostrel::vibtool;
using namespace std::chrono_literals;

namespace {

std::string Hour(int hour, long first, long count)
{
    std::string text;
    for (long i = 0; i < count; ++i) {
        int const second = static_cast<int>(i / 640);
        text += std::to_string(i % 900) + "  " + std::to_string(i * 3 % 1000) + "    " + std::to_string(hour) + ": 0: " + std::to_string(second)
            + "   " + std::to_string(first + i) + "\r\n";
    }
    return text;
}

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Starts the publisher and steps it until every reading is acknowledged or
// the time is up; whether they were.
bool StepUntilDone(Publisher& publisher, std::chrono::milliseconds timeout)
{
    publisher.Start(NowMs());
    auto const until = NowMs() + timeout.count();
    while (NowMs() < until) {
        auto const stepped = publisher.Step(NowMs());
        if (stepped.done)
            return true;
        if (stepped.waitMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(stepped.waitMs));
    }
    return false;
}

// A link to the test broker, logged in as the user who may publish.
LinkSettings PublisherLink(std::string host, int port, std::string clientId)
{
    LinkSettings link;
    link.host = std::move(host);
    link.port = port;
    link.clientId = std::move(clientId);
    link.username = kPublisherUser.name;
    link.password = kPublisherUser.password;
    return link;
}

// What reached the subscriber from one instrument: its readings topic's
// lines in the order of arrival, the line protocol ones read, and whether
// its last status was offline.
struct Arrived {
    std::vector<std::string> lines;
    std::vector<PublishedReading> readings;
    bool offline { false };
};
Arrived ArrivedFrom(std::vector<ReceivedMessage> const& messages, std::string const& readingsTopic, std::string const& statusTopic)
{
    Arrived arrived;
    for (auto const& message : messages) {
        if (message.topic == statusTopic)
            arrived.offline = message.payload == "{\"state\":\"offline\"}";
        if (message.topic != readingsTopic)
            continue;
        std::size_t start = 0;
        while (start < message.payload.size()) {
            std::size_t const end = std::min(message.payload.find('\n', start), message.payload.size());
            arrived.lines.push_back(message.payload.substr(start, end - start));
            for (auto const& reading : ParseReadings(arrived.lines.back()))
                arrived.readings.push_back(reading);
            start = end + 1;
        }
    }
    return arrived;
}

TEST(PublishMosquitto, HourlyFilesArriveWholeAndInOrder)
{
    TempDir dir;
    TestBroker broker(dir.File("broker"));
    OSTREL_REQUIRE_BROKER(broker);
    BrokerClient subscriber(broker, ClientSettings("publish-test-subscriber"));
    ASSERT_EQ(subscriber.ConnectAndSubscribe("ostrel/#"), "");

    constexpr long kPerFile = 3000;
    std::vector<InputFile> files;
    for (int hour = 12; hour < 15; ++hour) {
        std::string const path = dir.File("V_" + std::to_string(hour) + "_0.vib");
        WriteBytes(path, Hour(hour, 1 + (hour - 12) * kPerFile, kPerFile));
        files.push_back({ path, 0, {}, kDay14 });
    }
    FilesSource source(files);
    PublishSettings settings;
    settings.broker = broker.Url();
    settings.site = "test site";
    settings.instrument = "pump";
    MosquittoLink mosquitto(PublisherLink("127.0.0.1", broker.Port(), "publish-test"));
    std::vector<std::string> told;
    Publisher publisher(settings, source, mosquitto, dir.File("c.cursor"), [&](std::string const& line) { told.push_back(line); });
    ASSERT_TRUE(StepUntilDone(publisher, 20s)) << (told.empty() ? "not done" : told.back());
    EXPECT_EQ(publisher.Version(), ostrel::vibtool::MqttVersion::V5);
    publisher.Close(NowMs(), Publisher::Ending::AllAcknowledged);

    // Gathered in the subscriber's order, which is the broker's.
    auto const gather = [](std::vector<ReceivedMessage> const& messages) {
        return ArrivedFrom(messages, "ostrel/test site/pump/readings", "ostrel/test site/pump/status");
    };
    subscriber.WaitForMessages(
        [&](auto const& messages) {
            Arrived const arrived = gather(messages);
            return arrived.lines.size() >= 3 * kPerFile && arrived.offline;
        },
        10s);
    Arrived const arrived = gather(subscriber.Messages());
    for (auto const& line : arrived.lines)
        ASSERT_TRUE(line.starts_with("vibration,site=test\\ site,instrument=pump x=")) << line;
    ASSERT_EQ(arrived.lines.size(), static_cast<std::size_t>(3 * kPerFile));
    ASSERT_EQ(arrived.readings.size(), arrived.lines.size()) << "every line is a reading";
    for (std::size_t i = 0; i < arrived.readings.size(); ++i)
        ASSERT_EQ(arrived.readings[i].number, static_cast<long>(i) + 1) << "at " << i;
    for (std::size_t i = 1; i < arrived.readings.size(); ++i)
        ASSERT_LT(arrived.readings[i - 1].nanoseconds, arrived.readings[i].nanoseconds) << "at " << i;
    EXPECT_TRUE(arrived.offline) << "the last status is offline";
    EXPECT_FALSE(std::filesystem::exists(dir.File("c.cursor")));
}

// Publishes a small file through a Publisher and MosquittoLink; whether
// the broker acknowledged it within the time given, and what was told.
std::pair<bool, std::vector<std::string>> PublishOnce(TempDir const& dir, LinkSettings const& link, std::chrono::milliseconds timeout)
{
    WriteBytes(dir.File("V_9_0.vib"), Hour(9, 1, 50));
    FilesSource source({ { dir.File("V_9_0.vib"), 0, {}, kDay14 } });
    PublishSettings settings;
    settings.broker = "mqtts://" + link.host + ":" + std::to_string(link.port);
    settings.site = "s";
    settings.instrument = "i";
    MosquittoLink mosquitto(link);
    std::vector<std::string> told;
    Publisher publisher(settings, source, mosquitto, dir.File("tls.cursor"), [&](std::string const& line) { told.push_back(line); });
    bool const delivered = StepUntilDone(publisher, timeout);
    publisher.Close(NowMs(), delivered ? Publisher::Ending::AllAcknowledged : Publisher::Ending::Stopped);
    return { delivered, told };
}

TEST(PublishMosquitto, TlsChecksTheBrokersNameAgainstItsCertificate)
{
    TempDir dir;
    // A CA of the test's own, and from it a certificate for "localhost" and
    // one for another host name.
    TestBroker broker(dir.File("broker"));
    OSTREL_REQUIRE_BROKER(broker);
    struct Case {
        char const* what;
        ServerCertificate shown;
        bool withCa;
        bool delivered;
    };
    for (auto const& c : std::vector<Case> { { "the name on the certificate", ServerCertificate::Right, true, true },
             { "a certificate made out to another name", ServerCertificate::WrongName, true, false },
             { "a CA the system does not know", ServerCertificate::Right, false, false } }) {
        ASSERT_TRUE(broker.Start(c.shown)) << broker.Error();
        LinkSettings link = PublisherLink("localhost", broker.TlsPort(), "publish-tls-test");
        link.tls = true;
        link.caFile = c.withCa ? std::optional<std::string>(broker.CaFile()) : std::nullopt;
        auto const [delivered, told] = PublishOnce(dir, link, c.delivered ? 10s : 1500ms);
        EXPECT_EQ(delivered, c.delivered) << c.what;
        if (!c.delivered) {
            ASSERT_FALSE(told.empty()) << c.what;
            EXPECT_NE(told.front().find("TLS"), std::string::npos) << told.front();
        }
    }
}

}

#ifdef VIBTOOL_PATH

namespace {

// ostrel-vibtool publish run in a folder, its errors in a file.
class PublishRun {
public:
    PublishRun(TempDir const& dir, std::vector<std::string> arguments)
        : m_errors(dir.File("stderr-" + std::to_string(++s_runs)))
    {
        arguments.insert(arguments.begin(), { VIBTOOL_PATH, "publish" });
        EXPECT_EQ(m_process.Start({ arguments, "/dev/null", m_errors, dir.Path().string(), { "OSTREL_PUBLISH_PASSWORD" } }), "");
    }
    // Its exit code (minus the signal's number when a signal ended it), or
    // nothing when it did not end within the time given.
    std::optional<int> Wait(std::chrono::milliseconds timeout = 20s) { return CodeOf(m_process.Wait(timeout)); }
    // Sends the signal and waits for the end, as Wait.
    std::optional<int> Stop(StopSignal signal) { return CodeOf(m_process.Stop(signal)); }
    std::string Errors() const { return ReadWholeFile(m_errors); }

private:
    static std::optional<int> CodeOf(std::optional<int> status)
    {
        return status ? std::optional<int>(ExitCode(*status)) : std::nullopt;
    }

    static inline int s_runs = 0;
    std::string m_errors;
    ChildProcess m_process;
};

// The arguments that reach the test broker as the user who may publish.
std::vector<std::string> BrokerArguments(TestBroker const& broker)
{
    return { "--broker", broker.Url(), "--username", kPublisherUser.name, "--password-file", broker.PasswordFile(kPublisherUser) };
}

std::vector<std::string> Joined(std::vector<std::string> first, std::vector<std::string> const& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The numbers of the readings a subscriber has, by their time; the times
// that came with two different numbers.
struct Gathered {
    std::map<std::int64_t, std::int64_t> byTime;
    std::vector<std::int64_t> clashes;
};
Gathered Gather(std::vector<PublishedReading> const& readings)
{
    Gathered gathered;
    for (auto const& reading : readings) {
        auto const [at, added] = gathered.byTime.emplace(reading.nanoseconds, reading.number);
        if (!added && at->second != reading.number)
            gathered.clashes.push_back(reading.nanoseconds);
    }
    return gathered;
}

// Waits until the subscriber has readings 1 to last, once each by time;
// else says how many it has, and a time that came with two readings.
::testing::AssertionResult WaitForReadings(BrokerClient& subscriber, long last, std::chrono::milliseconds timeout = 15s)
{
    if (subscriber.WaitUntil([last](auto const& readings) { return Gather(readings).byTime.size() >= static_cast<std::size_t>(last); }, timeout))
        return ::testing::AssertionSuccess();
    Gathered const gathered = Gather(subscriber.Readings());
    auto failure = ::testing::AssertionFailure() << gathered.byTime.size() << " of " << last << " readings, by their times";
    if (!gathered.clashes.empty())
        failure << "; two readings at the time " << gathered.clashes.front();
    return failure;
}

void ExpectInOrder(Gathered const& gathered, long last)
{
    EXPECT_TRUE(gathered.clashes.empty()) << "two readings at the time " << gathered.clashes.front();
    ASSERT_EQ(gathered.byTime.size(), static_cast<std::size_t>(last));
    long expected = 1;
    for (auto const& [nanos, number] : gathered.byTime)
        ASSERT_EQ(number, expected++) << "at " << nanos;
}

// Whether the last status the subscriber has says offline.
bool LastStatusOffline(BrokerClient const& subscriber)
{
    bool offline = false;
    for (auto const& message : subscriber.Messages())
        if (message.topic.ends_with("/status"))
            offline = message.payload == "{\"state\":\"offline\"}";
    return offline;
}

void AppendTo(std::string const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

TEST(PublishProgram, WrongSettingsEndWithOneLineAndStatus2)
{
    TempDir dir;
    WriteBytes(dir.File("bad.conf"), "broker = mqtt://127.0.0.1:1\nsite: hall\n");
    WriteBytes(dir.File("V_1_0.vib"), Hour(1, 1, 3));
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    for (auto const& c : std::vector<Case> {
             { { "V_1_0.vib" }, "needs --broker" },
             { { "--config", "bad.conf", "V_1_0.vib" }, "bad.conf:2: not a \"key = value\" line" },
             { { "--broker", "mqtt://127.0.0.1:1", "missing.vib" }, "cannot read missing.vib: No such file or directory" },
             { { "--broker", "mqtt://127.0.0.1:1", "--username", "u", "--password-file", "none", "V_1_0.vib" }, "cannot read the password file none" },
         }) {
        PublishRun run(dir, c.arguments);
        EXPECT_EQ(run.Wait(), 2) << c.says;
        EXPECT_NE(run.Errors().find(c.says), std::string::npos) << run.Errors();
    }
}

TEST(PublishProgram, WaitsForABrokerAwayAtTheStart)
{
    TempDir dir;
    TestBroker broker(dir.File("broker"));
    OSTREL_REQUIRE_BROKER(broker);
    // Away when the command starts.
    ASSERT_TRUE(broker.Stop(StopSignal::Term));
    WriteBytes(dir.File("V_12_0.vib"), Hour(12, 1, 2000));
    PublishRun run(dir, Joined(BrokerArguments(broker), { "V_12_0.vib" }));
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(broker.Start()) << broker.Error();
    // Checked by its end and what it told: nobody subscribed in time to
    // count its readings.
    EXPECT_EQ(run.Wait(), 0) << run.Errors();
    EXPECT_NE(run.Errors().find("cannot connect: Connection refused; trying again in"), std::string::npos) << run.Errors();
    EXPECT_NE(run.Errors().find("2000 readings acknowledged"), std::string::npos) << run.Errors();
}

TEST(PublishProgram, FilesStoppedBeforeTheirEndAreNoSuccess)
{
    TempDir dir;
    WriteBytes(dir.File("V_12_0.vib"), Hour(12, 1, 10));
    // No broker there: nothing is ever acknowledged.
    PublishRun run(dir, { "--broker", "mqtt://127.0.0.1:" + std::to_string(FreeLoopbackPort()), "V_12_0.vib" });
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(run.Stop(StopSignal::Term), 1) << run.Errors();
    EXPECT_NE(run.Errors().find("stopped with 0 readings acknowledged"), std::string::npos) << run.Errors();
}

TEST(PublishProgram, FollowsTheJournalAcrossAKillAndAnHourlySave)
{
    TempDir dir;
    TestBroker broker(dir.File("broker"));
    OSTREL_REQUIRE_BROKER(broker);
    BrokerClient subscriber(broker, ClientSettings("publish-test-subscriber"));
    ASSERT_EQ(subscriber.ConnectAndSubscribe("ostrel/#"), "");
    std::string const journal = dir.File("ostrel-vibrations.journal");
    std::vector<std::string> const arguments = Joined(BrokerArguments(broker), { "--site", "hall" });
    // The readings of 12:00 on, 640 a second, as the recorder writes them.
    std::string const hour = Hour(12, 1, 6000);
    auto const slice = [&](long first, long count) {
        std::string text;
        std::size_t start = 0;
        for (long n = 1; n < first + count; ++n) {
            std::size_t const end = hour.find('\n', start) + 1;
            if (n >= first)
                text += hour.substr(start, end - start);
            start = end;
        }
        return text;
    };
    AppendTo(journal, slice(1, 1500));
    {
        PublishRun first(dir, arguments);
        ASSERT_TRUE(WaitForReadings(subscriber, 1500)) << first.Errors();
        AppendTo(journal, slice(1501, 1500));
        ASSERT_TRUE(WaitForReadings(subscriber, 3000)) << first.Errors();
        std::this_thread::sleep_for(1200ms);
        first.Stop(StopSignal::Kill);
    }
    // While it was away: more readings, the hourly save, the journal
    // emptied in place, and readings of the new hour.
    AppendTo(journal, slice(3001, 1000));
    WriteBytes(dir.File("V_12_0.vib"), ReadBytes(journal));
    ASSERT_EQ(::truncate(journal.c_str(), 0), 0);
    AppendTo(journal, slice(4001, 2000));
    PublishRun second(dir, arguments);
    ASSERT_TRUE(WaitForReadings(subscriber, 6000)) << second.Errors();
    EXPECT_EQ(second.Stop(StopSignal::Term), 0) << second.Errors();
    std::this_thread::sleep_for(300ms);
    ExpectInOrder(Gather(subscriber.Readings()), 6000);
    EXPECT_TRUE(LastStatusOffline(subscriber));
    bool cursor = false;
    for (auto const& entry : std::filesystem::directory_iterator(dir.Path()))
        cursor = cursor || (entry.path().filename().string().starts_with(".ostrel-publish-") && entry.path().extension() == ".cursor");
    EXPECT_TRUE(cursor) << "the cursor stays beside the journal";
}

}

#endif
