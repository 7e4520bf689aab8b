#pragma once

#include "plugin/messages/requests/PluginParameterRequest.h"

// The engine modulates a parameter: its value is read back eagerly after the plug-in
// reports changed values. An id that names no parameter is ignored.
class ParameterIsModulatedRequest : public PluginParameterRequest {
    PLUGIN_HOST_REQUEST_TYPE(ParameterIsModulatedRequest)

public:
    using PluginParameterRequest::PluginParameterRequest;

    void fields(MessageFields& f) override
    {
        PluginParameterRequest::fields(f);
        f("_value", _value);
    }
    void runOnPluginInstance(PluginInstance& instance) override;

    double getValue() const { return _value; }
    void setValue(double value) { _value = value; }

private:
    double _value = 0.0;
};
