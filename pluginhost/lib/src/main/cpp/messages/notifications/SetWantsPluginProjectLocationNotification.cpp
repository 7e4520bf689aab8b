/*
 * Carries one flag, whether the project location is wanted, and delivers itself through
 * onSetWantsPluginProjectLocation.
 */
#include "plugin/messages/notifications/SetWantsPluginProjectLocationNotification.h"

SetWantsPluginProjectLocationNotification::SetWantsPluginProjectLocationNotification(bool wantsLocation)
    : _wantsLocation(wantsLocation)
{
}

SetWantsPluginProjectLocationNotification::SetWantsPluginProjectLocationNotification(base::core::InputStream& in)
    : PluginHostNotification(in)
{
    // Runs after the base constructor has had the stream, so any base data precedes the flag.
    readFields(in);
}

void SetWantsPluginProjectLocationNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onSetWantsPluginProjectLocation(*this);
}
