/*
 * Carries a new value and a time for one host parameter to the listener's onUpdateHostParameter;
 * the base class holds the parameter id.
 */
#include "plugin/messages/notifications/UpdateHostParameterNotification.h"

UpdateHostParameterNotification::UpdateHostParameterNotification(int32_t hostParameterId, double parameterValue,
                                                                 int64_t time)
    : HostParameterNotification(hostParameterId), _parameterValue(parameterValue), _time(time)
{
}

UpdateHostParameterNotification::UpdateHostParameterNotification(base::core::InputStream& in)
    : HostParameterNotification(in)
{
    // The base constructor has had the stream by now, so its data precedes the value and time.
    readFields(in);
}

void UpdateHostParameterNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onUpdateHostParameter(*this);
}
