#include "plugin/messages/notifications/UpdateNotAutomatableParameterValueNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

UpdateNotAutomatableParameterValueNotification::UpdateNotAutomatableParameterValueNotification(
    int32_t pluginParameterIndex, float normalizedValue)
    : _pluginParameterIndex(pluginParameterIndex), _normalizedValue(normalizedValue)
{
}

UpdateNotAutomatableParameterValueNotification::UpdateNotAutomatableParameterValueNotification(
    base::core::InputStream& in)
    : PluginHostNotification(in), _pluginParameterIndex(in.readInt32()), _normalizedValue(in.readFloat())
{
}

void UpdateNotAutomatableParameterValueNotification::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_pluginParameterIndex", _pluginParameterIndex);
    builder.appendArgument("_normalizedValue", static_cast<double>(_normalizedValue));
}

void UpdateNotAutomatableParameterValueNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeInt32(_pluginParameterIndex);
    out.writeFloat(_normalizedValue);
}

void UpdateNotAutomatableParameterValueNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onUpdateNotAutomatableParameterValue(*this);
}
