/*
 * Marks or unmarks the instance's channel as cursor channel, ignoring a value already set.
 */
#include "plugin/messages/requests/SetIsCursorChannelRequest.h"

#include "plugin/instance/PluginInstance.h"

void SetIsCursorChannelRequest::applyValue(PluginInstance& instance, bool value)
{
    if (instance.isCursorChannel() != value) {
        instance.setIsCursorChannel(value);
    }
}
