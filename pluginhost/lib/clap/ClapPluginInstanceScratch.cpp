// Scratch memory a plug-in reserves while it is activated and uses while it processes,
// served from the audio thread's own scratch buffer.
#include <atomic>
#include <new>

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/ThreadScratchBuffer.h"
#include "clap/ClapPluginInstance.h"

using base::core::SmartPtr;
using base::core::String;

bool ClapPluginInstance::clapScratchMemoryReserve(clap_host const* host, uint32_t size, uint32_t)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return false;
    }
    SmartPtr<ClapPluginInstance> keep(instance);
    if (!instance->checkMainThread("clap_host_scratch_memory.reserve")) {
        return false;
    }
    if (!instance->mActivating) {
        instance->pluginMisbehaving(instance->mScratchReserveOutsideActivateReported,
                                    String("clap_host_scratch_memory.reserve() must be called during plugin->activate()"));
        return false;
    }
    bool const fits = size <= MAX_SCRATCH_MEMORY;
    instance->mScratchMemorySize = fits ? size : 0;
    return fits;
}

void* ClapPluginInstance::clapScratchMemoryAccess(clap_host const* host)
{
    ClapPluginInstance* instance = fromHost(host);
    if (instance == nullptr) {
        return nullptr;
    }
    if (!instance->isAudioThread()) {
        // A flag of its own for every call: every wrong-thread call is reported.
        std::atomic<bool> reported{false};
        instance->pluginMisbehaving(reported, String("Plugin called clap_host_scratch_memory.access() on the wrong "
                                                     "thread, is must be called on the audio thraed."));
        return nullptr;
    }
    uint32_t const size = instance->mScratchMemorySize;
    if (size == 0) {
        return nullptr;
    }
    try {
        return base::core::getThreadScratchBuffer(size);
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}
