#include "plugin/ShutdownRequest.h"

#include "plugin/PluginHostProxyHandler.h"

void ShutdownRequest::run(PluginHost&)
{
    getHandler()->shutdownHost();
}
