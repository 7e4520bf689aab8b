#include "plugin/messages/notifications/PluginWindowSizedNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

PluginWindowSizedNotification::PluginWindowSizedNotification(int32_t width, int32_t height, bool wasResizedByUser)
    : _width(width), _height(height), _wasResizedByUser(wasResizedByUser)
{
}

PluginWindowSizedNotification::PluginWindowSizedNotification(base::core::InputStream& in)
    : PluginHostNotification(in), _width(in.readInt32()), _height(in.readInt32()), _wasResizedByUser(in.readBool())
{
}

void PluginWindowSizedNotification::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_width", _width);
    builder.appendArgument("_height", _height);
    builder.appendArgument("_wasResizedByUser", _wasResizedByUser);
}

void PluginWindowSizedNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeInt32(_width);
    out.writeInt32(_height);
    out.writeBool(_wasResizedByUser);
}

void PluginWindowSizedNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onPluginWindowSized(*this);
}
