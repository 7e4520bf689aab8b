/*
 * Carries the on or off state of Caps Lock to the listener.
 */
#include "plugin/messages/notifications/CapsLockStateChangedNotification.h"

CapsLockStateChangedNotification::CapsLockStateChangedNotification(bool isOn)
    : _isOn(isOn)
{
}

CapsLockStateChangedNotification::CapsLockStateChangedNotification(base::core::InputStream& in)
    : PluginHostNotification(in)
{
    // Fills _isOn after the base has read the instance id.
    readFields(in);
}

void CapsLockStateChangedNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onCapsLockStateChanged(*this);
}
