/*
 * Tells the listener whether the mini curve display is dynamic.
 */
#include "plugin/messages/notifications/MiniCurveDisplayIsDynamicNotification.h"

MiniCurveDisplayIsDynamicNotification::MiniCurveDisplayIsDynamicNotification(bool isDynamic)
    : _isDynamic(isDynamic)
{
}

MiniCurveDisplayIsDynamicNotification::MiniCurveDisplayIsDynamicNotification(base::core::InputStream& in)
    : PluginHostNotification(in)
{
    // Reads the flag after the common header, in the order in which writeTo() sends them.
    readFields(in);
}

void MiniCurveDisplayIsDynamicNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onMiniCurveDisplayIsDynamic(*this);
}
