/*
 * Carries a window's width and height and whether the user did the resizing, from values or from a
 * stream, and dispatches itself to the listener's onPluginWindowSized.
 */
#include "plugin/messages/notifications/PluginWindowSizedNotification.h"

PluginWindowSizedNotification::PluginWindowSizedNotification(int32_t width, int32_t height, bool wasResizedByUser)
    : _width(width), _height(height), _wasResizedByUser(wasResizedByUser)
{
}

PluginWindowSizedNotification::PluginWindowSizedNotification(base::core::InputStream& in)
    : PluginHostNotification(in)
{
    readFields(in);
}

void PluginWindowSizedNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onPluginWindowSized(*this);
}
