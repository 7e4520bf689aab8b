#include "plugin/messages/notifications/TransportActionRequest.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

TransportActionRequest::TransportActionRequest(TransportActionRequestType action)
    : _action(static_cast<int32_t>(action))
{
}

TransportActionRequest::TransportActionRequest(base::core::InputStream& in)
    : PluginHostNotification(in), _action(in.readInt32())
{
}

void TransportActionRequest::appendArguments(base::core::StringBuilder& builder) const
{
    builder.appendArgument("(int)_action", _action);
}

void TransportActionRequest::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeInt32(_action);
}

void TransportActionRequest::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onTransportActionRequest(*this);
}
