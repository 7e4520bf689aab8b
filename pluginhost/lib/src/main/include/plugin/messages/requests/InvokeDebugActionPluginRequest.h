#pragma once

#include "base/core/String.h"
#include "plugin/messages/PluginInstanceRequest.h"

// Runs a named debug action on an instance (fault simulations, tracing). Answers
// nothing, also for a name the instance does not know.
class InvokeDebugActionPluginRequest : public PluginInstanceRequest {
    PLUGIN_HOST_REQUEST_TYPE(InvokeDebugActionPluginRequest)

public:
    using PluginInstanceRequest::PluginInstanceRequest;

    void fields(MessageFields& f) override
    {
        PluginInstanceRequest::fields(f);
        f("_debugActionName", _debugActionName);
    }
    void runOnPluginInstance(PluginInstance& instance) override;

    base::core::String const& getDebugActionName() const { return _debugActionName; }
    void setDebugActionName(base::core::String const& name) { _debugActionName = name; }

private:
    base::core::String _debugActionName;
};
