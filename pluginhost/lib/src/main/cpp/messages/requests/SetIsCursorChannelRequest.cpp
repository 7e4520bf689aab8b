#include "plugin/messages/requests/SetIsCursorChannelRequest.h"

#include "plugin/PluginInstance.h"

void SetIsCursorChannelRequest::applyValue(PluginInstance& instance, bool value)
{
    if (instance.isCursorChannel() != value) {
        instance.setIsCursorChannel(value);
    }
}
