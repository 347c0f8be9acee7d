#pragma once

#include "core/base/Result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The link to an MQTT broker as the publisher sees it: connect, publish at
// QoS 1, and the events the broker's answers make. The program's link is
// libmosquitto's (MosquittoLink); the tests give a fake one.
namespace ostrel::vibtool {

enum class MqttVersion {
    V5,
    V311,
};

// A message the broker keeps for whoever subscribes later, and sends if
// the connection is lost (the will).
struct RetainedMessage {
    std::string topic;
    std::string payload;
};

struct LinkEvent {
    enum class Kind {
        // The broker accepted the connection.
        Connected,
        // The broker refused the connection (reason says why), or it could
        // not be made.
        ConnectFailed,
        // The connection was lost, or closed by the broker.
        Disconnected,
        // The broker answered a publish: reasonCode below 0x80 is success.
        Acknowledged,
    };
    Kind kind { Kind::Connected };
    int messageId { 0 };
    int reasonCode { 0 };
    // The broker refused MQTT 5: the next attempt should speak 3.1.1.
    bool versionRefused { false };
    std::string reason;
};

class BrokerLink {
public:
    virtual ~BrokerLink() = default;

    // Starts connecting, speaking version, with will as the last will; the
    // outcome comes as an event. A connection held is dropped first.
    virtual base::Status Connect(MqttVersion version, RetainedMessage const& will) = 0;
    // Queues a message at QoS 1; its message id, whose acknowledgement comes
    // as an event.
    virtual base::Result<int> Publish(std::string const& topic, std::string_view payload, bool retain) = 0;
    // When Service returns.
    enum class Waking {
        // As soon as the broker has sent something (or timeoutMs passed).
        OnTraffic,
        // After timeoutMs, with whatever came meanwhile: no wake-up for
        // each acknowledgement while nothing waits for it.
        AfterTimeout,
    };
    // Does the network's work for up to timeoutMs, and hands back the
    // events that came.
    virtual std::vector<LinkEvent> Service(int timeoutMs, Waking waking) = 0;
    // Closes the connection cleanly (the will is not sent).
    virtual void Disconnect() = 0;
};

}
