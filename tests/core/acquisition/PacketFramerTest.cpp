/*
 * Tests how text arriving in arbitrary chunks is cut into packets that start after an X and end
 * before a comma. The framer keeps unfinished text in its buffer from one Feed to the next and
 * passes each whole packet to the handler given with the call. Most checks compare the packets
 * gathered; those on the limit and on a failing handler look at the buffer as well.
 */
#include "core/acquisition/PacketFramer.h"

#include <gtest/gtest.h>

#include <stdexcept>

using ostrel::acquisition::PacketFramer;

namespace {

// Copies each packet into a string, since a string_view need not stay valid after the call. The
// handler holds a pointer to the collector, which must therefore outlive it and stay in place.
struct Collector {
    std::vector<std::string> packets;
    PacketFramer::PacketHandler Handler()
    {
        return [this](std::string_view packet) { packets.emplace_back(packet); };
    }
};

struct FramingCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> packets;
};

TEST(PacketFramer, CutsPacketsAcrossAndWithinChunks)
{
    // The NUL case gives its lengths (6 and 4) because a plain C string would end at the NUL. In
    // the last case 2000 characters come out whole: a packet closed within its own chunk is not
    // held to the buffer limit.
    const FramingCase cases[] = {
        { "one packet", { "X012Y345," }, { "012Y345" } },
        { "noise before X dropped", { "abc,X012Y345," }, { "012Y345" } },
        { "second X stays in the packet", { "X12X456Y789," }, { "12X456Y789" } },
        { "empty packet", { "X," }, { "" } },
        { "two in one chunk", { "X1Y2,X3Y4," }, { "1Y2", "3Y4" } },
        { "split over chunks", { "X12", "3Y456,", "" }, { "123Y456" } },
        { "split byte by byte", { "X", "1", "Y", "2", "," }, { "1Y2" } },
        { "lower-case x starts nothing", { "x1Y2," }, {} },
        { "comma before any X", { ",,,X1," }, { "1" } },
        { "NUL bytes pass through", { std::string("X1\0Y2,", 6) }, { std::string("1\0Y2", 4) } },
        { "packet longer than the limit within one chunk", { "X" + std::string(2000, '7') + "," }, { std::string(2000, '7') } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PacketFramer framer;
        Collector collector;
        for (const auto& chunk : c.chunks)
            framer.Feed(chunk, collector.Handler());
        EXPECT_EQ(collector.packets, c.packets);
    }
}

TEST(PacketFramer, DropsTheBufferWhenItReachesTheLimit)
{
    PacketFramer framer;
    Collector collector;
    // Noise without any X piles up and goes at 1024 characters.
    framer.Feed(std::string(1023, 'a'), collector.Handler());
    EXPECT_EQ(framer.Buffer().size(), 1023u);
    framer.Feed("a", collector.Handler());
    EXPECT_TRUE(framer.Buffer().empty());

    // A start marker followed by 1023 characters without a stop marker is
    // dropped, marker included; the stop marker arriving later starts nothing.
    framer.Feed("X" + std::string(1022, '1'), collector.Handler());
    EXPECT_TRUE(framer.InPacket());
    // The X counts towards the limit: 1 + 1022 characters were held, and this one makes 1024.
    framer.Feed("1", collector.Handler());
    EXPECT_FALSE(framer.InPacket());
    EXPECT_TRUE(framer.Buffer().empty());
    framer.Feed("23,", collector.Handler());
    EXPECT_TRUE(collector.packets.empty());
    framer.Feed("X5,", collector.Handler());
    EXPECT_EQ(collector.packets, std::vector<std::string> { "5" });
}

TEST(PacketFramer, KeepsTheRestOfTheBufferWhenTheHandlerFails)
{
    PacketFramer framer;
    std::vector<std::string> handled;
    auto failOnBad = [&](std::string_view packet) {
        if (packet == "bad")
            throw std::runtime_error("rejected");
        handled.emplace_back(packet);
    };
    EXPECT_THROW(framer.Feed("X1,Xbad,X2,X3", failOnBad), std::runtime_error);
    EXPECT_EQ(handled, std::vector<std::string> { "1" });
    // The rejected packet has already left the buffer when the exception comes out of Feed, so it
    // is not handed over a second time.
    EXPECT_EQ(framer.Buffer(), "X2,X3");
    // Going on hands over what was left, then more.
    framer.Feed("", failOnBad);
    // The empty feed was enough for packet 2, which was already whole; 3 has waited for this
    // comma.
    framer.Feed(",", failOnBad);
    EXPECT_EQ(handled, (std::vector<std::string> { "1", "2", "3" }));
}

TEST(PacketFramer, StateSurvivesAcrossFeeds)
{
    // What a closed and reopened port looks like to the framer: nothing.
    PacketFramer framer;
    Collector collector;
    framer.Feed("X123Y4", collector.Handler());
    // The packet from the first feed is still open, so this X is ordinary text and both pieces
    // join up to the comma.
    framer.Feed("X777Y888,", collector.Handler());
    EXPECT_EQ(collector.packets, std::vector<std::string> { "123Y4X777Y888" });
}

}
