#pragma once

#include "plugin/messages/requests/SetPluginBoolValueRequest.h"

// Whether the instance's mixer channel is visible. Reaches the instance only when it
// differs from the value the instance keeps, so the values a new instance starts with
// reach nothing.
class SetIsChannelVisibleRequest : public SetPluginBoolValueRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetIsChannelVisibleRequest)

public:
    using SetPluginBoolValueRequest::SetPluginBoolValueRequest;

    void applyValue(PluginInstance& instance, bool value) override;
};
