#include "plugin/messages/requests/InvokeDebugActionPluginRequest.h"

#include "plugin/PluginInstance.h"

void InvokeDebugActionPluginRequest::runOnPluginInstance(PluginInstance& instance)
{
    instance.invokeDebugAction(_debugActionName);
}
