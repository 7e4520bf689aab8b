#pragma once

#include <cstdint>

#include "base/core/String.h"
#include "plugin/messages/requests/PluginParameterRequest.h"

// Shows on the plug-in's own display that the engine maps a parameter to a control.
// The colour travels as three int16 in the order red, blue, green (the reader keeps
// the low 8 bits); it is kept, printed and handed on as red, green, blue.
class SetParameterMappingIndicationRequest : public PluginParameterRequest {
    PLUGIN_HOST_REQUEST_TYPE(SetParameterMappingIndicationRequest)

public:
    using PluginParameterRequest::PluginParameterRequest;

    void fields(MessageFields& f) override
    {
        PluginParameterRequest::fields(f);
        f("_isMapped", _isMapped);
        f(ColourField{_red, _green, _blue});
        f("_label", _label);
        f("_description", _description);
    }
    void runOnPluginInstance(PluginInstance& instance) override;

    void setIndication(bool isMapped, uint8_t red, uint8_t green, uint8_t blue, base::core::String const& label,
                       base::core::String const& description);
    bool isMapped() const { return _isMapped; }
    uint8_t getRed() const { return _red; }
    uint8_t getGreen() const { return _green; }
    uint8_t getBlue() const { return _blue; }
    base::core::String const& getLabel() const { return _label; }
    base::core::String const& getDescription() const { return _description; }

private:
    bool _isMapped = false;
    uint8_t _red = 0;
    uint8_t _green = 0;
    uint8_t _blue = 0;
    base::core::String _label;
    base::core::String _description;
};
