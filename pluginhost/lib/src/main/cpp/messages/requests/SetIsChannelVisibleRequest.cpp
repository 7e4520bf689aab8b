/*
 * Passes channel visibility to the instance only on a change, so repeats have no effect.
 */
#include "plugin/messages/requests/SetIsChannelVisibleRequest.h"

#include "plugin/instance/PluginInstance.h"

void SetIsChannelVisibleRequest::applyValue(PluginInstance& instance, bool value)
{
    if (instance.isChannelVisible() != value) {
        instance.setIsChannelVisible(value);
    }
}
