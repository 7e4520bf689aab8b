#pragma once

#include <cstdint>
#include <vector>

#include "base/core/InputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/Thread.h"

class PluginHostResponse;
class RemotePluginHostProxy;

// "Plugin respones": reads the response batches of a child host and hands them to
// the proxy, until the host is gone. A reply that the host sends after connecting a
// remote audio thread makes that thread usable before the reply is handed on.
//
// Holds only a plain pointer to the proxy while it waits for a batch, so that it
// keeps neither the proxy nor the child alive; while it handles a batch it holds a
// reference. When that reference is the last one, the proxy (and with it this thread
// object) goes on this thread, and the loop ends without touching either again.
class RemotePluginHostResponseThread : public base::core::Thread {
public:
    RemotePluginHostResponseThread(RemotePluginHostProxy* proxy, base::core::SmartPtr<base::core::InputStream> input);
    ~RemotePluginHostResponseThread() override;

protected:
    void run() override;

private:
    // Reads the entries of one batch and hands them on; throws on a broken batch.
    void readBatch(RemotePluginHostProxy& proxy, int32_t count);

    RemotePluginHostProxy* const mProxy; // not counted; outlives the thread unless it goes on it
    base::core::SmartPtr<base::core::InputStream> const mInput;
    bool* mDestroyed = nullptr; // on the running thread's stack: set when this object goes there
};
