/*
 * Passes the realtime flag to one instance, even if unchanged.
 */
#include "plugin/messages/requests/SetPluginRealtimeRequest.h"

#include "plugin/instance/PluginInstance.h"

void SetPluginRealtimeRequest::applyValue(PluginInstance& instance, bool value)
{
    instance.setRealtime(value);
}
