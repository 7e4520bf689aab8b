#pragma once

#include "plugin/messages/requests/SetPluginBoolValueRequest.h"

// Switches one instance's real-time mode (through a processing restart while it is
// active).
class SetPluginRealtimeRequest : public SetPluginBoolValueRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetPluginRealtimeRequest)

public:
    using SetPluginBoolValueRequest::SetPluginBoolValueRequest;

    void applyValue(PluginInstance& instance, bool value) override;
};
