/*
 * Holds the mapping display of one parameter, meaning its flag, color, label and description, and
 * passes it to the instance in one call. setIndication replaces all of these together but leaves
 * the parameter id alone.
 */
#include "plugin/messages/requests/SetParameterMappingIndicationRequest.h"

#include "plugin/instance/PluginInstance.h"

using base::core::String;

void SetParameterMappingIndicationRequest::setIndication(bool isMapped, uint8_t red, uint8_t green, uint8_t blue,
                                                         String const& label, String const& description)
{
    _isMapped = isMapped;
    _red = red;
    _green = green;
    _blue = blue;
    _label = label;
    _description = description;
}

void SetParameterMappingIndicationRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.setParameterMappingIndication(_paramId, _isMapped, _red, _green, _blue, _label, _description);
}
