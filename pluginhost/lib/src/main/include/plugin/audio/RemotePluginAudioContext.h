#pragma once

#include <cstdint>

#include "plugin/audio/PluginAudioContext.h"

class PluginInstance;

// The audio context of an instance served over the engine connection: the worker
// commands of the remote audio threads reach the instance through it, each inside
// the instance's audio-thread entry. Binding to a block is the base's.
// Audio threads only, one at a time.
class RemotePluginAudioContext : public PluginAudioContext {
public:
    // Buffers of the instance's maximum block size for the bus layout of `state`.
    RemotePluginAudioContext(PluginInstance& instance, PluginIOState& state);

    int32_t startProcessing() override;
    // The second flag is carried by the protocol and has no use on the host.
    int32_t process(int32_t frames, bool flag1, bool flag2) override;
    int32_t stopProcessing() override;
    // Only while the instance is active or processing.
    void clearBuffers() override;

    PluginInstance& getInstance() const { return mInstance; }

private:
    // Not counted: the instance's bus snapshot owns this context, and a worker
    // command holds the instance for as long as it uses the context.
    PluginInstance& mInstance;
};
