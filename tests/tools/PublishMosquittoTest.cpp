// publish against a real Mosquitto of the test's own, on a free loopback
// port: hourly files published, every reading arriving in order.
#include "vibtool/commands/Publish.h"
#include "vibtool/io/MosquittoLink.h"

#include "support/RealComponent.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

extern char** environ;

using namespace ostrel::vibtool;
using ostrel::testing::TempDir;
using ostrel::testing::WriteBytes;

namespace {

int FreePort()
{
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool Accepts(int port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool const connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Debian's mosquitto with a configuration of the test's own, on a free
// port it keeps when stopped and started again.
class Broker {
public:
    enum class Starting {
        Now,
        Later,
    };
    explicit Broker(TempDir const& dir, Starting starting = Starting::Now, std::string const& listenerLines = "")
        : m_config(dir.File("mosquitto.conf"))
    {
        m_port = FreePort();
        std::ofstream(m_config) << "listener " << m_port << " 127.0.0.1\n" << listenerLines << "allow_anonymous true\npersistence false\nlog_dest none\n";
        if (starting == Starting::Now)
            Start();
    }
    ~Broker() { Stop(); }
    bool Start()
    {
        std::string program = "/usr/sbin/mosquitto";
        std::string flag = "-c";
        std::string path = m_config;
        char* argv[] = { program.data(), flag.data(), path.data(), nullptr };
        if (::access(program.c_str(), X_OK) != 0 || ::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
            m_pid = 0;
            return false;
        }
        for (int i = 0; i < 100 && !Accepts(m_port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_running = Accepts(m_port);
        return m_running;
    }
    void Stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = 0;
        m_running = false;
    }
    bool Running() const { return m_running; }
    int Port() const { return m_port; }

private:
    std::string m_config;
    pid_t m_pid { 0 };
    int m_port { 0 };
    bool m_running { false };
};

// Whether mosquitto can be run here at all.
bool HaveMosquitto()
{
    return ::access("/usr/sbin/mosquitto", X_OK) == 0;
}

// A subscriber at QoS 1 that gathers every message.
class Subscriber {
public:
    Subscriber(int port, std::string const& topic)
    {
        mosquitto_lib_init();
        // A session the broker keeps while the subscriber is away.
        m_client = mosquitto_new(("publish-test-subscriber-" + std::to_string(::getpid())).c_str(), true, this);
        mosquitto_message_callback_set(m_client, [](mosquitto*, void* self, mosquitto_message const* message) {
            auto& subscriber = *static_cast<Subscriber*>(self);
            std::lock_guard lock(subscriber.m_mutex);
            subscriber.m_messages.emplace_back(message->topic, std::string(static_cast<char const*>(message->payload), message->payloadlen));
        });
        mosquitto_subscribe_callback_set(m_client, [](mosquitto*, void* self, int, int, int const*) { static_cast<Subscriber*>(self)->m_subscribed = true; });
        if (mosquitto_connect(m_client, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS && mosquitto_subscribe(m_client, nullptr, topic.c_str(), 1) == MOSQ_ERR_SUCCESS)
            mosquitto_loop_start(m_client);
        for (int i = 0; i < 100 && !m_subscribed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Subscriber()
    {
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, true);
        mosquitto_destroy(m_client);
    }
    bool Subscribed() const { return m_subscribed; }
    std::vector<std::pair<std::string, std::string>> Messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    mosquitto* m_client { nullptr };
    std::atomic<bool> m_subscribed { false };
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_messages;
};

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

TEST(PublishMosquitto, HourlyFilesArriveWholeAndInOrder)
{
    TempDir dir;
    Broker broker(dir);
    if (!broker.Running())
        OSTREL_NEEDS_REAL_COMPONENT("cannot start /usr/sbin/mosquitto on 127.0.0.1 (Debian package mosquitto)");
    Subscriber subscriber(broker.Port(), "ostrel/#");
    ASSERT_TRUE(subscriber.Subscribed());

    constexpr long kPerFile = 3000;
    std::vector<InputFile> files;
    for (int hour = 12; hour < 15; ++hour) {
        std::string const path = dir.File("V_" + std::to_string(hour) + "_0.vib");
        WriteBytes(path, Hour(hour, 1 + (hour - 12) * kPerFile, kPerFile));
        files.push_back({ path, 0, {}, 20'801 });
    }
    FilesSource source(files);
    PublishSettings settings;
    settings.broker = "mqtt://127.0.0.1:" + std::to_string(broker.Port());
    settings.site = "test site";
    settings.instrument = "pump";
    LinkSettings link;
    link.host = "127.0.0.1";
    link.port = broker.Port();
    link.clientId = "publish-test";
    MosquittoLink mosquitto(link);
    std::vector<std::string> told;
    Publisher publisher(settings, source, mosquitto, dir.File("c.cursor"), [&](std::string const& line) { told.push_back(line); });
    auto const now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    publisher.Start(now());
    auto const until = now() + 20000;
    bool done = false;
    while (!done && now() < until) {
        auto const stepped = publisher.Step(now());
        done = stepped.done;
        if (stepped.waitMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(stepped.waitMs));
    }
    ASSERT_TRUE(done) << (told.empty() ? "not done" : told.back());
    EXPECT_EQ(publisher.Version(), MqttVersion::V5);
    publisher.Close(now(), Publisher::Ending::AllAcknowledged);

    // Gathered in the subscriber's order, which is the broker's.
    std::vector<long> numbers;
    std::vector<std::int64_t> stamps;
    bool offline = false;
    for (int i = 0; i < 200; ++i) {
        numbers.clear();
        stamps.clear();
        auto const messages = subscriber.Messages();
        for (auto const& [topic, payload] : messages) {
            if (topic == "ostrel/test site/pump/status")
                offline = payload == "{\"state\":\"offline\"}";
            if (topic != "ostrel/test site/pump/readings")
                continue;
            std::size_t start = 0;
            while (start < payload.size()) {
                std::size_t end = std::min(payload.find('\n', start), payload.size());
                std::string const line = payload.substr(start, end - start);
                ASSERT_TRUE(line.starts_with("vibration,site=test\\ site,instrument=pump x=")) << line;
                std::size_t const number = line.find("number=") + 7;
                numbers.push_back(std::stol(line.substr(number)));
                stamps.push_back(std::stoll(line.substr(line.rfind(' ') + 1)));
                start = end + 1;
            }
        }
        if (numbers.size() >= 3 * kPerFile && offline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(3 * kPerFile));
    for (std::size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], static_cast<long>(i) + 1) << "at " << i;
    for (std::size_t i = 1; i < stamps.size(); ++i)
        ASSERT_LT(stamps[i - 1], stamps[i]) << "at " << i;
    EXPECT_TRUE(offline) << "the last status is offline";
    EXPECT_FALSE(std::filesystem::exists(dir.File("c.cursor")));
}

// Runs a command through the shell; whether it succeeded.
bool Shell(std::string const& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Publishes a small file through a Publisher and MosquittoLink; whether
// the broker acknowledged it within the time given, and what was told.
std::pair<bool, std::vector<std::string>> PublishOnce(TempDir const& dir, LinkSettings const& link, int milliseconds)
{
    WriteBytes(dir.File("V_9_0.vib"), Hour(9, 1, 50));
    FilesSource source({ { dir.File("V_9_0.vib"), 0, {}, 20'801 } });
    PublishSettings settings;
    settings.broker = "mqtts://" + link.host + ":" + std::to_string(link.port);
    settings.site = "s";
    settings.instrument = "i";
    MosquittoLink mosquitto(link);
    std::vector<std::string> told;
    Publisher publisher(settings, source, mosquitto, dir.File("tls.cursor"), [&](std::string const& line) { told.push_back(line); });
    auto const now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    publisher.Start(now());
    auto const until = now() + milliseconds;
    while (now() < until) {
        auto const stepped = publisher.Step(now());
        if (stepped.done) {
            publisher.Close(now(), Publisher::Ending::AllAcknowledged);
            return { true, told };
        }
        if (stepped.waitMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(stepped.waitMs));
    }
    publisher.Close(now(), Publisher::Ending::Stopped);
    return { false, told };
}

TEST(PublishMosquitto, TlsChecksTheBrokersNameAgainstItsCertificate)
{
    if (!HaveMosquitto() || !Shell("command -v openssl"))
        OSTREL_NEEDS_REAL_COMPONENT("no /usr/sbin/mosquitto or openssl (Debian packages mosquitto, openssl)");
    TempDir dir;
    std::string const d = dir.Path().string();
    // A CA of the test's own, and a certificate from it for "localhost".
    ASSERT_TRUE(Shell("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj /CN=TestCA"
        + " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost"
        + " && printf 'subjectAltName=DNS:localhost\\n' > server.ext"
        + " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 -extfile server.ext"
        + " && chmod 644 server.key && chmod 755 ."));
    Broker broker(dir, Broker::Starting::Now, "cafile " + d + "/ca.crt\ncertfile " + d + "/server.crt\nkeyfile " + d + "/server.key\n");
    if (!broker.Running())
        OSTREL_NEEDS_REAL_COMPONENT("mosquitto does not start with TLS here");
    LinkSettings link;
    link.port = broker.Port();
    link.tls = true;
    link.clientId = "publish-tls-test";
    link.caFile = d + "/ca.crt";
    struct Case {
        char const* what;
        std::string host;
        bool withCa;
        bool delivered;
    };
    for (auto const& c : std::vector<Case> { { "the name on the certificate", "localhost", true, true },
             { "another name for the same broker", "127.0.0.1", true, false }, { "a CA the system does not know", "localhost", false, false } }) {
        link.host = c.host;
        link.caFile = c.withCa ? std::optional<std::string>(d + "/ca.crt") : std::nullopt;
        auto const [delivered, told] = PublishOnce(dir, link, c.delivered ? 10000 : 1500);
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
    PublishRun(TempDir const& dir, std::vector<std::string> arguments, std::vector<std::string> const& extraEnvironment = {})
        : m_err(dir.File("stderr-" + std::to_string(++s_runs)))
    {
        arguments.insert(arguments.begin(), { VIBTOOL_PATH, "publish" });
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry)
            if (!std::string_view(*entry).starts_with("OSTREL_PUBLISH_PASSWORD="))
                environment.emplace_back(*entry);
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir.Path().c_str());
        EXPECT_EQ(::posix_spawn(&m_pid, VIBTOOL_PATH, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PublishRun()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // The exit status, or -1 when it did not end within the time given.
    int Wait(int milliseconds = 20000)
    {
        for (int waited = 0; waited <= milliseconds; waited += 20) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    void Signal(int number) { ::kill(m_pid, number); }
    std::string Errors() const { return ostrel::testing::ReadBytes(m_err); }

private:
    static inline int s_runs = 0;
    std::string m_err;
    pid_t m_pid { 0 };
};

// The numbers and timestamps of the readings a subscriber has.
struct Gathered {
    std::map<std::int64_t, long> byTime;
    std::size_t messages { 0 };
    bool offline { false };
};
Gathered Gather(Subscriber& subscriber)
{
    Gathered gathered;
    for (auto const& [topic, payload] : subscriber.Messages()) {
        if (topic.ends_with("/status"))
            gathered.offline = payload == "{\"state\":\"offline\"}";
        if (!topic.ends_with("/readings"))
            continue;
        ++gathered.messages;
        std::size_t start = 0;
        while (start < payload.size()) {
            std::size_t const end = std::min(payload.find('\n', start), payload.size());
            std::string const line = payload.substr(start, end - start);
            std::size_t const number = line.find("number=") + 7;
            auto const [at, added] = gathered.byTime.emplace(std::stoll(line.substr(line.rfind(' ') + 1)), std::stol(line.substr(number)));
            EXPECT_TRUE(added || at->second == std::stol(line.substr(number))) << "two readings at one time: " << line;
            start = end + 1;
        }
    }
    return gathered;
}

// Waits until the subscriber has readings 1 to last, once each by time.
bool WaitForReadings(Subscriber& subscriber, long last, int milliseconds = 15000)
{
    for (int waited = 0; waited < milliseconds; waited += 50) {
        if (Gather(subscriber).byTime.size() >= static_cast<std::size_t>(last))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void ExpectInOrder(Gathered const& gathered, long last)
{
    ASSERT_EQ(gathered.byTime.size(), static_cast<std::size_t>(last));
    long expected = 1;
    for (auto const& [nanos, number] : gathered.byTime)
        ASSERT_EQ(number, expected++) << "at " << nanos;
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
    if (!HaveMosquitto())
        OSTREL_NEEDS_REAL_COMPONENT("no /usr/sbin/mosquitto (Debian package mosquitto)");
    TempDir dir;
    Broker broker(dir, Broker::Starting::Later);
    WriteBytes(dir.File("V_12_0.vib"), Hour(12, 1, 2000));
    PublishRun run(dir, { "--broker", "mqtt://127.0.0.1:" + std::to_string(broker.Port()), "V_12_0.vib" });
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_TRUE(broker.Start());
    Subscriber subscriber(broker.Port(), "ostrel/#");
    // Published before the subscriber came, maybe: the run is checked by its end.
    EXPECT_EQ(run.Wait(), 0) << run.Errors();
    EXPECT_NE(run.Errors().find("cannot connect: Connection refused; trying again in"), std::string::npos) << run.Errors();
    EXPECT_NE(run.Errors().find("2000 readings acknowledged"), std::string::npos) << run.Errors();
}

TEST(PublishProgram, FilesStoppedBeforeTheirEndAreNoSuccess)
{
    TempDir dir;
    WriteBytes(dir.File("V_12_0.vib"), Hour(12, 1, 10));
    // No broker there: nothing is ever acknowledged.
    PublishRun run(dir, { "--broker", "mqtt://127.0.0.1:" + std::to_string(FreePort()), "V_12_0.vib" });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 1) << run.Errors();
    EXPECT_NE(run.Errors().find("stopped with 0 readings acknowledged"), std::string::npos) << run.Errors();
}

TEST(PublishProgram, FollowsTheJournalAcrossAKillAndAnHourlySave)
{
    if (!HaveMosquitto())
        OSTREL_NEEDS_REAL_COMPONENT("no /usr/sbin/mosquitto (Debian package mosquitto)");
    TempDir dir;
    Broker broker(dir);
    ASSERT_TRUE(broker.Running());
    Subscriber subscriber(broker.Port(), "ostrel/#");
    ASSERT_TRUE(subscriber.Subscribed());
    std::string const journal = dir.File("ostrel-vibrations.journal");
    std::vector<std::string> const arguments { "--broker", "mqtt://127.0.0.1:" + std::to_string(broker.Port()), "--site", "hall" };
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
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        first.Signal(SIGKILL);
        first.Wait();
    }
    // While it was away: more readings, the hourly save, the journal
    // emptied in place, and readings of the new hour.
    AppendTo(journal, slice(3001, 1000));
    WriteBytes(dir.File("V_12_0.vib"), ostrel::testing::ReadBytes(journal));
    ASSERT_EQ(::truncate(journal.c_str(), 0), 0);
    AppendTo(journal, slice(4001, 2000));
    PublishRun second(dir, arguments);
    ASSERT_TRUE(WaitForReadings(subscriber, 6000)) << second.Errors();
    second.Signal(SIGTERM);
    EXPECT_EQ(second.Wait(), 0) << second.Errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Gathered const gathered = Gather(subscriber);
    ExpectInOrder(gathered, 6000);
    EXPECT_TRUE(gathered.offline);
    bool cursor = false;
    for (auto const& entry : std::filesystem::directory_iterator(dir.Path()))
        cursor = cursor || (entry.path().filename().string().starts_with(".ostrel-publish-") && entry.path().extension() == ".cursor");
    EXPECT_TRUE(cursor) << "the cursor stays beside the journal";
}

}

#endif
