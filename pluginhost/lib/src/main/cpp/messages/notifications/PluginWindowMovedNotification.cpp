#include "plugin/messages/notifications/PluginWindowMovedNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

PluginWindowMovedNotification::PluginWindowMovedNotification(int32_t x, int32_t y)
    : _x(x), _y(y)
{
}

PluginWindowMovedNotification::PluginWindowMovedNotification(base::core::InputStream& in)
    : PluginHostNotification(in), _x(in.readInt32()), _y(in.readInt32())
{
}

void PluginWindowMovedNotification::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_x", _x);
    builder.appendArgument("_y", _y);
}

void PluginWindowMovedNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeInt32(_x);
    out.writeInt32(_y);
}

void PluginWindowMovedNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onPluginWindowMoved(*this);
}
