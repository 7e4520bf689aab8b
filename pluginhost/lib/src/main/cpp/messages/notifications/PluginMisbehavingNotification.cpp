/*
 * Reports to the listener that a plug-in misbehaves, with the reason as text.
 */
#include "plugin/messages/notifications/PluginMisbehavingNotification.h"

PluginMisbehavingNotification::PluginMisbehavingNotification(base::core::String const& reason)
    : _reason(reason)
{
}

PluginMisbehavingNotification::PluginMisbehavingNotification(base::core::InputStream& in)
    : PluginHostNotification(in)
{
    // _reason is already constructed here, so the text can be read into it.
    readFields(in);
}

void PluginMisbehavingNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onPluginMisbehaving(*this);
}
