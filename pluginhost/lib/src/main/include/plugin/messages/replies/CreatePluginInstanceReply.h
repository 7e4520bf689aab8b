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

// The answer to CreatePluginInstanceRequest: the new instance's id, latency and
// editor flag, a snapshot of its parameters and programs, and its bus layout.
class CreatePluginInstanceReply : public PluginHostReply {
public:
    // Host: everything taken from the instance now; the bus layout is shared.
    explicit CreatePluginInstanceReply(PluginInstance& instance);
    // Engine: the wire form.
    explicit CreatePluginInstanceReply(base::core::InputStream& in);
    ~CreatePluginInstanceReply() override;

    char const* getTypeName() const override { return "CreatePluginInstanceReply"; }
    // Printed: id, editor flag, latency.
    void appendArguments(base::core::StringBuilder& builder) const override;
    // Wire: id, latency, editor flag, snapshot, bus layout.
    void writeTo(base::core::OutputStream& out) const override;

    int32_t getInstanceId() const { return _instanceId; }
    bool hasGUI() const { return _hasGUI; }
    int32_t getPluginLatency() const { return _pluginLatency; }
    PluginInstanceState* getInstanceState() const { return mInstanceState.get(); }
    PluginIOState* getIOState() const { return mIOState.get(); }

private:
    int32_t _instanceId = -1;
    bool _hasGUI = false;
    int32_t _pluginLatency = -1;
    base::core::SmartPtr<PluginInstanceState> mInstanceState;
    base::core::SmartPtr<PluginIOState> mIOState;
};
