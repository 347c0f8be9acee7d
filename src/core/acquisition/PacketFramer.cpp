#include "core/acquisition/PacketFramer.h"

namespace ostrel::acquisition {

void PacketFramer::Feed(std::string_view chunk, const PacketHandler& handler)
{
    m_buffer.append(chunk);

    // Everything before `consumed` has been handed on or dropped.
    std::size_t consumed = 0;
    auto dropConsumed = [&] {
        m_buffer.erase(0, consumed);
        consumed = 0;
    };
    try {
        for (;;) {
            if (!m_inPacket) {
                const auto start = m_buffer.find(kStartMarker, consumed);
                if (start == std::string::npos)
                    break;
                consumed = start;
                m_inPacket = true;
            }
            const auto stop = m_buffer.find(kStopMarker, consumed + 1);
            if (stop == std::string::npos)
                break;
            std::string packet = m_buffer.substr(consumed + 1, stop - consumed - 1);
            consumed = stop + 1;
            m_inPacket = false;
            handler(packet);
        }
    } catch (...) {
        dropConsumed();
        throw;
    }
    dropConsumed();
    if (m_buffer.size() >= kBufferLimit) {
        m_buffer.clear();
        m_inPacket = false;
    }
}

}
