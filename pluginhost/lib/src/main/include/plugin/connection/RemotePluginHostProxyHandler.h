#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/core/NamedPipe.h"
#include "base/core/OutputStream.h"
#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/ThreadGroup.h"
#include "plugin/connection/PluginHostProxyHandler.h"

class RemotePluginHostProxyHandlerThread;

// The host's end of the engine connection: connects to the main pipe pair that the
// engine made under the connection name, attaches the shared audio memory, reads
// request batches on the "request-reader" thread and writes the queued responses as
// response batches. Lives until the process ends; the process ends on shutdown, when
// the engine goes away, or through the host's own shutdown path.
// Main thread, except clientDied (any thread).
class RemotePluginHostProxyHandler : public PluginHostProxyHandler {
public:
    // Registers the message types, connects to the pipes and attaches the shared
    // memory. Throws what connecting or attaching throws; nothing runs yet.
    RemotePluginHostProxyHandler(PluginHost& host, base::core::String const& name, int32_t audioThreadCount,
                                 base::core::String const& sharedMemoryName);
    // Stops the request reader when it still runs.
    ~RemotePluginHostProxyHandler() override;

    // Starts the request reader. Separate from construction because every request
    // holds a reference to the handler: the owner must hold one first.
    void start();

    void sendResponses(std::vector<base::core::SmartPtr<PluginHostResponse>> const& responses) override;
    // Unloads, stops the reader and the audio threads and ends the process with 0;
    // with 1 when that takes longer than the shutdown wait (a plug-in that never
    // returns holds an audio thread).
    [[noreturn]] void shutdownHost() override;
    // A RemotePluginAudioContext for the instance.
    base::core::SmartPtr<PluginAudioContext> createAudioContext(PluginInstance& instance, PluginIOState& state) override;
    // Starts the remote audio thread of an index unless one still serves it. Throws
    // PluginException "Invalid audio thread index: " for an index that names no block.
    void startAudioThread(int32_t audioThreadIndex) override;

    // The engine is gone: logs the reason and ends the process with 1. Any thread.
    [[noreturn]] void clientDied(base::core::String const& reason);

    // Releases the reader from a shutdown wait, closes its input and joins it. The
    // reader then ends without calling the engine dead. Main thread.
    void stopRequestReader();

    // One response batch: the count, then each response with its framing (a
    // notification after an int32 0; a reply after its request id and its success
    // flag). Does not flush.
    static void writeResponseBatch(base::core::OutputStream& out,
                                   std::vector<base::core::SmartPtr<PluginHostResponse>> const& responses);

    // After the main loop ended for a shutdown signal: the engine's death sends the
    // parent-death signal and ends the pipe, and the request reader may see either
    // first. Both orders end the same way: with 1 when the engine, `engineProcess`,
    // died (this process has another parent, or the engine's end of the pipe is gone),
    // with 0 otherwise. When the engine may be dying still, its death is waited for up
    // to ENGINE_DEATH_WAIT_MS.
    [[noreturn]] void endAfterMainLoop(pid_t engineProcess, bool engineMayBeDying);
    static constexpr int32_t ENGINE_DEATH_WAIT_MS = 5000;

    base::core::String const& getName() const { return mName; }
    int32_t getAudioThreadCount() const { return mAudioThreadCount; }

private:
    base::core::SmartPtr<base::core::NamedPipe> mMainPipe;
    base::core::SmartPtr<base::core::OutputStream> mOutputStream; // the only stream responses go to
    base::core::String mName;
    int32_t mAudioThreadCount;
    // "tonvik-remote-pluginhost-" and the name, priority 1; threads start on demand.
    std::unique_ptr<base::core::ThreadGroup> mAudioThreads;
    base::core::SmartPtr<RemotePluginHostProxyHandlerThread> mRequestReader;
};

// Logs "PluginHost: exiting with code " and the status, flushes the standard streams
// and ends the process at once, without static destructors or exit handlers. Only the
// first caller ends it: a later one, on another thread, waits for that end, so the
// status is that of the path that got there first and one line names it.
[[noreturn]] void exitPluginHostProcess(int32_t status);

// How long the process may take to end once a shutdown began (a shutdown request read,
// or a shutdown signal): 10 s, or practically forever under a debugger.
// Waits that long for `released`; when it does not come, logs "PluginHost: Did not
// shutdown cleanly within 10 seconds - exiting..." and ends the process with 1.
void waitForShutdownOrExit(base::core::Semaphore& released);
