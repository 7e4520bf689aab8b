#include "plugin/connection/EngineConnection.h"

#include <signal.h>

#include <vector>

#include "base/core/Application.h"
#include "base/core/IOException.h"
#include "base/core/Log.h"
#include "base/core/NamedPipe.h"
#include "base/core/Semaphore.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/connection/PluginHostProxyHandler.h"
#include "plugin/connection/RemotePluginHostProxyHandler.h"
#include "plugin/host/PluginHost.h"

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
    // A dead engine's children go to another process, so a changed parent tells its
    // death at once, and a signal from anyone else is a shutdown. SIGHUP from the engine
    // with the parent unchanged is the parent-death signal as it comes when the
    // engine's thread that started this process ends first: the rest of the engine may
    // be ending still, or live on. Only then is its death waited for.
    base::core::ShutdownSignalSender const sender = base::core::getShutdownSignalSender();
    bool const engineMayBeDying =
        base::core::getShutdownSignal() == SIGHUP && sender.code == SI_USER && sender.pid == engineProcess;
    static_cast<RemotePluginHostProxyHandler&>(handler).endAfterMainLoop(engineProcess, engineMayBeDying);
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
