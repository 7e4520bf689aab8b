/*
 * Feeds ClapAudioPorts::read a fake plug-in and checks the port list and the fault bits that come
 * back. The CLAP callbacks are plain functions without a place for test data, so the helper read()
 * first copies the case into gPorts, and countPorts and getPort answer from there. The tests then
 * follow the running first channel, the main flag and the cuts at 128 ports and 1024 channels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clap/ClapAudioPorts.h"

namespace {

// A plug-in's ports: channel counts, with the main flags and refused positions given.
struct FakePorts {
    std::vector<uint32_t> channels;
    std::vector<bool> main;
    std::vector<bool> refused;
    bool unterminatedName = false;
};

FakePorts gPorts;

uint32_t countPorts(clap_plugin const*, bool isInput)
{
    return isInput ? static_cast<uint32_t>(gPorts.channels.size()) : 0;
}

bool getPort(clap_plugin const*, uint32_t index, bool, clap_audio_port_info* info)
{
    if (index < gPorts.refused.size() && gPorts.refused[index]) {
        return false;
    }
    // at() throws when the reader asks for a port beyond the announced count, so such a read
    // cannot pass unnoticed.
    info->channel_count = gPorts.channels.at(index);
    info->flags = index < gPorts.main.size() && gPorts.main[index] ? uint32_t(CLAP_AUDIO_PORT_IS_MAIN) : 0u;
    if (gPorts.unterminatedName) {
        std::memset(info->name, 'n', sizeof info->name);
    } else {
        snprintf(info->name, sizeof info->name, "Port %u", index);
    }
    return true;
}

clap_plugin_audio_ports const kPorts = {countPorts, getPort};

std::vector<ClapAudioPort> read(FakePorts const& ports, uint32_t& faults)
{
    gPorts = ports;
    std::vector<ClapAudioPort> result;
    faults = ClapAudioPorts::read(nullptr, kPorts, true, result);
    return result;
}

} // namespace

TEST(ClapAudioPortsTest, portsFollowEachOtherInTheChannelTables)
{
    uint32_t faults = 0;
    std::vector<ClapAudioPort> ports = read({{2, 1, 2}, {true}, {}}, faults);
    EXPECT_EQ(faults, 0u);
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].firstChannel, 0);
    EXPECT_EQ(ports[1].firstChannel, 2);
    EXPECT_EQ(ports[2].firstChannel, 3);
    EXPECT_EQ(ports[2].channelCount, 2);
    EXPECT_TRUE(ports[0].main);
    EXPECT_EQ(ports[1].name.getStdString(), "Port 1");

    // Port 1 is refused although flagged main, so it raises no fault, and the next port starts at
    // 0 + 2 = 2, not at 6.
    ports = read({{2, 4, 1}, {false, true}, {false, true}}, faults);
    EXPECT_EQ(faults, 0u) << "a refused port is not looked at";
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[1].firstChannel, 2) << "a refused port takes no channels";

    ports = read({{1, 1}, {true, true}, {}}, faults);
    EXPECT_EQ(faults, uint32_t(ClapAudioPorts::FAULT_MAIN_NOT_FIRST));
    EXPECT_TRUE(ports[0].main);
    EXPECT_FALSE(ports[1].main);

    FakePorts unterminated{{2}, {}, {}, true};
    ports = read(unterminated, faults);
    EXPECT_EQ(ports[0].name.getStdString(), std::string(256, 'n')) << "read within the name's 256 bytes";
}

TEST(ClapAudioPortsTest, portsAndChannelsBeyondTheTablesAreCut)
{
    uint32_t faults = 0;
    std::vector<ClapAudioPort> ports = read({std::vector<uint32_t>(130, 1), {}, {}}, faults);
    EXPECT_EQ(ports.size(), 128u);
    EXPECT_EQ(faults, uint32_t(ClapAudioPorts::FAULT_TOO_MANY_PORTS));

    // 1000 channels leave 24 of 1024, so 100 is cut to 24. The third port gets 0, and its huge
    // count must not wrap the sum.
    ports = read({{1000, 100, 0xFFFFFFFFu}, {}, {}}, faults);
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[1].channelCount, 24);
    EXPECT_EQ(ports[2].channelCount, 0);
    EXPECT_EQ(ports[2].firstChannel, 1024);
    EXPECT_EQ(faults, uint32_t(ClapAudioPorts::FAULT_TOO_MANY_CHANNELS));
}
