#pragma once

#include "plugin/messages/requests/PluginParameterRequest.h"

// The plug-in's display text for a normalized value; exactly -1.0 asks for the text of
// the current value.
class ComputeParameterTextFromNormalizedValueRequest : public ExistingPluginParameterRequest {
    PLUGIN_HOST_REQUEST_TYPE(ComputeParameterTextFromNormalizedValueRequest)

public:
    using ExistingPluginParameterRequest::ExistingPluginParameterRequest;

    void fields(MessageFields& f) override
    {
        ExistingPluginParameterRequest::fields(f);
        f("_normalizedValue", _normalizedValue);
    }
    base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& in) override;
    void runOnParameter(PluginInstance& instance, PluginParameterInfo& parameter) override;

    double getNormalizedValue() const { return _normalizedValue; }
    void setNormalizedValue(double value) { _normalizedValue = value; }

private:
    double _normalizedValue = 0.0;
};
