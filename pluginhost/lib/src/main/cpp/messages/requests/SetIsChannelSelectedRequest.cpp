/*
 * Tells the instance whether its channel is selected, but only when that state actually changes.
 */
#include "plugin/messages/requests/SetIsChannelSelectedRequest.h"

#include "plugin/instance/PluginInstance.h"

void SetIsChannelSelectedRequest::applyValue(PluginInstance& instance, bool value)
{
    if (instance.isChannelSelected() != value) {
        instance.setIsChannelSelected(value);
    }
}
