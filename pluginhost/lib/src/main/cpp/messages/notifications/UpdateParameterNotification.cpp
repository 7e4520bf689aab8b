/*
 * Carries a new value and a time for one parameter to the listener's onUpdateParameter; the
 * parameter index is handed to the base class.
 */
#include "plugin/messages/notifications/UpdateParameterNotification.h"

UpdateParameterNotification::UpdateParameterNotification(int32_t parameterIndex, double parameterValue, int64_t time)
    : ParameterNotification(parameterIndex), _parameterValue(parameterValue), _time(time)
{
}

UpdateParameterNotification::UpdateParameterNotification(base::core::InputStream& in) : ParameterNotification(in)
{
    readFields(in);
}

void UpdateParameterNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onUpdateParameter(*this);
}
