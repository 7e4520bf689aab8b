/*
 * Tells the instance by id that a parameter's modulation has ended.
 */
#include "plugin/messages/requests/ParameterIsNoLongerModulatedRequest.h"

#include "plugin/instance/PluginInstance.h"

void ParameterIsNoLongerModulatedRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.parameterIsNoLongerModulated(_paramId);
}
