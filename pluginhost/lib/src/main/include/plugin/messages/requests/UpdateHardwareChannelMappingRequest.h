#pragma once

#include <cstdint>

#include "plugin/messages/PluginInstanceRequest.h"

// The hardware inputs that feed the instance's mixer channel: passed on every time,
// without comparing.
class UpdateHardwareChannelMappingRequest : public PluginInstanceRequest {
    PLUGIN_HOST_REQUEST_TYPE(UpdateHardwareChannelMappingRequest)

public:
    using PluginInstanceRequest::PluginInstanceRequest;

    void fields(MessageFields& f) override
    {
        PluginInstanceRequest::fields(f);
        f("_inputLeft", _inputLeft);
        f("_inputRight", _inputRight);
    }
    void runOnPluginInstance(PluginInstance& instance) override;

    int32_t _inputLeft = 0;
    int32_t _inputRight = 0;
};
