/*
 * Double dispatch: the notification itself picks the listener method that fits its type.
 */
#include "plugin/messages/PluginHostNotificationListener.h"

#include "plugin/messages/PluginHostNotification.h"

void PluginHostNotificationListener::handleNotification(PluginHostNotification& notification)
{
    notification.dispatchTo(*this);
}
