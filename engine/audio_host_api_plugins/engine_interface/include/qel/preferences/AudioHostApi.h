#pragma once

#include <cstdint>
#include <vector>

#include "base/core/ImmutableArrayData.h"
#include "base/core/Object.h"
#include "base/core/String.h"
#include "engine/EngineApi.h"

namespace qel::preferences {

// The engine's model of one audio host API: the devices a plug-in publishes and the
// channels the user has connected. Engine thread only, unless stated otherwise.
class ENGINE_API AudioHostApi : public base::core::Object {
public:
    enum Direction : int { kInputs = 0, kOutputs = 1 };

    // One connected engine channel and the channel id text that the plug-in published.
    struct ConnectedChannel {
        std::int32_t engineChannelId;
        base::core::String channelId;
    };

    AudioHostApi();
    ~AudioHostApi() override;

    // Called on the engine event thread after a hot-plug event.
    virtual void devicesChanged();
    virtual void beginDeviceList();
    virtual void setHostApiNames(base::core::String const& name, base::core::String const& displayName);
    virtual void addDevice(base::core::String const& displayName, base::core::String const& id,
                           base::core::String const& kind, int flags);
    virtual void beginChannels(int direction);
    virtual void addChannel(base::core::String const& name, base::core::String const& id, int flags);
    // `rates` may be null (no rates known).
    virtual void setSampleRates(base::core::ImmutableArrayData<double> const* rates, double defaultRate);
    virtual void setBlockSizes(int defaultBlockSize, base::core::ImmutableArrayData<std::int32_t> const* blockSizes);
    virtual void endDeviceList();

    std::vector<ConnectedChannel> const& getConnectedInputs() const { return mConnectedInputs; }
    std::vector<ConnectedChannel> const& getConnectedOutputs() const { return mConnectedOutputs; }

protected:
    std::vector<ConnectedChannel> mConnectedInputs;
    std::vector<ConnectedChannel> mConnectedOutputs;
};

} // namespace qel::preferences
