#include "plugin/EngineConnection.h"

#include <unistd.h>

#include <vector>

#include "base/core/Application.h"
#include "base/core/IOException.h"
#include "base/core/Log.h"
#include "base/core/NamedPipe.h"
#include "base/core/Semaphore.h"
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

void endEngineConnection(PluginHostProxyHandler& handler, pid_t engineProcess)
{
    // A dead engine's children go to another process, so the parent tells the engine's
    // death from a hang-up at once. Neither the signal (the engine's thread that
    // started this process sends SIGHUP as it ends, the engine may live on) nor the
    // pipe can: FIFO files an engine left behind are held open by this process too.
    bool const engineDied = getppid() != engineProcess;
    static_cast<RemotePluginHostProxyHandler&>(handler).endAfterMainLoop(engineDied);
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
    runPluginMetadataService(host, socket);
}
