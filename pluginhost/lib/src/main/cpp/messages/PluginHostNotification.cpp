#include "plugin/messages/PluginHostNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "plugin/messages/PluginHostNotificationListener.h"

PluginHostNotification::PluginHostNotification(base::core::InputStream& in) : _pluginInstanceId(in.readInt32()) {}

void PluginHostNotification::writeTo(base::core::OutputStream& out) const
{
    out.writeInt32(getTypeId());
    out.writeInt32(_pluginInstanceId);
}

void PluginHostNotificationListener::handleNotification(PluginHostNotification& notification)
{
    notification.dispatchTo(*this);
}
