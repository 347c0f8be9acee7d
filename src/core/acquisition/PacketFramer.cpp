#include "core/acquisition/PacketFramer.h"

namespace ostrel::acquisition {

namespace {

// Takes the handed-on characters out of the buffer when Feed ends, however
// it ends: a failing packet leaves with the rest of the buffer kept.
class ConsumedDrop {
public:
    explicit ConsumedDrop(std::string& buffer)
        : m_buffer(buffer)
    {
    }
    ConsumedDrop(const ConsumedDrop&) = delete;
    ConsumedDrop& operator=(const ConsumedDrop&) = delete;
    ~ConsumedDrop() { m_buffer.erase(0, consumed); }

    // Everything before it has been handed on or dropped.
    std::size_t consumed { 0 };

private:
    std::string& m_buffer;
};

}

void PacketFramer::Feed(std::string_view chunk, const PacketHandler& handler)
{
    m_buffer.append(chunk);
    {
        // A handler's failure passes through without being caught here.
        ConsumedDrop drop(m_buffer);
        for (;;) {
            if (!m_inPacket) {
                const auto start = m_buffer.find(kStartMarker, drop.consumed);
                if (start == std::string::npos)
                    break;
                drop.consumed = start;
                m_inPacket = true;
            }
            const auto stop = m_buffer.find(kStopMarker, drop.consumed + 1);
            if (stop == std::string::npos)
                break;
            std::string packet = m_buffer.substr(drop.consumed + 1, stop - drop.consumed - 1);
            drop.consumed = stop + 1;
            m_inPacket = false;
            handler(packet);
        }
    }
    if (m_buffer.size() >= kBufferLimit) {
        m_buffer.clear();
        m_inPacket = false;
    }
}

}
