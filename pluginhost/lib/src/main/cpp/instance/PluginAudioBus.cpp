/*
 * Describes one audio bus as a name, a main flag and a list of channel numbers, and carries it
 * through a binary stream.
 */
#include "plugin/instance/PluginAudioBus.h"

#include <limits>

#include "base/core/InputStream.h"
#include "base/core/InvalidArgumentException.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

PluginAudioBus::PluginAudioBus(base::core::String const& name, int32_t firstChannel, int32_t channelCount, bool isMain)
    : mIsMain(isMain), mName(name)
{
    // Subtracting avoids the overflow that firstChannel + channelCount could cause. First 2 with
    // count 3 gives channels 2, 3 and 4.
    if (channelCount < 0 || firstChannel < 0 ||
        channelCount > std::numeric_limits<int32_t>::max() - firstChannel) {
        base::core::StringBuilder message("Invalid audio bus channels: first ");
        message.append(firstChannel).append(", count ").append(channelCount);
        throw base::core::InvalidArgumentException(base::core::String(message));
    }
    mChannels.reserve(static_cast<std::size_t>(channelCount));
    for (int32_t i = 0; i < channelCount; ++i) {
        mChannels.push_back(firstChannel + i);
    }
}

// Members are initialized in the order of their declaration, so mIsMain must stay declared before
// mName to match write().
PluginAudioBus::PluginAudioBus(base::core::InputStream& in) : mIsMain(in.readBool()), mName(in.readBinaryString())
{
    int32_t const count = in.readInt32();
    for (int32_t i = 0; i < count; ++i) {
        mChannels.push_back(in.readInt32());
    }
}

PluginAudioBus::~PluginAudioBus() = default;

void PluginAudioBus::write(base::core::OutputStream& out) const
{
    out.writeBool(mIsMain);
    out.writeBinaryString(mName);
    out.writeInt32(getChannelCount());
    for (int32_t channel : mChannels) {
        out.writeInt32(channel);
    }
}
