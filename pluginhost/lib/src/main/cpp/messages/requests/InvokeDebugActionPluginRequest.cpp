/*
 * Runs the debug action of the carried name on the instance.
 */
#include "plugin/messages/requests/InvokeDebugActionPluginRequest.h"

#include "plugin/instance/PluginInstance.h"

void InvokeDebugActionPluginRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.invokeDebugAction(_debugActionName);
}
