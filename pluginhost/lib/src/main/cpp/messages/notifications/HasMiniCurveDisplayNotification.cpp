/*
 * Tells the listener whether there is a mini curve display.
 */
#include "plugin/messages/notifications/HasMiniCurveDisplayNotification.h"

HasMiniCurveDisplayNotification::HasMiniCurveDisplayNotification(bool hasDisplay)
    : _hasDisplay(hasDisplay)
{
}

HasMiniCurveDisplayNotification::HasMiniCurveDisplayNotification(base::core::InputStream& in)
    : PluginHostNotification(in)
{
    // Continues where the base constructor stopped, right after the instance id.
    readFields(in);
}

void HasMiniCurveDisplayNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onHasMiniCurveDisplay(*this);
}
