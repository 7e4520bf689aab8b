/*
 * Updates the channel purpose of an instance; an unchanged value causes no setter call.
 */
#include "plugin/messages/requests/SetChannelPurposeRequest.h"

#include "plugin/instance/PluginInstance.h"

void SetChannelPurposeRequest::applyValue(PluginInstance& instance, int32_t value)
{
    if (instance.getChannelPurpose() != value) {
        instance.setChannelPurpose(value);
    }
}
