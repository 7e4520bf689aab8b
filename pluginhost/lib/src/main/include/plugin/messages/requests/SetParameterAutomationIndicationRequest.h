#pragma once

#include <cstdint>

#include "plugin/messages/requests/PluginParameterRequest.h"

// Shows on the plug-in's own display the engine's automation state of a parameter.
// The colour travels as in SetParameterMappingIndicationRequest: red, blue, green.
class SetParameterAutomationIndicationRequest : public PluginParameterRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetParameterAutomationIndicationRequest)

public:
    using PluginParameterRequest::PluginParameterRequest;

    void fields(MessageFields& f) override
    {
        PluginParameterRequest::fields(f);
        f("_automationState", _automationState);
        f(ColourField{_red, _green, _blue});
    }
    void runOnPluginInstance(PluginInstance& instance) override;

    void setIndication(int32_t automationState, uint8_t red, uint8_t green, uint8_t blue);
    int32_t getAutomationState() const { return _automationState; }
    uint8_t getRed() const { return _red; }
    uint8_t getGreen() const { return _green; }
    uint8_t getBlue() const { return _blue; }

private:
    int32_t _automationState = 0;
    uint8_t _red = 0;
    uint8_t _green = 0;
    uint8_t _blue = 0;
};
