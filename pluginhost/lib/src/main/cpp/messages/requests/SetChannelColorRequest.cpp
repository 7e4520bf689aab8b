/*
 * Hands the instance a channel color only when it differs from the current one.
 */
#include "plugin/messages/requests/SetChannelColorRequest.h"

#include "plugin/instance/PluginInstance.h"

void SetChannelColorRequest::applyValue(PluginInstance& instance, int32_t value)
{
    if (instance.getChannelColor() != value) {
        instance.setChannelColor(value);
    }
}
