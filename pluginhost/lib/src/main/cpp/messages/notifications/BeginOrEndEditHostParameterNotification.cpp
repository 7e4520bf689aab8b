/*
 * Tells the listener that an edit of a host parameter begins or ends, and at what time.
 */
#include "plugin/messages/notifications/BeginOrEndEditHostParameterNotification.h"

BeginOrEndEditHostParameterNotification::BeginOrEndEditHostParameterNotification(int32_t hostParameterId, bool isBegin,
                                                                                 int64_t time)
    : HostParameterNotification(hostParameterId), _isBegin(isBegin), _time(time)
{
}

BeginOrEndEditHostParameterNotification::BeginOrEndEditHostParameterNotification(base::core::InputStream& in)
    : HostParameterNotification(in)
{
    // Called here and not in the base, because _isBegin and _time do not exist yet while the base
    // constructor runs.
    readFields(in);
}

void BeginOrEndEditHostParameterNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onBeginOrEndEditHostParameter(*this);
}
