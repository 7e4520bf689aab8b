#pragma once

#include "plugin/messages/requests/SetPluginBoolValueRequest.h"

// Tells an instance whether the engine shows its mini-curve display; passed on
// every time, without comparing with the previous value.
class MiniCurveDisplayIsObservedRequest : public SetPluginBoolValueRequest {
    PLUGIN_HOST_REQUEST_TYPE(MiniCurveDisplayIsObservedRequest)

public:
    using SetPluginBoolValueRequest::SetPluginBoolValueRequest;

    void applyValue(PluginInstance& instance, bool value) override;
};
