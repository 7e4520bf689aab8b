#pragma once

#include "plugin/messages/requests/SetPluginStringValueRequest.h"

// The id of the instance's mixer channel. Reaches the instance only when it differs
// from the value the instance keeps, so the values a new instance starts with reach
// nothing.
class SetChannelIdRequest : public SetPluginStringValueRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetChannelIdRequest)

public:
    using SetPluginStringValueRequest::SetPluginStringValueRequest;

    void applyValue(PluginInstance& instance, base::core::String const& value) override;
};
