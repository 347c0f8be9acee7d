/*
 * Checks the port settings without opening a port: the defaults, the flow-control fields against
 * the single choice they stand for, the devices tried for a port name, and the order of a list of
 * names.
 */
#include "core/acquisition/PortSettings.h"

#include <gtest/gtest.h>

using namespace ostrel::acquisition;

namespace {

TEST(PortSettings, StartsAsTheInstrumentNeeds)
{
    const PortSettings settings;
    EXPECT_EQ(settings.portName, "COM7");
    EXPECT_EQ(settings.EffectiveBaudRate(), 115200);
    EXPECT_EQ(settings.dataBits, 8);
    EXPECT_EQ(settings.stopBits, StopBits::One);
    EXPECT_EQ(settings.parity, Parity::None);
    EXPECT_EQ(FlowChoiceOf(settings.flow), FlowChoice::None);
    EXPECT_EQ(settings.flow.dtr, DtrControl::Off);
    EXPECT_EQ(settings.flow.rts, RtsControl::Off);
}

TEST(PortSettings, FlowChoicesMapBothWays)
{
    for (FlowChoice choice : { FlowChoice::Hardware, FlowChoice::Software, FlowChoice::None }) {
        FlowControl flow;
        // DTR is moved away from its default first, so that a choice that reset it would show.
        flow.dtr = DtrControl::On;
        flow.dsrFlow = true;
        ApplyFlowChoice(flow, choice);
        EXPECT_EQ(FlowChoiceOf(flow), choice);
        // DTR and DSR flow are not part of the choice.
        EXPECT_EQ(flow.dtr, DtrControl::On);
        EXPECT_TRUE(flow.dsrFlow);
    }
    FlowControl mixed;
    mixed.xonXoffOut = true; // one direction only
    EXPECT_EQ(FlowChoiceOf(mixed), FlowChoice::Custom);
    const FlowControl before = mixed;
    // Custom describes fields that match no named choice, so applying it has nothing to set and
    // leaves them alone.
    ApplyFlowChoice(mixed, FlowChoice::Custom);
    EXPECT_EQ(mixed, before);
    FlowControl rtsOn;
    rtsOn.rts = RtsControl::On;
    EXPECT_EQ(FlowChoiceOf(rtsOn), FlowChoice::Custom);
}

TEST(PortSettings, PortNamesMapToDevices)
{
    // A plain name is looked for in /dev first, then under the runtime directory. Without that
    // directory only /dev is left, a full path is taken as it is, and an empty name gives no
    // candidates.
    EXPECT_EQ(DeviceCandidates("COM7", "/run/user/1000"),
        (std::vector<std::string> { "/dev/COM7", "/run/user/1000/ostrel/COM7" }));
    EXPECT_EQ(DeviceCandidates("ttyUSB0", ""), std::vector<std::string> { "/dev/ttyUSB0" });
    EXPECT_EQ(DeviceCandidates("/dev/pts/3", "/run/user/0"), std::vector<std::string> { "/dev/pts/3" });
    EXPECT_TRUE(DeviceCandidates("", "/run/user/0").empty());
}

TEST(PortSettings, PortNamesSortWithoutRegardToCase)
{
    std::vector<std::string> names { "COM2", "ttyUSB0", "com3", "COM10", "ttyS0" };
    SortPortNames(names);
    // Digits compare as characters, not as numbers: COM10 comes before COM2 because 1 sorts before
    // 2.
    EXPECT_EQ(names, (std::vector<std::string> { "COM10", "COM2", "com3", "ttyS0", "ttyUSB0" }));
}

}
