/*
 * Ends the host through the connection's handler if the request has one, otherwise by telling the
 * host directly to quit.
 */
#include "plugin/messages/requests/ShutdownRequest.h"

#include "plugin/connection/PluginHostProxyHandler.h"
#include "plugin/host/PluginHost.h"

void ShutdownRequest::run(PluginHost& host)
{
    if (PluginHostProxyHandler* handler = getHandler()) {
        handler->shutdownHost();
    } else {
        host.setQuit(); // made in process without a connection
    }
}
