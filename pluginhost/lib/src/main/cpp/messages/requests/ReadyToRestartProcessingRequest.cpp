/*
 * Lets an instance get ready to restart processing and answers with a reply that says whether
 * parameters changed. The sender rebuilds that reply from the stream, taking the instance id from
 * its own request.
 */
#include "plugin/messages/requests/ReadyToRestartProcessingRequest.h"

#include "plugin/instance/PluginInstance.h"
#include "plugin/messages/replies/ReadyToRestartProcessingReply.h"

using base::core::SmartPtr;

SmartPtr<PluginHostReply> ReadyToRestartProcessingRequest::readReply(base::core::InputStream& in)
{
    return SmartPtr<PluginHostReply>(new ReadyToRestartProcessingReply(_pluginInstanceId, in));
}

void ReadyToRestartProcessingRequest::runOnPluginInstance(PluginInstance& instance)
{
    bool parametersChanged = false;
    instance.readyToRestartProcessing(parametersChanged);
    queueReply(SmartPtr<PluginHostReply>(new ReadyToRestartProcessingReply(instance, parametersChanged)));
}
