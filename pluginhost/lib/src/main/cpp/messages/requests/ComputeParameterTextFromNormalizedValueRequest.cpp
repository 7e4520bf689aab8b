/*
 * Asks an instance for the display text of a parameter, either for a given normalized value or for
 * its current one, and queues the text as the reply.
 */
#include "plugin/messages/requests/ComputeParameterTextFromNormalizedValueRequest.h"

#include "plugin/instance/PluginInstance.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/messages/replies/ParameterRelatedReply.h"

using base::core::InputStream;
using base::core::SmartPtr;
using base::core::String;

SmartPtr<PluginHostReply> ComputeParameterTextFromNormalizedValueRequest::readReply(InputStream& in)
{
    // Pairs with the reply queued in runOnParameter: the id comes from this request, the rest from
    // the stream.
    return SmartPtr<PluginHostReply>(new ComputeParameterTextFromNormalizedValueReply(_pluginInstanceId, in));
}

void ComputeParameterTextFromNormalizedValueRequest::runOnParameter(PluginInstance& instance,
                                                                    PluginParameterInfo& parameter)
{
    // Exactly -1.0 asks for the current value's text; a NaN is a value like any other.
    String const text = _normalizedValue == -1.0 ? instance.getParameterValueText(parameter)
                                                 : instance.getParameterValueTextForValue(parameter, _normalizedValue);
    // For 0.5 this holds the text for 0.5, for -1.0 that of the current value.
    queueReply(SmartPtr<PluginHostReply>(new ComputeParameterTextFromNormalizedValueReply(instance, parameter, text)));
}
