/*
 * Carries a transport action to the listener's onTransportActionRequest.
 */
#include "plugin/messages/notifications/TransportActionRequest.h"

TransportActionRequest::TransportActionRequest(TransportActionRequestType action)
    : _action(static_cast<int32_t>(action))
{
}

TransportActionRequest::TransportActionRequest(base::core::InputStream& in) : PluginHostNotification(in)
{
    readFields(in);
}

void TransportActionRequest::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onTransportActionRequest(*this);
}
