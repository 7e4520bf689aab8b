#include "plugin/messages/requests/ShutdownRequest.h"

#include "plugin/PluginHost.h"
#include "plugin/PluginHostProxyHandler.h"

void ShutdownRequest::run(PluginHost& host)
{
    if (PluginHostProxyHandler* handler = getHandler()) {
        handler->shutdownHost();
    } else {
        host.setQuit(); // made in process without a connection
    }
}
