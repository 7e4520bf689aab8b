/*
 * Passes a parameter's id and modulation value to the instance.
 */
#include "plugin/messages/requests/ParameterIsModulatedRequest.h"

#include "plugin/instance/PluginInstance.h"

void ParameterIsModulatedRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.parameterIsModulated(_paramId, _value);
}
