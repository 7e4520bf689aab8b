/*
 * Carries a plug-in parameter index and a normalized float value, given directly or read from a
 * stream, to the listener's onUpdateNotAutomatableParameterValue.
 */
#include "plugin/messages/notifications/UpdateNotAutomatableParameterValueNotification.h"

UpdateNotAutomatableParameterValueNotification::UpdateNotAutomatableParameterValueNotification(
    int32_t pluginParameterIndex, float normalizedValue)
    : _pluginParameterIndex(pluginParameterIndex), _normalizedValue(normalizedValue)
{
}

UpdateNotAutomatableParameterValueNotification::UpdateNotAutomatableParameterValueNotification(
    base::core::InputStream& in)
    : PluginHostNotification(in)
{
    // Read here because this class's members do not exist yet while the base is constructed.
    readFields(in);
}

void UpdateNotAutomatableParameterValueNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onUpdateNotAutomatableParameterValue(*this);
}
