#pragma once

#include <cstdint>

#include "plugin/messages/PluginInstanceRequest.h"

class PluginParameterInfo;

// An instance request about one parameter, named by its id (for a format that uses
// the plug-in's parameter index as the id, that index).
class PluginParameterRequest : public PluginInstanceRequest {
public:
    using PluginInstanceRequest::PluginInstanceRequest;

    // The instance id, then "_paramId" unsigned.
    void fields(MessageFields& f) override
    {
        PluginInstanceRequest::fields(f);
        f("_paramId", _paramId);
    }

    uint32_t getParamId() const { return _paramId; }
    void setParamId(uint32_t paramId) { _paramId = paramId; }

protected:
    uint32_t _paramId = 0;
};

// A parameter request that needs the parameter to exist: an id that names none is
// answered with "Invalid parameter id " and the id when the request expects a reply,
// and ignored otherwise.
class ExistingPluginParameterRequest : public PluginParameterRequest {
public:
    using PluginParameterRequest::PluginParameterRequest;

    void runOnPluginInstance(PluginInstance& instance) override;
    virtual void runOnParameter(PluginInstance& instance, PluginParameterInfo& parameter) = 0;
};
