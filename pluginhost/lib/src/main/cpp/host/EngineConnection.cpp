#include "plugin/EngineConnection.h"

#include "plugin/PluginAudioThreadContextManager.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginHostProxyHandler.h"
#include "plugin/PluginMetadataCommandThread.h"
#include "plugin/RemotePluginHostProxyHandler.h"

base::core::SmartPtr<PluginHostProxyHandler> createEngineConnection(PluginHost& host,
                                                                    base::core::String const& connectionName,
                                                                    int32_t audioThreadCount,
                                                                    base::core::String const& sharedMemoryName)
{
    base::core::SmartPtr<RemotePluginHostProxyHandler> handler(
        new RemotePluginHostProxyHandler(host, connectionName, audioThreadCount, sharedMemoryName));
    handler->start();
    return base::core::SmartPtr<PluginHostProxyHandler>(handler.get());
}

void runMetadataService(PluginHost& host, base::core::SmartPtr<base::core::Socket> const& socket)
{
    runPluginMetadataService(host, socket);
}
