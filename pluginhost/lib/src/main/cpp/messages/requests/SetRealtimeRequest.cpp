/*
 * Sets the realtime mode of the whole host and confirms it with a reply. That reply has no
 * content, so readReply creates it without touching the stream.
 */
#include "plugin/messages/requests/SetRealtimeRequest.h"

#include "base/core/InputStream.h"
#include "base/core/StringBuilder.h"
#include "plugin/host/PluginHost.h"
#include "plugin/messages/replies/SetRealtimeReply.h"

using base::core::SmartPtr;
using base::core::StringBuilder;

void SetRealtimeRequest::run(PluginHost& host)
{
    host.setRealtime(_isRealtime);
    queueReply(SmartPtr<PluginHostReply>(new SetRealtimeReply()));
}

SmartPtr<PluginHostReply> SetRealtimeRequest::readReply(base::core::InputStream&)
{
    return SmartPtr<PluginHostReply>(new SetRealtimeReply());
}
