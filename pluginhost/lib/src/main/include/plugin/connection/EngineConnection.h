#pragma once

#include <sys/types.h>

#include <cstdint>

#include "base/core/SmartPtr.h"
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

// Ends the process after the "host" action's main loop ended for a shutdown signal:
// with 1 when the engine died, else with 0. The engine is the process that started this
// one, `engineProcess`: the parent this process had at its start. Only after a SIGHUP
// that the engine sent while it is still this process's parent (the parent-death signal
// when the engine's thread that started this process ended) is the engine's death
// waited for a bounded time.
[[noreturn]] void endEngineConnection(PluginHostProxyHandler& handler, pid_t engineProcess);

// Makes any blocking open of the connection's pipes complete at once, now and later,
// so that a main thread connecting to an engine that never opens its ends gives way to
// a shutdown. Any thread.
void releaseEngineConnectionWait(base::core::String const& connectionName);

// Bounds the time the process may take to end after a shutdown signal: blocks the
// calling thread, and ends the process with 1 when it still runs after 10 s.
void limitShutdownTime();
