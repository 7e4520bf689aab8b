#include "plugin/messages/PluginHostNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"

PluginHostNotification::PluginHostNotification(base::core::InputStream& in) : _pluginInstanceId(in.readInt32()) {}

void PluginHostNotification::writeTo(base::core::OutputStream& out) const
{
    out.writeInt32(getTypeId());
    out.writeInt32(_pluginInstanceId);
}
