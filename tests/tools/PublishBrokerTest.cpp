// ostrel-vibtool publish against a real Mosquitto broker: the recorder's
// readings written by the core's own journal at the instrument's line rate,
// the broker stopped and killed, the publisher killed, the recorder's hourly
// save and port restart, wrong settings of every kind, the payloads
// written into a real InfluxDB; and a broker that speaks MQTT 3.1.1 only.
#include "support/BrokerClient.h"
#include "support/InfluxDb.h"
#include "support/MosquittoBroker.h"
#include "support/Mqtt311Relay.h"
#include "support/TempDir.h"

#include "core/base/Conversions.h"
#include "core/files/FileNames.h"
#include "core/files/LogLine.h"
#include "core/measurement/Journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <unistd.h>

using namespace ostrel;
using namespace ostrel::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kLineRate = 1280;
constexpr const char* kSite = "test-site";
constexpr const char* kInstrument = "test-instrument";
constexpr const char* kReadingsTopic = "ostrel/test-site/test-instrument/readings";
constexpr const char* kStatusTopic = "ostrel/test-site/test-instrument/status";
constexpr const char* kMetaTopic = "ostrel/test-site/test-instrument/meta";

// Reading i of a test: X is its index, Y follows from it.
std::int32_t YOf(std::int64_t index)
{
    return static_cast<std::int32_t>(100 + index % 200);
}

// The recorder as the publisher sees it: every reading's log line written
// to the journal in the working folder by the core's journal, a chunk every
// 48 ms as the port's reader hands them on, its hourly save and its port
// closed and opened again (each empties the log and restarts the journal).
class Recorder {
public:
    explicit Recorder(const std::string& folder)
        : m_folder(folder)
        , m_journal(folder)
    {
        m_opened = m_journal.Open().Ok();
    }
    ~Recorder() { (void)m_journal.Finish(); }

    bool Opened() const { return m_opened; }
    // Readings recorded so far; the next one's index.
    std::int64_t Count() const { return m_next; }

    // Records readings at the given rate for the given time.
    void Record(std::chrono::milliseconds duration, int perSecond = kLineRate)
    {
        const auto start = std::chrono::steady_clock::now();
        const std::int64_t first = m_next;
        const std::int64_t total = duration.count() * perSecond / 1000;
        for (auto beat = start;; beat += 48ms) {
            std::this_thread::sleep_until(beat);
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
            const std::int64_t due = std::min(total, elapsed.count() * perSecond / 1000000);
            const base::TimeOfDayValue now = base::TimeOfDay();
            while (m_next < first + due) {
                const std::string line = files::LogLine(static_cast<std::int32_t>(m_next), YOf(m_next), now, ++m_number);
                m_journal.Record(line);
                m_log.push_back(line);
                ++m_next;
            }
            EXPECT_TRUE(m_journal.Flush().Ok());
            if (m_next >= first + total)
                return;
        }
    }

    // The hourly save: the log goes to V_<hour>_0.vib (written aside and
    // renamed, as the program saves), then starts afresh, and so does the
    // journal.
    void HourlySave()
    {
        const base::TimeOfDayValue now = base::TimeOfDay();
        const std::string name = files::PathIn(m_folder, files::HourlyFileName(std::to_string(now.hour), "0"));
        const std::string temporary = m_folder + "/.ostrel-save-" + std::to_string(::getpid()) + ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            for (const std::string& line : m_log)
                out << line << "\r\n";
        }
        std::filesystem::rename(temporary, name);
        m_journal.MarkSaved();
        Restart();
    }

    // The port closed and opened: the unsaved readings become a recovered
    // file, the log and the journal start afresh.
    void ClosePortAndOpen() { Restart(); }

private:
    void Restart()
    {
        const measurement::Journal::Restarted restarted = m_journal.Restart();
        EXPECT_TRUE(restarted.journal.Ok());
        if (restarted.kept) {
            EXPECT_TRUE(restarted.kept->Ok());
        }
        m_log.clear();
        m_number = 0;
    }

    std::string m_folder;
    measurement::Journal m_journal;
    bool m_opened { false };
    std::vector<std::string> m_log;
    std::int64_t m_next { 0 };
    std::int32_t m_number { 0 };
};

// The log lines of the readings first to first + count - 1, perSecond of
// them a second, reading origin at hour:00:00.
std::string LogLines(std::int64_t first, std::int64_t count, int hour, std::int64_t origin, int perSecond)
{
    std::string lines;
    for (std::int64_t i = first; i < first + count; ++i) {
        const int second = static_cast<int>((i - origin) / perSecond);
        const base::TimeOfDayValue time { hour, second / 60, second % 60, 0 };
        lines += files::LogLine(static_cast<std::int32_t>(i), YOf(i), time, static_cast<std::int32_t>(i + 1)) + "\r\n";
    }
    return lines;
}

// An hourly file of the readings first to first + count - 1, at the line
// rate from hour:00:00 on.
void WriteHourlyFile(const std::string& path, std::int64_t count, int hour = 10, std::int64_t first = 0)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << LogLines(first, count, hour, first, kLineRate);
}

// Where the publisher keeps what it knows between runs: a home and XDG
// folders of the test's own.
class PublisherHome {
public:
    PublisherHome() { std::filesystem::create_directories(m_folder.Path() / "home"); }
    std::vector<std::string> Environment() const
    {
        const std::string root = m_folder.Path().string();
        return { "HOME=" + root + "/home", "XDG_STATE_HOME=" + root + "/state", "XDG_CONFIG_HOME=" + root + "/config",
            "XDG_CACHE_HOME=" + root + "/cache", "XDG_DATA_HOME=" + root + "/data", "OSTREL_PUBLISH_PASSWORD" };
    }
    std::string File(const std::string& name) const { return m_folder.File(name); }

private:
    TempDir m_folder;
};

// ostrel-vibtool publish, run in a working folder, its errors in a file.
class Publisher {
public:
    Publisher(const PublisherHome& home, const std::string& folder, std::vector<std::string> arguments)
        : m_errors(home.File("publish-" + std::to_string(++s_runs) + ".err"))
    {
        arguments.insert(arguments.begin(), { VIBTOOL_PATH, "publish" });
        const std::string error = m_process.Start({ arguments, m_errors + ".out", m_errors, folder, home.Environment() });
        EXPECT_EQ(error, "");
    }

    bool Running() { return m_process.Running(); }
    std::optional<int> Wait(std::chrono::milliseconds timeout) { return m_process.Wait(timeout); }
    std::optional<int> Stop(StopSignal signal) { return m_process.Stop(signal); }
    std::string Errors() const { return ReadWholeFile(m_errors); }
    // Whether a line of its errors names the broker (host:port) and says
    // why, by one of the words given (in any case).
    bool Told(const std::string& broker, const std::vector<std::string>& reasons) const
    {
        const auto lines = ErrorLines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return Gives(line, broker, reasons); });
    }
    // The lines telling of an attempt that failed ("...; trying again in
    // 0.50 s") that do not say why in any of the words given.
    std::vector<std::string> AttemptsNotSayingWhy(const std::string& broker, const std::vector<std::string>& reasons) const
    {
        std::vector<std::string> untold;
        for (const std::string& line : ErrorLines())
            if (line.find("trying again") != std::string::npos && !Gives(line, broker, reasons))
                untold.push_back(line);
        return untold;
    }
    // Waits until it has told that (see Told); false when it ended first.
    // Its errors' lines, in lower case.
    std::vector<std::string> ErrorLines() const
    {
        std::string errors = Errors();
        std::transform(errors.begin(), errors.end(), errors.begin(), [](unsigned char c) { return std::tolower(c); });
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < errors.size()) {
            std::size_t end = errors.find('\n', start);
            end = end == std::string::npos ? errors.size() : end;
            lines.push_back(errors.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    static bool Gives(const std::string& line, const std::string& broker, const std::vector<std::string>& reasons)
    {
        return line.find(broker) != std::string::npos
            && std::any_of(reasons.begin(), reasons.end(), [&](const std::string& word) { return line.find(word) != std::string::npos; });
    }

    bool WaitUntilTold(const std::string& broker, const std::vector<std::string>& reasons, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!Told(broker, reasons)) {
            if (std::chrono::steady_clock::now() > deadline || !m_process.Running())
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

private:
    static inline int s_runs = 0;
    std::string m_errors;
    ChildProcess m_process;
};

// The arguments that reach the broker, at url when given (a relay in front
// of it), as the user who may publish.
std::vector<std::string> BrokerArguments(const TestBroker& broker, const std::string& url = {})
{
    return { "--broker", url.empty() ? broker.Url() : url, "--site", kSite, "--instrument", kInstrument, "--username", kPublisherUser.name,
        "--password-file", broker.PasswordFile(kPublisherUser) };
}

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Whether readings holds every reading 0..count-1 as the recorder wrote it:
// none missing, none that was not written, each repeat with the time it
// had, every reading at a time of its own; in order of writing and without
// repeats when asked.
enum class Order {
    AsWritten,
    Any,
};
::testing::AssertionResult EveryReadingArrived(const std::vector<PublishedReading>& readings, std::int64_t count, Order order)
{
    std::map<std::int64_t, std::int64_t> times;
    std::set<std::int64_t> distinctTimes;
    std::int64_t expected = 0;
    for (const PublishedReading& reading : readings) {
        if (reading.x < 0 || reading.x >= count || reading.y != YOf(reading.x))
            return ::testing::AssertionFailure() << "a reading that was not written: x=" << reading.x << " y=" << reading.y;
        if (order == Order::AsWritten && reading.x != expected)
            return ::testing::AssertionFailure() << "reading " << reading.x << " arrived where " << expected << " was due";
        ++expected;
        const auto [known, first] = times.emplace(reading.x, reading.nanoseconds);
        if (first) {
            if (!distinctTimes.insert(reading.nanoseconds).second)
                return ::testing::AssertionFailure() << "reading " << reading.x << " has the time of another: " << reading.nanoseconds;
        } else if (known->second != reading.nanoseconds) {
            return ::testing::AssertionFailure() << "reading " << reading.x << " came again with the time " << reading.nanoseconds
                                                 << " instead of " << known->second;
        }
    }
    if (static_cast<std::int64_t>(times.size()) != count) {
        std::int64_t missing = 0;
        while (times.contains(missing))
            ++missing;
        return ::testing::AssertionFailure() << times.size() << " of " << count << " readings arrived; reading " << missing
                                             << " is the first missing";
    }
    return ::testing::AssertionSuccess();
}

bool AllDistinct(const std::vector<PublishedReading>& readings, std::int64_t count)
{
    std::set<std::int64_t> seen;
    for (const PublishedReading& reading : readings)
        seen.insert(reading.x);
    return static_cast<std::int64_t>(seen.size()) >= count;
}

// A broker, a subscriber on everything under ostrel/ with a persistent
// session, a recording folder and the publisher's home.
class PublishBroker : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_brokerFolder.Path());
        m_broker = std::make_unique<TestBroker>(m_brokerFolder.Path().string());
        if (!m_broker->Started())
            return;
        m_subscriber = std::make_unique<BrokerClient>(*m_broker, ClientSettings { "test-subscriber" });
        m_subscriberError = m_subscriber->ConnectAndSubscribe("ostrel/#");
    }

    bool Ready() const { return m_broker && m_broker->Started() && m_subscriberError.empty(); }
    std::string Why() const { return m_broker && !m_broker->Started() ? m_broker->Error() : "the test subscriber: " + m_subscriberError; }

    // Waits until every reading 0..count-1 has arrived; gives up soon after
    // the publisher, if given, has ended.
    bool WaitForAll(std::int64_t count, Publisher* publisher = nullptr, std::chrono::milliseconds timeout = 60s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        bool ended = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_subscriber->WaitUntil([count](const auto& readings) { return AllDistinct(readings, count); }, 500ms))
                return true;
            if (publisher && !publisher->Running()) {
                if (ended)
                    return false;
                ended = true;
            }
        }
        return false;
    }

    // Waits until the last status the publisher gave holds the state.
    bool WaitForState(const std::string& state, std::chrono::milliseconds timeout = 10s)
    {
        return m_subscriber->WaitForMessages(
            [&](const std::vector<ReceivedMessage>& messages) {
                const auto last = std::find_if(messages.rbegin(), messages.rend(), [](const auto& m) { return m.topic == kStatusTopic; });
                return last != messages.rend() && last->payload.find("\"" + state + "\"") != std::string::npos;
            },
            timeout);
    }

    TempDir m_brokerFolder;
    TempDir m_recording;
    PublisherHome m_home;
    std::unique_ptr<TestBroker> m_broker;
    std::unique_ptr<BrokerClient> m_subscriber;
    std::string m_subscriberError;
};

#define OSTREL_REQUIRE_READY()                                                                                         \
    if (!Ready())                                                                                                      \
    OSTREL_NEEDS_REAL_COMPONENT(Why())

}

TEST_F(PublishBroker, EveryReadingOfARunAtTheLineRateArrivesInOrder)
{
    OSTREL_REQUIRE_READY();
    Recorder recorder(m_recording.Path().string());
    ASSERT_TRUE(recorder.Opened());
    Publisher publisher(m_home, m_recording.Path().string(), BrokerArguments(*m_broker));
    recorder.Record(5s);
    ASSERT_TRUE(WaitForAll(recorder.Count(), &publisher)) << publisher.Errors();
    EXPECT_TRUE(EveryReadingArrived(m_subscriber->Readings(), recorder.Count(), Order::AsWritten));
    // It says it is online, and offline when it stops.
    EXPECT_TRUE(WaitForState("online"));
    const std::optional<int> status = publisher.Stop(StopSignal::Term);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(ExitCode(*status), 0) << publisher.Errors();
    EXPECT_TRUE(WaitForState("offline"));
}

class PublishBrokerStopped
    : public PublishBroker
    , public ::testing::WithParamInterface<StopSignal> { };

TEST_P(PublishBrokerStopped, ForTenSecondsMidStreamLosesNothing)
{
    OSTREL_REQUIRE_READY();
    Recorder recorder(m_recording.Path().string());
    ASSERT_TRUE(recorder.Opened());
    Publisher publisher(m_home, m_recording.Path().string(), BrokerArguments(*m_broker));
    recorder.Record(3s);
    ASSERT_TRUE(m_broker->Stop(GetParam()));
    recorder.Record(10s);
    ASSERT_TRUE(m_broker->Start()) << m_broker->Error();
    recorder.Record(3s);
    ASSERT_TRUE(WaitForAll(recorder.Count(), &publisher)) << publisher.Errors() << m_broker->Log();
    EXPECT_TRUE(EveryReadingArrived(m_subscriber->Readings(), recorder.Count(), Order::Any));
    // The broker's absence was told, and the publisher kept going.
    EXPECT_TRUE(publisher.Running());
    EXPECT_TRUE(publisher.Told("127.0.0.1:" + std::to_string(m_broker->Port()), { "lost", "cannot connect", "refused" }))
        << publisher.Errors();
}

INSTANTIATE_TEST_SUITE_P(Signals, PublishBrokerStopped, ::testing::Values(StopSignal::Term, StopSignal::Kill),
    [](const auto& info) { return info.param == StopSignal::Term ? std::string("Term") : std::string("Kill"); });

TEST_F(PublishBroker, APublisherKilledAndStartedAgainResendsWithTheSameTimes)
{
    OSTREL_REQUIRE_READY();
    Recorder recorder(m_recording.Path().string());
    ASSERT_TRUE(recorder.Opened());
    auto publisher = std::make_unique<Publisher>(m_home, m_recording.Path().string(), BrokerArguments(*m_broker));
    recorder.Record(3s);
    ASSERT_TRUE(publisher->Stop(StopSignal::Kill).has_value());
    // The broker tells the others it went away.
    EXPECT_TRUE(WaitForState("offline"));
    recorder.Record(2s);
    publisher = std::make_unique<Publisher>(m_home, m_recording.Path().string(), BrokerArguments(*m_broker));
    recorder.Record(3s);
    ASSERT_TRUE(WaitForAll(recorder.Count(), publisher.get())) << publisher->Errors();
    EXPECT_TRUE(EveryReadingArrived(m_subscriber->Readings(), recorder.Count(), Order::Any));
}

TEST_F(PublishBroker, AnHourlySaveAndAPortRestartMidStreamLoseNothing)
{
    OSTREL_REQUIRE_READY();
    Recorder recorder(m_recording.Path().string());
    ASSERT_TRUE(recorder.Opened());
    Publisher publisher(m_home, m_recording.Path().string(), BrokerArguments(*m_broker));
    recorder.Record(2s);
    // The journal is emptied in place after the hourly file is written.
    recorder.HourlySave();
    recorder.Record(2s);
    // The journal becomes a recovered file and a new one starts.
    recorder.ClosePortAndOpen();
    recorder.Record(2s);
    recorder.HourlySave();
    recorder.Record(1s);
    ASSERT_TRUE(WaitForAll(recorder.Count(), &publisher)) << publisher.Errors();
    EXPECT_TRUE(EveryReadingArrived(m_subscriber->Readings(), recorder.Count(), Order::Any));
}

// Settings the broker refuses: each is told on stderr, naming the broker,
// and nothing is taken as delivered: run again with the right settings,
// every reading arrives, from the first.
TEST_F(PublishBroker, RefusedSettingsAreToldAndDeliverNothing)
{
    OSTREL_REQUIRE_READY();
    constexpr std::int64_t kCount = 3000;
    const std::string file = m_recording.File("V_11_0.vib");
    WriteHourlyFile(file, kCount);
    const std::string wrongPassword = m_home.File("wrong.password");
    std::ofstream(wrongPassword) << "not-the-password\n";
    const std::string plain = "127.0.0.1:" + std::to_string(m_broker->Port());
    const std::string tls = "localhost:" + std::to_string(m_broker->TlsPort());

    struct Settings {
        std::string url;
        std::string user;
        std::string passwordFile;
        std::string caFile;
    };
    const auto arguments = [&](const Settings& settings) {
        std::vector<std::string> all { "--broker", settings.url, "--site", kSite, "--instrument", kInstrument, "--username",
            settings.user, "--password-file", settings.passwordFile };
        if (!settings.caFile.empty())
            all.insert(all.end(), { "--cafile", settings.caFile });
        all.push_back(file);
        return all;
    };
    const Settings right { m_broker->Url(), kPublisherUser.name, m_broker->PasswordFile(kPublisherUser), "" };
    const Settings rightTls { m_broker->TlsUrl(), kPublisherUser.name, m_broker->PasswordFile(kPublisherUser), m_broker->CaFile() };

    struct Case {
        const char* what;
        Settings refused;
        ServerCertificate certificate;
        // The broker as its errors name it, and words of which one tells why.
        std::string broker;
        std::vector<std::string> reasons;
        Settings right;
    };
    const std::vector<std::string> tlsReasons { "certificate", "verif" };
    const Case cases[] = {
        { "a wrong password", { right.url, right.user, wrongPassword, "" }, ServerCertificate::Right, plain,
            { "password", "not authori", "bad user" }, right },
        { "a user the ACL refuses", { right.url, kReaderUser.name, m_broker->PasswordFile(kReaderUser), "" },
            ServerCertificate::Right, plain, { "not authori", "refused" }, right },
        { "a CA that did not sign the broker's certificate", { rightTls.url, rightTls.user, rightTls.passwordFile, m_broker->OtherCaFile() },
            ServerCertificate::Right, tls, tlsReasons, rightTls },
        { "a certificate for another host name", rightTls, ServerCertificate::WrongName, tls, tlsReasons, rightTls },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PublisherHome home;
        ASSERT_TRUE(m_broker->Start(c.certificate)) << m_broker->Error();
        // A subscriber of its own for each case: the session of the one
        // before may be sent the last case's messages again after the
        // broker's restart, as QoS 1 allows.
        m_subscriber = std::make_unique<BrokerClient>(*m_broker, ClientSettings("case-" + std::to_string(++index)));
        ASSERT_EQ(m_subscriber->ConnectAndSubscribe("ostrel/#"), "");
        {
            Publisher refused(home, m_recording.Path().string(), arguments(c.refused));
            EXPECT_TRUE(refused.WaitUntilTold(c.broker, c.reasons, 15s)) << refused.Errors();
            // It keeps trying, and nothing reaches the readings topic.
            std::this_thread::sleep_for(2s);
            EXPECT_TRUE(refused.Running()) << refused.Errors();
            if (c.reasons == tlsReasons) {
                EXPECT_EQ(refused.AttemptsNotSayingWhy(c.broker, c.reasons), std::vector<std::string> {}) << "each attempt says why";
            }
            EXPECT_TRUE(m_subscriber->Readings().empty()) << refused.Errors();
            ASSERT_TRUE(refused.Stop(StopSignal::Term).has_value());
        }
        ASSERT_TRUE(m_broker->Start(ServerCertificate::Right)) << m_broker->Error();
        Publisher publisher(home, m_recording.Path().string(), arguments(c.right));
        const std::optional<int> status = publisher.Wait(60s);
        ASSERT_TRUE(status.has_value()) << publisher.Errors();
        EXPECT_EQ(ExitCode(*status), 0) << publisher.Errors();
        ASSERT_TRUE(WaitForAll(kCount, nullptr, 10s));
        EXPECT_TRUE(EveryReadingArrived(m_subscriber->Readings(), kCount, Order::Any));
    }
}

// The payloads as they arrive, written into InfluxDB: one point a reading,
// a reading sent again overwriting itself.
TEST_F(PublishBroker, InfluxDbHoldsAPointAReadingAlsoAfterAResend)
{
    OSTREL_REQUIRE_READY();
    TempDir databaseFolder;
    TestInfluxDb database(databaseFolder.Path().string());
    OSTREL_REQUIRE_INFLUXDB(database);
    constexpr std::int64_t kCount = 20000;
    const std::string file = m_recording.File("V_11_0.vib");
    WriteHourlyFile(file, kCount);

    // Killed while it sends, then to the end.
    {
        Publisher first(m_home, m_recording.Path().string(), Joined(BrokerArguments(*m_broker), { file }));
        ASSERT_TRUE(m_subscriber->WaitForReadings(kCount / 4, 30s)) << first.Errors();
        ASSERT_TRUE(first.Stop(StopSignal::Kill).has_value());
    }
    {
        Publisher second(m_home, m_recording.Path().string(), Joined(BrokerArguments(*m_broker), { file }));
        const std::optional<int> status = second.Wait(60s);
        ASSERT_TRUE(status.has_value()) << second.Errors();
        EXPECT_EQ(ExitCode(*status), 0) << second.Errors();
    }
    // Everything once more, by a publisher that knows nothing of the runs
    // before: another working folder and home.
    {
        PublisherHome fresh;
        TempDir elsewhere;
        Publisher again(fresh, elsewhere.Path().string(), Joined(BrokerArguments(*m_broker), { file }));
        const std::optional<int> status = again.Wait(60s);
        ASSERT_TRUE(status.has_value()) << again.Errors();
        EXPECT_EQ(ExitCode(*status), 0) << again.Errors();
    }
    ASSERT_TRUE(m_subscriber->WaitForReadings(2 * kCount, 10s));
    const auto readings = m_subscriber->Readings();
    EXPECT_TRUE(EveryReadingArrived(readings, kCount, Order::Any));
    for (const ReceivedMessage& message : m_subscriber->Messages()) {
        if (message.topic == kReadingsTopic) {
            ASSERT_EQ(database.Write(message.payload), "");
        }
    }
    EXPECT_EQ(database.CountPoints(), kCount);
}

namespace {

// The same broker as one that speaks MQTT 3.1.1 only: the publisher reaches
// it through the relay, which refuses MQTT 5; the test subscriber stays on
// the broker itself.
class PublishThrough311 : public PublishBroker {
protected:
    void SetUp() override
    {
        PublishBroker::SetUp();
        if (m_broker->Started())
            m_relay = std::make_unique<Mqtt311Relay>(m_broker->Port());
    }

    bool RelayReady() const { return Ready() && m_relay->Started(); }
    std::string RelayWhy() const { return Ready() ? m_relay->Error() : Why(); }
    std::vector<std::string> Arguments() const { return BrokerArguments(*m_broker, m_relay->Url()); }
    // Whether the publisher said it speaks 3.1.1 from now on.
    static bool FellBack(const Publisher& publisher) { return publisher.Errors().find("does not speak MQTT 5; speaking MQTT 3.1.1") != std::string::npos; }

    std::unique_ptr<Mqtt311Relay> m_relay;
};

#define OSTREL_REQUIRE_RELAY()                                                                                         \
    if (!RelayReady())                                                                                                 \
    OSTREL_NEEDS_REAL_COMPONENT(RelayWhy())

// The cursor of a publisher given files, in its working folder; empty while
// there is none.
std::string CursorIn(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".ostrel-publish-") && entry.path().extension() == ".cursor")
            return entry.path().string();
    return {};
}

}

// Refused MQTT 5, the publisher speaks 3.1.1 for the rest of the run: two
// hourly files arrive whole and in order, the status says 3.1.1, and the
// broker keeps the meta and the last status for whoever subscribes later.
TEST_F(PublishThrough311, HourlyFilesArriveInOrderWithTheRetainedMetaAndStatus)
{
    OSTREL_REQUIRE_RELAY();
    constexpr std::int64_t kPerFile = 4000;
    const std::string first = m_recording.File("V_10_0.vib");
    const std::string second = m_recording.File("V_11_0.vib");
    WriteHourlyFile(first, kPerFile, 10, 0);
    WriteHourlyFile(second, kPerFile, 11, kPerFile);
    Publisher publisher(m_home, m_recording.Path().string(), Joined(Arguments(), { first, second }));
    const std::optional<int> status = publisher.Wait(60s);
    ASSERT_TRUE(status.has_value()) << publisher.Errors();
    EXPECT_EQ(ExitCode(*status), 0) << publisher.Errors();
    EXPECT_TRUE(FellBack(publisher)) << publisher.Errors();
    EXPECT_EQ(m_relay->Refused(), 1);

    ASSERT_TRUE(WaitForAll(2 * kPerFile, nullptr, 10s));
    EXPECT_TRUE(EveryReadingArrived(m_subscriber->Readings(), 2 * kPerFile, Order::AsWritten));
    ASSERT_TRUE(WaitForState("offline"));
    const auto messages = m_subscriber->Messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const ReceivedMessage& m) {
        return m.topic == kStatusTopic && m.payload.find("\"state\":\"online\"") != std::string::npos
            && m.payload.find("\"protocol\":\"3.1.1\"") != std::string::npos;
    })) << "no online status saying 3.1.1";

    BrokerClient late(*m_broker, ClientSettings("late-subscriber", kReaderUser, MqttVersion::V311, Session::Clean));
    ASSERT_EQ(late.ConnectAndSubscribe("ostrel/#"), "");
    const auto retained = [](const std::vector<ReceivedMessage>& got, const std::string& topic, const std::string& part) {
        return std::any_of(got.begin(), got.end(),
            [&](const ReceivedMessage& m) { return m.retained && m.topic == topic && m.payload.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(late.WaitForMessages(
        [&](const auto& got) {
            return retained(got, kMetaTopic, "\"instrument\":\"test-instrument\"") && retained(got, kStatusTopic, "\"state\":\"offline\"");
        },
        10s))
        << "the meta and the offline status are not both retained";
}

class PublishThrough311Stopped
    : public PublishThrough311
    , public ::testing::WithParamInterface<StopSignal> { };

// The broker away mid-stream, and back: the publisher connects again on
// 3.1.1 (never again on MQTT 5) and nothing is lost.
TEST_P(PublishThrough311Stopped, MidStreamLosesNothing)
{
    OSTREL_REQUIRE_RELAY();
    Recorder recorder(m_recording.Path().string());
    ASSERT_TRUE(recorder.Opened());
    Publisher publisher(m_home, m_recording.Path().string(), Arguments());
    recorder.Record(2s);
    ASSERT_TRUE(m_broker->Stop(GetParam()));
    recorder.Record(3s);
    ASSERT_TRUE(m_broker->Start()) << m_broker->Error();
    recorder.Record(2s);
    ASSERT_TRUE(WaitForAll(recorder.Count(), &publisher)) << publisher.Errors() << m_broker->Log();
    EXPECT_TRUE(EveryReadingArrived(m_subscriber->Readings(), recorder.Count(), Order::Any));
    EXPECT_TRUE(publisher.Running());
    EXPECT_TRUE(FellBack(publisher)) << publisher.Errors();
    EXPECT_EQ(m_relay->Refused(), 1) << publisher.Errors();
    EXPECT_GE(m_relay->Relayed(), 2) << "connected again after the broker's return";
}

INSTANTIATE_TEST_SUITE_P(Signals, PublishThrough311Stopped, ::testing::Values(StopSignal::Term, StopSignal::Kill),
    [](const auto& info) { return info.param == StopSignal::Term ? std::string("Term") : std::string("Kill"); });

// Killed and started again while it follows the journal: it goes on from
// its cursor, every reading it sends again carries the time it had, and
// the readings after the cursor take the times that follow. The instrument
// gives 1,277 readings a second and the journal grows by pieces that end
// within a second, so the cursor always lies within one: a resume that
// forgot the reading's place in its second (its k) would stamp the readings
// after the cursor with other times.
TEST_F(PublishThrough311, APublisherKilledAndStartedAgainResendsWithTheSameTimes)
{
    OSTREL_REQUIRE_RELAY();
    constexpr int kRate = 1277;
    const std::string journal = m_recording.File(files::JournalName(1));
    const auto append = [&](std::int64_t first, std::int64_t count) {
        std::ofstream(journal, std::ios::binary | std::ios::app) << LogLines(first, count, 10, 0, kRate);
    };
    // Four seconds and 700 readings of the fifth.
    append(0, 5808);
    {
        Publisher first(m_home, m_recording.Path().string(), Arguments());
        ASSERT_TRUE(WaitForAll(5808, &first, 15s)) << first.Errors();
        // Once its cursor is written: readings it will have to send again.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (CursorIn(m_recording.Path()).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(CursorIn(m_recording.Path()).empty()) << first.Errors();
        append(5808, 1000);
        ASSERT_TRUE(WaitForAll(6808, &first, 15s)) << first.Errors();
        const std::optional<int> status = first.Stop(StopSignal::Kill);
        ASSERT_TRUE(status.has_value());
        ASSERT_EQ(ExitCode(*status), -SIGKILL) << first.Errors();
        EXPECT_TRUE(FellBack(first)) << first.Errors();
    }
    // The broker tells the others it went away, through the relay too.
    EXPECT_TRUE(WaitForState("offline"));
    append(6808, 2192);
    Publisher second(m_home, m_recording.Path().string(), Arguments());
    ASSERT_TRUE(WaitForAll(9000, &second, 15s)) << second.Errors();
    append(9000, 1000);
    ASSERT_TRUE(WaitForAll(10000, &second, 15s)) << second.Errors();
    EXPECT_TRUE(EveryReadingArrived(m_subscriber->Readings(), 10000, Order::Any));
    EXPECT_TRUE(FellBack(second)) << second.Errors();
    EXPECT_EQ(m_relay->Refused(), 2);
}
