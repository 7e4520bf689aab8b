/*
 * Carries a window position as x and y, given directly or read from a stream, and hands itself to
 * the listener's onPluginWindowMoved.
 */
#include "plugin/messages/notifications/PluginWindowMovedNotification.h"

PluginWindowMovedNotification::PluginWindowMovedNotification(int32_t x, int32_t y)
    : _x(x), _y(y)
{
}

PluginWindowMovedNotification::PluginWindowMovedNotification(base::core::InputStream& in)
    : PluginHostNotification(in)
{
    readFields(in);
}

void PluginWindowMovedNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onPluginWindowMoved(*this);
}
