/*
 * Reports to the instance a parameter change made in the application.
 */
#include "plugin/messages/requests/ParameterAdjustedFromApplicationRequest.h"

#include "plugin/instance/PluginInstance.h"

// New value first: both are doubles, so swapped arguments would still compile.
void ParameterAdjustedFromApplicationRequest::setValues(double newValue, double oldValue)
{
    _newValue = newValue;
    _oldValue = oldValue;
}

void ParameterAdjustedFromApplicationRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.parameterAdjustedFromApplication(_paramId, _newValue, _oldValue);
}
