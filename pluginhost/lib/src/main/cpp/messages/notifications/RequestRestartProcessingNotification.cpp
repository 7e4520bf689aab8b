/*
 * Carries the skip-fades flag of a request to restart processing, given directly or read from a
 * stream, and reaches the listener through onRequestRestartProcessing.
 */
#include "plugin/messages/notifications/RequestRestartProcessingNotification.h"

RequestRestartProcessingNotification::RequestRestartProcessingNotification(bool skipFades)
    : _skipFades(skipFades)
{
}

RequestRestartProcessingNotification::RequestRestartProcessingNotification(base::core::InputStream& in)
    : PluginHostNotification(in)
{
    readFields(in);
}

void RequestRestartProcessingNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onRequestRestartProcessing(*this);
}
