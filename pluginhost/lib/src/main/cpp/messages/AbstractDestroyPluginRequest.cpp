/*
 * Common part of the requests that destroy a plug-in instance: run() prepares the connection's
 * handler and then runs the request as usual, while destroyInstance() logs the id and hands the
 * instance to its host.
 */
#include "plugin/messages/AbstractDestroyPluginRequest.h"

#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "plugin/connection/PluginHostProxyHandler.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginInstance.h"

void AbstractDestroyPluginRequest::run(PluginHost& host)
{
    // The handler is optional, and is prepared before the base class runs the request.
    if (PluginHostProxyHandler* handler = getHandler()) {
        handler->prepareForDestroyRequest();
    }
    PluginInstanceRequest::run(host);
}

void AbstractDestroyPluginRequest::destroyInstance(PluginInstance& instance)
{
    base::core::log(base::core::String(), base::core::LogSeverity::Info,
                    base::core::String(base::core::StringBuilder("PluginHost: Destroying plugin with id ")
                                           .append(instance.getInstanceId())));
    instance.getPluginHost()->destroyPluginInstance(instance);
}
