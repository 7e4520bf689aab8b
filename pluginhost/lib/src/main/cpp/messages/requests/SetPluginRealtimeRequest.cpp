#include "plugin/messages/requests/SetPluginRealtimeRequest.h"

#include "plugin/PluginInstance.h"

void SetPluginRealtimeRequest::applyValue(PluginInstance& instance, bool value)
{
    instance.setRealtime(value);
}
