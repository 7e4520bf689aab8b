#pragma once

#include <cstdint>
#include <vector>

#include "base/core/Object.h"

// One audio bus of an instance: one entry per channel.
class PluginAudioBus : public base::core::Object {
public:
    explicit PluginAudioBus(int32_t channelCount) : mChannels(static_cast<std::size_t>(channelCount), 0) {}

    int32_t getChannelCount() const { return static_cast<int32_t>(mChannels.size()); }
    std::vector<int32_t> const& getChannels() const { return mChannels; }

private:
    std::vector<int32_t> mChannels;
};
