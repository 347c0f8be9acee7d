#pragma once

#include "support/BrokerProcess.h"
#include "support/RealComponent.h"

#include <optional>
#include <string>

namespace ostrel::testing {

// Debian's InfluxDB 1.x (/usr/bin/influxd) run for one test with a
// configuration of its own: HTTP on a free port of 127.0.0.1, its meta, data
// and write-ahead-log folders in the given folder, no usage reporting and
// no other listener. Holds one database, "ostrel". Started() says whether it
// runs; Error() why not.
class TestInfluxDb {
public:
    explicit TestInfluxDb(std::string folder);
    ~TestInfluxDb();
    TestInfluxDb(const TestInfluxDb&) = delete;
    TestInfluxDb& operator=(const TestInfluxDb&) = delete;

    bool Started() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    int Port() const { return m_port; }
    static constexpr const char* kDatabase = "ostrel";

    // Writes line protocol with nanosecond times; empty, or why it was not
    // taken.
    std::string Write(const std::string& lines);
    // The result of SELECT count(y) FROM vibration: 0 with no points, nothing
    // when the query failed.
    std::optional<long long> CountPoints();

private:
    // One HTTP request on a fresh connection: the status and the body.
    struct Answer {
        int status { 0 };
        std::string body;
    };
    Answer Request(const std::string& method, const std::string& target, const std::string& body = {});

    std::string m_folder;
    int m_port { 0 };
    int m_rpcPort { 0 };
    ChildProcess m_process;
    std::string m_error;
};

}

// Leaves a test when its database cannot run: skipped with the reason, or
// failed under CI (tools/ensure-packages installs influxdb).
#define OSTREL_REQUIRE_INFLUXDB(database)                                                                \
    if (!(database).Started())                                                                           \
    OSTREL_NEEDS_REAL_COMPONENT((database).Error())
