#include "plugin/messages/replies/ParameterRelatedReply.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "plugin/PluginInstance.h"
#include "plugin/PluginParameterInfo.h"

ParameterRelatedReply::ParameterRelatedReply(PluginInstance& instance, PluginParameterInfo const& parameter)
    : _instanceId(instance.getInstanceId())
    , _pluginParamIndex(parameter.mPluginIndex)
    , _paramIndex(parameter.mListIndex)
    , _paramId(parameter.mId)
{
}

ParameterRelatedReply::ParameterRelatedReply(int32_t instanceId, base::core::InputStream& in)
    : _instanceId(instanceId)
    , _pluginParamIndex(in.readInt32())
    , _paramIndex(in.readInt32())
    , _paramId(static_cast<uint32_t>(in.readInt32()))
{
}

void ParameterRelatedReply::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_instanceId", _instanceId);
    builder.appendArgument("_pluginParamIndex", _pluginParamIndex);
    builder.appendArgument("_paramIndex", _paramIndex);
    builder.appendArgument("_paramId", _paramId);
}

void ParameterRelatedReply::writeTo(base::core::OutputStream& out) const
{
    out.writeInt32(_pluginParamIndex);
    out.writeInt32(_paramIndex);
    out.writeInt32(static_cast<int32_t>(_paramId));
}

ComputeParameterTextFromNormalizedValueReply::ComputeParameterTextFromNormalizedValueReply(
    PluginInstance& instance, PluginParameterInfo const& parameter, base::core::String const& text)
    : ParameterRelatedReply(instance, parameter), _text(text)
{
}

ComputeParameterTextFromNormalizedValueReply::ComputeParameterTextFromNormalizedValueReply(int32_t instanceId,
                                                                                           base::core::InputStream& in)
    : ParameterRelatedReply(instanceId, in), _text(in.readBinaryString())
{
}

void ComputeParameterTextFromNormalizedValueReply::appendArguments(base::core::StringBuilder& builder) const
{
    ParameterRelatedReply::appendArguments(builder);
    builder.appendArgument("_text", _text);
}

void ComputeParameterTextFromNormalizedValueReply::writeTo(base::core::OutputStream& out) const
{
    ParameterRelatedReply::writeTo(out);
    out.writeBinaryString(_text);
}

ComputeParameterNormalizedValueFromTextReply::ComputeParameterNormalizedValueFromTextReply(
    PluginInstance& instance, PluginParameterInfo const& parameter, double normalizedValue)
    : ParameterRelatedReply(instance, parameter), _normalizedValue(normalizedValue)
{
}

ComputeParameterNormalizedValueFromTextReply::ComputeParameterNormalizedValueFromTextReply(int32_t instanceId,
                                                                                           base::core::InputStream& in)
    : ParameterRelatedReply(instanceId, in), _normalizedValue(in.readDouble())
{
}

void ComputeParameterNormalizedValueFromTextReply::appendArguments(base::core::StringBuilder& builder) const
{
    ParameterRelatedReply::appendArguments(builder);
    builder.appendArgument("_normalizedValue", _normalizedValue);
}

void ComputeParameterNormalizedValueFromTextReply::writeTo(base::core::OutputStream& out) const
{
    ParameterRelatedReply::writeTo(out);
    out.writeDouble(_normalizedValue);
}
