#pragma once

#include <cstdint>

#include "base/core/Object.h"
#include "base/core/SharedMemory.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"

// The process-wide owner of the shared audio memory: one block per audio thread,
// back to back (SharedAudioBlock). The engine creates the segment (server side); the
// host attaches it by name (client side). Installed before any audio thread starts
// and read without a lock afterwards.
class PluginAudioThreadContextManager : public base::core::Object {
public:
    // Sizes a format's per-audio-thread event pools to the audio-thread count.
    using ThreadPoolSizer = void (*)(int32_t audioThreadCount);

    static void initServer(int32_t audioThreadCount);
    static void initClient(int32_t audioThreadCount, base::core::String const& name);
    static PluginAudioThreadContextManager* getInstance();
    // Drops the process-wide manager (tests; the process keeps it until exit).
    static void shutdown();

    // Each hosted format registers its event-pool sizer once, with the format itself
    // (registerPluginFormats), before any init; each init calls all of them.
    static void addThreadPoolSizer(ThreadPoolSizer sizer);

    // The segment size for a number of blocks: 31 bytes of slack for the alignment.
    static uint32_t getSegmentSize(int32_t audioThreadCount);
    // Throws base::core::InvalidArgumentException for a count that is negative or whose
    // segment would not fit 32 bits (more than 1456 blocks).
    static void checkCount(int32_t audioThreadCount);

    PluginAudioThreadContextManager(base::core::SmartPtr<base::core::SharedMemory> const& memory, uint8_t* baseAddress,
                                    int32_t audioThreadCount);

    uint8_t* getBaseAddress() const { return _baseAddress; }
    int32_t getAudioThreadCount() const { return mAudioThreadCount; }
    base::core::SharedMemory* getSharedMemory() const { return mSharedMemory.get(); }
    // Block i, or null when i is not a block of this segment.
    uint8_t* getBlock(int32_t index) const;

private:
    static void install(base::core::SmartPtr<base::core::SharedMemory> const& memory, int32_t audioThreadCount);

    base::core::SmartPtr<base::core::SharedMemory> mSharedMemory;
    uint8_t* _baseAddress;
    int32_t mAudioThreadCount;
};
