#include "plugin/messages/requests/SetRealtimeRequest.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "plugin/PluginHost.h"
#include "plugin/messages/replies/SetRealtimeReply.h"

using base::core::SmartPtr;
using base::core::StringBuilder;

void SetRealtimeRequest::appendArguments(StringBuilder& builder) const
{
    builder.appendArgument("_isRealtime", _isRealtime);
}

void SetRealtimeRequest::run(PluginHost& host)
{
    host.setRealtime(_isRealtime);
    queueReply(SmartPtr<PluginHostReply>(new SetRealtimeReply()));
}

void SetRealtimeRequest::readFrom(base::core::InputStream& in)
{
    _isRealtime = in.readBool();
}

void SetRealtimeRequest::writeTo(base::core::OutputStream& out) const
{
    out.writeBool(_isRealtime);
}

SmartPtr<PluginHostReply> SetRealtimeRequest::readReply(base::core::InputStream&)
{
    return SmartPtr<PluginHostReply>(new SetRealtimeReply());
}
