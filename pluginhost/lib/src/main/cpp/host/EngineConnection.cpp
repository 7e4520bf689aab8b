#include "plugin/EngineConnection.h"

#include <signal.h>

#include <atomic>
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

namespace {

// Set once a shutdown completed the connection's open with ends of this process's own:
// no engine holds the pipe then, and its end never comes.
std::atomic<bool> sOwnEndsHeld{false};

} // namespace

void endEngineConnection(PluginHostProxyHandler& handler)
{
    // SIGHUP is the parent-death signal: the engine is dying. The kernel sends it when
    // the engine's thread that started this process ends, which in an engine of
    // several threads may come before its last thread has let go of the pipe.
    bool const engineMayBeEnding = base::core::getShutdownSignal() == SIGHUP && !sOwnEndsHeld.load();
    static_cast<RemotePluginHostProxyHandler&>(handler).endAfterMainLoop(engineMayBeEnding);
}

void releaseEngineConnectionWait(base::core::String const& connectionName)
{
    // Held until the process ends.
    static std::vector<int> sHeld;
    std::vector<int> const held = base::core::holdNamedPipeOpen(PluginHost::getMainName(connectionName));
    sHeld.insert(sHeld.end(), held.begin(), held.end());
    if (!held.empty()) {
        sOwnEndsHeld.store(true);
    }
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
