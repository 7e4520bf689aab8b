#pragma once

#include <atomic>

#include "base/core/InputStream.h"
#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/Thread.h"

class PluginHost;
class RemotePluginHostProxyHandler;

// The "request-reader" thread: reads one request batch at a time from the main pipe,
// builds its requests through the registry and hands the whole batch to the main
// thread. On a ShutdownRequest it hands over what it has and waits a bounded time
// for the main thread to end the process.
class RemotePluginHostProxyHandlerThread : public base::core::Thread {
public:
    // How long the host may take to end after a ShutdownRequest was read.
    static constexpr int64_t SHUTDOWN_WAIT_SECONDS = 10;

    RemotePluginHostProxyHandlerThread(RemotePluginHostProxyHandler* handler, PluginHost* host,
                                       base::core::SmartPtr<base::core::InputStream> const& input);

    // Main thread: after this the reader reads no further batch and ends quietly,
    // also when its read fails because the input was closed.
    void finish();
    base::core::InputStream& getInputStream() { return *mInputStream; }

protected:
    void run() override;

private:
    void waitForShutdown();

    RemotePluginHostProxyHandler* const mHandler; // owns this thread
    PluginHost* const mHost;
    base::core::SmartPtr<base::core::InputStream> mInputStream;
    std::atomic<bool> mFinished{false};
    base::core::Semaphore mShutdownSemaphore{0};
};
