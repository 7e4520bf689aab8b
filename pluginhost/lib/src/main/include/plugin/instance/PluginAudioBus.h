#pragma once

#include <cstdint>
#include <vector>

#include "base/core/Object.h"
#include "base/core/String.h"

namespace base::core {
class InputStream;
class OutputStream;
} // namespace base::core

// One audio bus of one direction of an instance, with the engine channel indices it
// occupies. The adapters number the channels of a direction consecutively from 0 over
// all buses in bus order. Built on the main thread; afterwards only its name changes,
// on the main thread, when the plug-in renames the bus.
class PluginAudioBus : public base::core::Object {
public:
    // Channels firstChannel to firstChannel + channelCount - 1. A negative count, or
    // one whose last index would not fit an int32, is refused with
    // base::core::InvalidArgumentException before anything is stored.
    PluginAudioBus(base::core::String const& name, int32_t firstChannel, int32_t channelCount, bool isMain);
    // Reads the binary form; a channel count of 0 or less gives no channels.
    explicit PluginAudioBus(base::core::InputStream& in);
    ~PluginAudioBus() override;

    // bool main flag, binary string name, int32 channel count, the channel indices.
    void write(base::core::OutputStream& out) const;

    bool isMain() const { return mIsMain; }
    base::core::String const& getName() const { return mName; }
    void setName(base::core::String const& name) { mName = name; }
    int32_t getChannelCount() const { return static_cast<int32_t>(mChannels.size()); }
    std::vector<int32_t> const& getChannels() const { return mChannels; }

private:
    bool mIsMain = false;       // the plug-in's main bus of its direction
    base::core::String mName;   // as the plug-in gives it
    std::vector<int32_t> mChannels;
};
