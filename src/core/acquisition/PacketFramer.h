#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel::acquisition {

// Cuts the received byte stream into measurement packets: "X", the packet
// text, ",". It knows no port: whoever reads the port feeds it chunks.
// Its buffer and in-packet flag outlive closing and reopening the port.
class PacketFramer {
public:
    using PacketHandler = std::function<void(std::string_view packetText)>;

    static constexpr char kStartMarker = 'X';
    static constexpr char kStopMarker = ',';
    // A buffer this long after a chunk is dropped whole.
    static constexpr std::size_t kBufferLimit = 1024;

    // Appends the chunk and hands every complete packet in the buffer to the
    // handler, in order, each handled to the end before the next is cut.
    // Characters before a start marker are dropped once one arrives. When the
    // handler throws, the failure propagates with the failed packet taken out
    // of the buffer and the rest kept; feeding an empty chunk goes on with it.
    void Feed(std::string_view chunk, const PacketHandler& handler);

    // Drops what the buffer holds: the line it came on went away, so a
    // packet begun there can never be completed.
    void Reset()
    {
        m_buffer.clear();
        m_inPacket = false;
    }

    std::string_view Buffer() const { return m_buffer; }
    bool InPacket() const { return m_inPacket; }

private:
    std::string m_buffer;
    bool m_inPacket { false };
};

}
