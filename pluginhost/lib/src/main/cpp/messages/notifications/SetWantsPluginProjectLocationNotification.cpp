#include "plugin/messages/notifications/SetWantsPluginProjectLocationNotification.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"

SetWantsPluginProjectLocationNotification::SetWantsPluginProjectLocationNotification(bool wantsLocation)
    : _wantsLocation(wantsLocation)
{
}

SetWantsPluginProjectLocationNotification::SetWantsPluginProjectLocationNotification(base::core::InputStream& in)
    : PluginHostNotification(in), _wantsLocation(in.readBool())
{
}

void SetWantsPluginProjectLocationNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeBool(_wantsLocation);
}

void SetWantsPluginProjectLocationNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onSetWantsPluginProjectLocation(*this);
}
