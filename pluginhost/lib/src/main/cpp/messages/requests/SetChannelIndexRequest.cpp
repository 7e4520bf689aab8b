/*
 * Sets the channel index, skipping the call when the instance already has that value.
 */
#include "plugin/messages/requests/SetChannelIndexRequest.h"

#include "plugin/instance/PluginInstance.h"

void SetChannelIndexRequest::applyValue(PluginInstance& instance, int32_t value)
{
    if (instance.getChannelIndex() != value) {
        instance.setChannelIndex(value);
    }
}
