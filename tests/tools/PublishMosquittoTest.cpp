// publish against a real Mosquitto of the test's own, on a free loopback
// port: hourly files published, every reading arriving in order.
#include "vibtool/commands/Publish.h"
#include "vibtool/io/MosquittoLink.h"

#include "support/RealComponent.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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

// Debian's mosquitto with a configuration of the test's own.
class Broker {
public:
    explicit Broker(TempDir const& dir)
    {
        m_port = FreePort();
        std::string const config = dir.File("mosquitto.conf");
        std::ofstream(config) << "listener " << m_port << " 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest stderr\n";
        std::string program = "/usr/sbin/mosquitto";
        std::string flag = "-c";
        std::string path = config;
        char* argv[] = { program.data(), flag.data(), path.data(), nullptr };
        if (::access(program.c_str(), X_OK) != 0 || ::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
            m_pid = 0;
            return;
        }
        for (int i = 0; i < 100 && !Accepts(m_port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_running = Accepts(m_port);
    }
    ~Broker()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Running() const { return m_running; }
    int Port() const { return m_port; }

private:
    pid_t m_pid { 0 };
    int m_port { 0 };
    bool m_running { false };
};

// A subscriber at QoS 1 that gathers every message.
class Subscriber {
public:
    Subscriber(int port, std::string const& topic)
    {
        mosquitto_lib_init();
        m_client = mosquitto_new("publish-test-subscriber", true, this);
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
    publisher.Close(now(), true);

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

}
