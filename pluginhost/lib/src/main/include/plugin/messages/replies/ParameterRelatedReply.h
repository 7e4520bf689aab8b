#pragma once

#include <cstdint>

#include "base/core/String.h"
#include "plugin/messages/PluginHostReply.h"

class PluginInstance;
class PluginParameterInfo;

// A reply about one parameter: the plug-in's index of it, its list position and its
// id, copied from the description. The instance id is printed but not written.
class ParameterRelatedReply : public PluginHostReply {
public:
    // Host side: from the instance that ran the request and the parameter's description.
    ParameterRelatedReply(PluginInstance& instance, PluginParameterInfo const& parameter);
    // Engine side: the three fields from the stream.
    ParameterRelatedReply(int32_t instanceId, base::core::InputStream& in);

    void appendArguments(base::core::StringBuilder& builder) const override;
    // int32 plug-in index, int32 list position, int32 id.
    void writeTo(base::core::OutputStream& out) const override;

    int32_t getInstanceId() const { return _instanceId; }
    int32_t getPluginParamIndex() const { return _pluginParamIndex; }
    int32_t getParamIndex() const { return _paramIndex; }
    uint32_t getParamId() const { return _paramId; }

private:
    int32_t _instanceId;
    int32_t _pluginParamIndex;
    int32_t _paramIndex;
    uint32_t _paramId;
};

class ComputeParameterTextFromNormalizedValueReply : public ParameterRelatedReply {
public:
    ComputeParameterTextFromNormalizedValueReply(PluginInstance& instance, PluginParameterInfo const& parameter,
                                                 base::core::String const& text);
    ComputeParameterTextFromNormalizedValueReply(int32_t instanceId, base::core::InputStream& in);

    char const* getTypeName() const override { return "ComputeParameterTextFromNormalizedValueReply"; }
    void appendArguments(base::core::StringBuilder& builder) const override;
    void writeTo(base::core::OutputStream& out) const override;

    base::core::String const& getText() const { return _text; }

private:
    base::core::String _text;
};

class ComputeParameterNormalizedValueFromTextReply : public ParameterRelatedReply {
public:
    ComputeParameterNormalizedValueFromTextReply(PluginInstance& instance, PluginParameterInfo const& parameter,
                                                 double normalizedValue);
    ComputeParameterNormalizedValueFromTextReply(int32_t instanceId, base::core::InputStream& in);

    char const* getTypeName() const override { return "ComputeParameterNormalizedValueFromTextReply"; }
    void appendArguments(base::core::StringBuilder& builder) const override;
    void writeTo(base::core::OutputStream& out) const override;

    double getNormalizedValue() const { return _normalizedValue; }

private:
    double _normalizedValue;
};
