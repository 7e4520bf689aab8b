/*
 * Destroys an instance and then confirms it with a reply.
 */
#include "plugin/messages/requests/UnloadPluginRequest.h"

#include "plugin/messages/replies/PluginUnloadedReply.h"

void UnloadPluginRequest::runOnPluginInstance(PluginInstance& instance)
{
    destroyInstance(instance);
    // The id comes from the request, since the instance was just given up for destruction and must
    // not be asked.
    queueReply(base::core::SmartPtr<PluginHostReply>(new PluginUnloadedReply(_pluginInstanceId)));
}

base::core::SmartPtr<PluginHostReply> UnloadPluginRequest::readReply(base::core::InputStream&)
{
    return base::core::SmartPtr<PluginHostReply>(new PluginUnloadedReply(_pluginInstanceId));
}
