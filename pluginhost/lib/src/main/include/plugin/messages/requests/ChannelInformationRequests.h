#pragma once

#include <cstdint>

#include "base/core/String.h"
#include "plugin/messages/PluginInstanceRequest.h"
#include "plugin/messages/requests/SetPluginBoolValueRequest.h"
#include "plugin/messages/requests/SetPluginIntValueRequest.h"
#include "plugin/messages/requests/SetPluginStringValueRequest.h"

// What the engine tells an instance about the mixer channel it sits on. Each value
// reaches the instance only when it differs from the one the instance keeps, so the
// values a new instance starts with reach nothing.

#define CHANNEL_VALUE_REQUEST(Class, Base, Argument)                                                           \
    class Class : public Base {                                                                                \
        PLUGIN_HOST_REQUEST_TYPE(Class)                                                                        \
                                                                                                               \
    public:                                                                                                    \
        using Base::Base;                                                                                      \
        void applyValue(PluginInstance& instance, Argument value) override;                                   \
    };

CHANNEL_VALUE_REQUEST(SetIsChannelSelectedRequest, SetPluginBoolValueRequest, bool)
CHANNEL_VALUE_REQUEST(SetIsChannelVisibleRequest, SetPluginBoolValueRequest, bool)
CHANNEL_VALUE_REQUEST(SetChannelNameRequest, SetPluginStringValueRequest, base::core::String const&)
CHANNEL_VALUE_REQUEST(SetChannelIdRequest, SetPluginStringValueRequest, base::core::String const&)
CHANNEL_VALUE_REQUEST(SetIsCursorChannelRequest, SetPluginBoolValueRequest, bool)
CHANNEL_VALUE_REQUEST(SetChannelColorRequest, SetPluginIntValueRequest, int32_t)
CHANNEL_VALUE_REQUEST(SetChannelPurposeRequest, SetPluginIntValueRequest, int32_t)
CHANNEL_VALUE_REQUEST(SetChannelIndexRequest, SetPluginIntValueRequest, int32_t)

#undef CHANNEL_VALUE_REQUEST

// The hardware inputs that feed the channel: passed on every time, without comparing.
class UpdateHardwareChannelMappingRequest : public PluginInstanceRequest {
    PLUGIN_HOST_REQUEST_TYPE(UpdateHardwareChannelMappingRequest)

public:
    using PluginInstanceRequest::PluginInstanceRequest;

    void appendArguments(base::core::StringBuilder& builder) const override;
    void readFrom(base::core::InputStream& in) override;
    void writeTo(base::core::OutputStream& out) const override;
    void runOnPluginInstance(PluginInstance& instance) override;

    int32_t _inputLeft = 0;
    int32_t _inputRight = 0;
};
