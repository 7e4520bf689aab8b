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
    // Engine side: the instance id of the request; the concrete reply reads the rest.
    explicit ParameterRelatedReply(int32_t instanceId) : _instanceId(instanceId) {}

    void fields(MessageFields& f) override
    {
        f("_instanceId", _instanceId, FieldForm::NotWritten);
        f("_pluginParamIndex", _pluginParamIndex);
        f("_paramIndex", _paramIndex);
        f("_paramId", _paramId);
    }

    int32_t getInstanceId() const { return _instanceId; }
    int32_t getPluginParamIndex() const { return _pluginParamIndex; }
    int32_t getParamIndex() const { return _paramIndex; }
    uint32_t getParamId() const { return _paramId; }

private:
    int32_t _instanceId;
    int32_t _pluginParamIndex = 0;
    int32_t _paramIndex = 0;
    uint32_t _paramId = 0;
};

class ComputeParameterTextFromNormalizedValueReply : public ParameterRelatedReply {
public:
    ComputeParameterTextFromNormalizedValueReply(PluginInstance& instance, PluginParameterInfo const& parameter,
                                                 base::core::String const& text);
    ComputeParameterTextFromNormalizedValueReply(int32_t instanceId, base::core::InputStream& in);

    char const* getTypeName() const override { return "ComputeParameterTextFromNormalizedValueReply"; }
    void fields(MessageFields& f) override
    {
        ParameterRelatedReply::fields(f);
        f("_text", _text);
    }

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
    void fields(MessageFields& f) override
    {
        ParameterRelatedReply::fields(f);
        f("_normalizedValue", _normalizedValue);
    }

    double getNormalizedValue() const { return _normalizedValue; }

private:
    double _normalizedValue = 0.0;
};
