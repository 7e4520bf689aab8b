#include "plugin/EngineConnection.h"

#include <vector>

#include "base/core/IOException.h"
#include "base/core/Log.h"
#include "base/core/NamedPipe.h"
#include "base/core/Semaphore.h"
#include "plugin/PluginAudioThreadContextManager.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginHostProxyHandler.h"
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

void endEngineConnection(PluginHostProxyHandler& handler)
{
    static_cast<RemotePluginHostProxyHandler&>(handler).endAfterMainLoop();
}

void releaseEngineConnectionWait(base::core::String const& connectionName)
{
    // Held until the process ends.
    static std::vector<int> sHeld;
    std::vector<int> const held = base::core::holdNamedPipeOpen(PluginHost::getMainName(connectionName));
    sHeld.insert(sHeld.end(), held.begin(), held.end());
}

void limitShutdownTime()
{
    base::core::Semaphore never(0);
    waitForShutdownOrExit(never);
}

void runMetadataService(PluginHost& host, base::core::SmartPtr<base::core::Socket> const& socket)
{
    throw base::core::IOException("The metadata service client is not part of this build");
}
