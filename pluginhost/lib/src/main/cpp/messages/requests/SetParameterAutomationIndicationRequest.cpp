/*
 * Holds the automation state and color to show for one parameter and passes them to the instance
 * in one call. setIndication fills in everything but the parameter id, which is kept separately.
 */
#include "plugin/messages/requests/SetParameterAutomationIndicationRequest.h"

#include "plugin/instance/PluginInstance.h"

void SetParameterAutomationIndicationRequest::setIndication(int32_t automationState, uint8_t red, uint8_t green,
                                                            uint8_t blue)
{
    _automationState = automationState;
    _red = red;
    _green = green;
    _blue = blue;
}

void SetParameterAutomationIndicationRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.setParameterAutomationIndication(_paramId, _automationState, _red, _green, _blue);
}
