/*
 * Tells the listener that an edit of a parameter, named by index, begins or ends, and at what
 * time.
 */
#include "plugin/messages/notifications/BeginOrEndEditParameterNotification.h"

BeginOrEndEditParameterNotification::BeginOrEndEditParameterNotification(int32_t parameterIndex, bool isBegin,
                                                                         int64_t time)
    : ParameterNotification(parameterIndex), _isBegin(isBegin), _time(time)
{
}

BeginOrEndEditParameterNotification::BeginOrEndEditParameterNotification(base::core::InputStream& in)
    : ParameterNotification(in)
{
    // Has to follow the base constructor, which takes the instance id off the stream first.
    readFields(in);
}

void BeginOrEndEditParameterNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onBeginOrEndEditParameter(*this);
}
