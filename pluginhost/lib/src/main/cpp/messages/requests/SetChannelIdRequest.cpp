#include "plugin/messages/requests/SetChannelIdRequest.h"

#include "plugin/instance/PluginInstance.h"

void SetChannelIdRequest::applyValue(PluginInstance& instance, base::core::String const& value)
{
    // Code point by code point; an empty name equals one never set.
    if (!(instance.getChannelId() == value)) {
        instance.setChannelId(value);
    }
}
