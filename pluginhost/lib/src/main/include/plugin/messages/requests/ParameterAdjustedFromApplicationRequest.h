#pragma once

#include "plugin/messages/requests/PluginParameterRequest.h"

// The workstation changed a parameter's value: cached, and recorded in the instance's
// undo history when it keeps one. The id is not checked.
class ParameterAdjustedFromApplicationRequest : public PluginParameterRequest {
    PLUGIN_HOST_REQUEST_TYPE(ParameterAdjustedFromApplicationRequest)

public:
    using PluginParameterRequest::PluginParameterRequest;

    void fields(MessageFields& f) override
    {
        PluginParameterRequest::fields(f);
        f("_newValue", _newValue);
        f("_oldValue", _oldValue);
    }
    void runOnPluginInstance(PluginInstance& instance) override;

    void setValues(double newValue, double oldValue);
    double getNewValue() const { return _newValue; }
    double getOldValue() const { return _oldValue; }

private:
    double _newValue = 0.0;
    double _oldValue = 0.0;
};
