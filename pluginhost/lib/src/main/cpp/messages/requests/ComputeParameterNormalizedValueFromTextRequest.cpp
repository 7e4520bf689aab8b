/*
 * Asks an instance to turn a parameter's text into a normalized value, and answers with the value
 * or with an error.
 */
#include "plugin/messages/requests/ComputeParameterNormalizedValueFromTextRequest.h"

#include "base/core/Exception.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/messages/replies/ParameterRelatedReply.h"

using base::core::InputStream;
using base::core::SmartPtr;
using base::core::String;

SmartPtr<PluginHostReply> ComputeParameterNormalizedValueFromTextRequest::readReply(InputStream& in)
{
    // The request supplies the instance id, which the reply's constructor expects as an argument.
    return SmartPtr<PluginHostReply>(new ComputeParameterNormalizedValueFromTextReply(_pluginInstanceId, in));
}

void ComputeParameterNormalizedValueFromTextRequest::runOnParameter(PluginInstance& instance,
                                                                    PluginParameterInfo& parameter)
{
    // Left unset until the conversion succeeds; the return in the handler keeps it from being read
    // after a failure.
    double value;
    try {
        value = instance.getParameterValueFromText(parameter, _value);
    } catch (base::core::Exception const& exception) {
        // Text that cannot be converted is answered too, so the requester learns the reason.
        replyWithError(String("Could not parse normalized value from text"), exception);
        return;
    }
    queueReply(SmartPtr<PluginHostReply>(new ComputeParameterNormalizedValueFromTextReply(instance, parameter, value)));
}
