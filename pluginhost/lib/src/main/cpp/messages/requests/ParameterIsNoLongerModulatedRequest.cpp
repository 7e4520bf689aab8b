#include "plugin/messages/requests/ParameterIsNoLongerModulatedRequest.h"

#include "plugin/PluginInstance.h"

void ParameterIsNoLongerModulatedRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.parameterIsNoLongerModulated(_paramId);
}
