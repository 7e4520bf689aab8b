#pragma once

#include <cstdint>

#include "plugin/messages/PluginInstanceRequest.h"

// Switches an audio input bus of a created instance on or off.
class SetAudioInputBusActiveStateRequest : public PluginInstanceRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetAudioInputBusActiveStateRequest)

public:
    using PluginInstanceRequest::PluginInstanceRequest;

    void fields(MessageFields& f) override
    {
        PluginInstanceRequest::fields(f);
        f("_audioInputBusIndex", _audioInputBusIndex);
        f("_activeState", _activeState);
    }
    // Dropped before creation finished, and (logged) for an index that names no
    // input bus of the instance's current layout.
    void runOnPluginInstance(PluginInstance& instance) override;

    int32_t _audioInputBusIndex = 0;
    bool _activeState = false;
};
