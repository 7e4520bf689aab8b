/*
 * Asks a plug-in for its ports of one direction and lays their channels end to end, cutting
 * whatever passes a limit and collecting fault bits instead of failing.
 */
#include "clap/ClapAudioPorts.h"

#include <algorithm>

#include "clap/ClapPlugin.h"

uint32_t ClapAudioPorts::read(clap_plugin const* plugin, clap_plugin_audio_ports const& extension, bool isInput,
                              std::vector<ClapAudioPort>& ports)
{
    if (extension.count == nullptr || extension.get == nullptr) {
        return 0;
    }
    uint32_t faults = 0;
    uint32_t count = extension.count(plugin, isInput);
    if (count > MAX_PORTS) {
        faults |= FAULT_TOO_MANY_PORTS;
        count = MAX_PORTS;
    }
    int32_t nextChannel = 0;
    for (uint32_t index = 0; index < count; ++index) {
        clap_audio_port_info info{};
        if (!extension.get(plugin, index, isInput, &info)) {
            continue;
        }
        ClapAudioPort port;
        port.name = ClapPlugin::decodeText(info.name, sizeof info.name);
        port.main = (info.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0;
        if (port.main && index != 0) {
            faults |= FAULT_MAIN_NOT_FIRST;
            port.main = false;
        }
        // This cannot go negative, since each port takes at most what is left: with 1020 channels
        // used, a port of 8 gets 4, and later ports are still appended, with 0 channels.
        int32_t const left = MAX_CHANNELS - nextChannel;
        if (info.channel_count > static_cast<uint32_t>(left)) {
            faults |= FAULT_TOO_MANY_CHANNELS;
        }
        port.firstChannel = nextChannel;
        port.channelCount = static_cast<int32_t>(std::min<uint32_t>(info.channel_count, static_cast<uint32_t>(left)));
        nextChannel += port.channelCount;
        ports.push_back(port);
    }
    return faults;
}
