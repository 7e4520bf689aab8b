#include "plugin/messages/requests/SetChannelNameRequest.h"

#include "plugin/instance/PluginInstance.h"

void SetChannelNameRequest::applyValue(PluginInstance& instance, base::core::String const& value)
{
    // Code point by code point; an empty name equals one never set.
    if (!(instance.getChannelName() == value)) {
        instance.setChannelName(value);
    }
}
