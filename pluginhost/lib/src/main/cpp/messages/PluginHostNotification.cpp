/*
 * Writes and reads the part of the wire format that notifications share: type id, plug-in instance
 * id, then the fields. The stream constructor begins at the instance id, because
 * readNotification() has already consumed the type id to find the creator. An id without a
 * registered type ends in an IOException.
 */
#include "plugin/messages/PluginHostNotification.h"

#include "base/core/IOException.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "plugin/messages/PluginHostMessageRegistry.h"

PluginHostNotification::PluginHostNotification(base::core::InputStream& in) : _pluginInstanceId(in.readInt32()) {}

void PluginHostNotification::writeTo(base::core::OutputStream& out) const
{
    out.writeInt32(getTypeId());
    out.writeInt32(_pluginInstanceId);
    writeFields(out);
}

void PluginHostNotification::registerAll()
{
    PluginHostMessageRegistry::registerNotifications();
}

base::core::SmartPtr<PluginHostNotification> PluginHostNotification::readNotification(base::core::InputStream& in)
{
    int32_t const typeId = in.readInt32();
    PluginHostMessageRegistry::NotificationType const* type = PluginHostMessageRegistry::getNotificationType(typeId);
    if (type == nullptr) {
        throw base::core::IOException("Unknown notification type");
    }
    return base::core::SmartPtr<PluginHostNotification>(type->creator(in));
}
