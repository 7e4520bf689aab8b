#pragma once

#include "base/core/String.h"
#include "plugin/messages/requests/PluginParameterRequest.h"

// The normalized value the plug-in reads from a text. A text the plug-in refuses is
// answered with an error.
class ComputeParameterNormalizedValueFromTextRequest : public ExistingPluginParameterRequest {
    PLUGIN_HOST_REQUEST_TYPE(ComputeParameterNormalizedValueFromTextRequest)

public:
    using ExistingPluginParameterRequest::ExistingPluginParameterRequest;

    void fields(MessageFields& f) override
    {
        ExistingPluginParameterRequest::fields(f);
        f("_value", _value);
    }
    base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& in) override;
    void runOnParameter(PluginInstance& instance, PluginParameterInfo& parameter) override;

    base::core::String const& getValue() const { return _value; }
    void setValue(base::core::String const& value) { _value = value; }

private:
    base::core::String _value;
};
