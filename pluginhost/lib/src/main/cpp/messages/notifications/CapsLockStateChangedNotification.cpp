#include "plugin/messages/notifications/CapsLockStateChangedNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

CapsLockStateChangedNotification::CapsLockStateChangedNotification(bool isOn)
    : _isOn(isOn)
{
}

CapsLockStateChangedNotification::CapsLockStateChangedNotification(base::core::InputStream& in)
    : PluginHostNotification(in), _isOn(in.readBool())
{
}

void CapsLockStateChangedNotification::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("_isOn", _isOn);
}

void CapsLockStateChangedNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeBool(_isOn);
}

void CapsLockStateChangedNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onCapsLockStateChanged(*this);
}
