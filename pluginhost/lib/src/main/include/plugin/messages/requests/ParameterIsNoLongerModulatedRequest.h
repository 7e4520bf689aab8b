#pragma once

#include "plugin/messages/requests/PluginParameterRequest.h"

// The engine stopped modulating a parameter; the cached value stays.
class ParameterIsNoLongerModulatedRequest : public PluginParameterRequest {
    PLUGIN_HOST_REQUEST_TYPE(ParameterIsNoLongerModulatedRequest)

public:
    using PluginParameterRequest::PluginParameterRequest;

    void runOnPluginInstance(PluginInstance& instance) override;
};
