#pragma once

#include <cstdint>

#include "base/core/SmartPtr.h"
#include "plugin/messages/PluginHostReply.h"

namespace base::core {
class InputStream;
}

class PluginInstance;
class PluginInstanceState;
class PluginIOState;

// The answer to ReadyToRestartProcessingRequest: a snapshot when the parameters
// changed, whether the real-time mode changed, and the bus layout now in force.
class ReadyToRestartProcessingReply : public PluginHostReply {
public:
    // Host. Reads and clears the instance's real-time-changed flag.
    ReadyToRestartProcessingReply(PluginInstance& instance, bool parametersChanged);
    // Engine: the wire form; the id comes from the request.
    ReadyToRestartProcessingReply(int32_t instanceId, base::core::InputStream& in);
    ~ReadyToRestartProcessingReply() override;

    char const* getTypeName() const override { return "ReadyToRestartProcessingReply"; }
    // Has-state bool, the snapshot when present, realtime-changed bool, bus layout.
    void writeTo(base::core::OutputStream& out) const override;

    int32_t getInstanceId() const { return mInstanceId; }
    PluginInstanceState* getInstanceState() const { return mInstanceState.get(); }
    bool isRealtimeChanged() const { return mRealtimeChanged; }
    PluginIOState* getIOState() const { return mIOState.get(); }

private:
    int32_t mInstanceId;
    base::core::SmartPtr<PluginInstanceState> mInstanceState; // null: parameters unchanged
    bool mRealtimeChanged = false;
    base::core::SmartPtr<PluginIOState> mIOState;
};
