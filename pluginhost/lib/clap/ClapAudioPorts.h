#pragma once

#include <cstdint>
#include <vector>

#include "base/core/String.h"
#include "clap/abi/ClapExtensions.h"

// One audio port of a plug-in as the host lays it out: its channels follow those of the
// ports before it in the engine's channel tables.
struct ClapAudioPort {
    base::core::String name;
    int32_t firstChannel = 0;
    int32_t channelCount = 0;
    bool main = false;
};

// Reads a plug-in's audio ports of one direction. The host keeps one activity bit per
// port and the shared channel tables hold a bounded number of channels, so ports from
// index 128 on are ignored and a direction holds at most 1024 channels (a port that
// would pass the limit gets the channels that are left). Main thread.
class ClapAudioPorts {
public:
    static constexpr uint32_t MAX_PORTS = 128;
    static constexpr int32_t MAX_CHANNELS = 1024;

    // Faults found while reading, as bits; the instance reports each kind once.
    enum Fault : uint32_t {
        FAULT_MAIN_NOT_FIRST = 1 << 0,     // "Only the first audio port can be main": not main
        FAULT_TOO_MANY_PORTS = 1 << 1,     // ports from index 128 on: ignored
        FAULT_TOO_MANY_CHANNELS = 1 << 2,  // beyond 1024 channels: cut
    };

    // Appends the ports to `ports`; a port whose get fails is skipped and takes no
    // channels. Answers the fault bits.
    static uint32_t read(clap_plugin const* plugin, clap_plugin_audio_ports const& extension, bool isInput,
                         std::vector<ClapAudioPort>& ports);
};
