/*
 * Builds the replies to the two parameter conversions, value to text and text to value. The
 * answering side identifies the parameter from the live instance and its info; the receiving side
 * starts from an instance id and a stream.
 */
#include "plugin/messages/replies/ParameterRelatedReply.h"

#include "plugin/instance/PluginInstance.h"
#include "plugin/instance/PluginParameterInfo.h"

ParameterRelatedReply::ParameterRelatedReply(PluginInstance& instance, PluginParameterInfo const& parameter)
    : _instanceId(instance.getInstanceId())
    , _pluginParamIndex(parameter.mPluginIndex)
    , _paramIndex(parameter.mListIndex)
    , _paramId(parameter.mId)
{
}

ComputeParameterTextFromNormalizedValueReply::ComputeParameterTextFromNormalizedValueReply(
    PluginInstance& instance, PluginParameterInfo const& parameter, base::core::String const& text)
    : ParameterRelatedReply(instance, parameter), _text(text)
{
}

ComputeParameterTextFromNormalizedValueReply::ComputeParameterTextFromNormalizedValueReply(int32_t instanceId,
                                                                                           base::core::InputStream& in)
    : ParameterRelatedReply(instanceId)
{
    readFields(in);
}

ComputeParameterNormalizedValueFromTextReply::ComputeParameterNormalizedValueFromTextReply(
    PluginInstance& instance, PluginParameterInfo const& parameter, double normalizedValue)
    : ParameterRelatedReply(instance, parameter), _normalizedValue(normalizedValue)
{
}

ComputeParameterNormalizedValueFromTextReply::ComputeParameterNormalizedValueFromTextReply(int32_t instanceId,
                                                                                           base::core::InputStream& in)
    : ParameterRelatedReply(instanceId)
{
    readFields(in);
}
