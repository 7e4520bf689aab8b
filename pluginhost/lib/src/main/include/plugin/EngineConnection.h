#pragma once

#include <cstdint>

#include "base/core/SmartPtr.h"
#include "base/core/Socket.h"
#include "base/core/String.h"

class PluginHost;
class PluginHostProxyHandler;

// The seams between the entry and the connections it serves.

// The "host" action's connection to the engine: binds itself to the host as its
// connection handler, connects to the main pipe pair of the connection name, attaches
// the shared audio memory for that many audio threads and starts reading requests.
// Throws a base::core::Exception when it cannot connect or attach.
base::core::SmartPtr<PluginHostProxyHandler> createEngineConnection(PluginHost& host,
                                                                    base::core::String const& connectionName,
                                                                    int32_t audioThreadCount,
                                                                    base::core::String const& sharedMemoryName);

// The "metadata" action's service client over an established socket: runs the main
// loop until the command loop ends, then writes "PluginHost: Metadata main thread
// shutdown" and waits for the command thread.
void runMetadataService(PluginHost& host, base::core::SmartPtr<base::core::Socket> const& socket);
