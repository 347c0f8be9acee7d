#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

namespace ostrel::bench {

// Appends packets as the instrument sends them ("X123Y456,") with realistic
// readings; packet i is always the same, so runs can be compared.
inline void AppendPackets(std::string& bytes, std::size_t first, std::size_t count)
{
    char packet[16];
    for (std::size_t i = first; i < first + count; ++i) {
        const double t = static_cast<double>(i);
        const int x = 500 + static_cast<int>(200 * std::sin(t / 900.0) + 60 * std::sin(t / 37.0)) + static_cast<int>(i * 7 % 23);
        const int y = 480 + static_cast<int>(180 * std::sin(t / 900.0 + 0.3) + 70 * std::cos(t / 41.0)) - static_cast<int>(i * 5 % 19);
        std::snprintf(packet, sizeof packet, "X%03dY%03d,", x % 1000, y % 1000);
        bytes += packet;
    }
}

}
