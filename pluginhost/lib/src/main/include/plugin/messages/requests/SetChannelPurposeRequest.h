#pragma once

#include <cstdint>

#include "plugin/messages/requests/SetPluginIntValueRequest.h"

// The purpose of the instance's mixer channel. Reaches the instance only when it
// differs from the value the instance keeps, so the values a new instance starts with
// reach nothing.
class SetChannelPurposeRequest : public SetPluginIntValueRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetChannelPurposeRequest)

public:
    using SetPluginIntValueRequest::SetPluginIntValueRequest;

    void applyValue(PluginInstance& instance, int32_t value) override;
};
