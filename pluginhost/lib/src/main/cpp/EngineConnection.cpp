#include "plugin/EngineConnection.h"

#include "base/core/IOException.h"
#include "base/core/Log.h"
#include "plugin/PluginAudioThreadContextManager.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginHostProxyHandler.h"

// Until the request reader and the remote audio threads exist, the host attaches the
// shared audio memory and runs its main loop without a connection handler, so that
// start-up, the loop and shutdown work end to end.
base::core::SmartPtr<PluginHostProxyHandler> createEngineConnection(PluginHost& host,
                                                                    base::core::String const& connectionName,
                                                                    int32_t audioThreadCount,
                                                                    base::core::String const& sharedMemoryName)
{
    PluginAudioThreadContextManager::initClient(audioThreadCount, sharedMemoryName);
    base::core::logInfo(base::core::String(base::core::StringBuilder("PluginHost: Main pipe ")
                                               .append(PluginHost::getMainName(connectionName))
                                               .append(" is not served by this build")));
    return nullptr;
}

void runMetadataService(PluginHost& host, base::core::SmartPtr<base::core::Socket> const& socket)
{
    throw base::core::IOException("The metadata service client is not part of this build");
}
