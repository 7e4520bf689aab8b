/*
 * Keeps one process-wide manager for a shared memory segment that is cut into equal blocks, one
 * per audio thread index. initServer creates the segment and initClient opens it by name; both
 * check the count first and then go through install, which runs the registered sizers and replaces
 * the manager. Before that, and again after shutdown, getInstance returns null, so callers have to
 * test the result.
 */
#include "plugin/audio/PluginAudioThreadContextManager.h"

#include <mutex>
#include <vector>

#include "base/core/Assert.h"
#include "base/core/InvalidArgumentException.h"
#include "base/core/StringBuilder.h"
#include "plugin/audio/SharedAudioBlock.h"

namespace {

base::core::SmartPtr<PluginAudioThreadContextManager>& processManager()
{
    static base::core::SmartPtr<PluginAudioThreadContextManager> manager;
    return manager;
}

// Function-local, so the list is constructed by the first call that reaches it, even one made
// during static initialisation of another file.
std::vector<PluginAudioThreadContextManager::ThreadPoolSizer>& threadPoolSizers()
{
    static std::vector<PluginAudioThreadContextManager::ThreadPoolSizer> sizers;
    return sizers;
}

base::core::String alignmentMessage(char const* what)
{
    return base::core::String(
        base::core::StringBuilder(what).append(" is not ").append(static_cast<int>(SharedAudioBlock::ALIGNMENT)).append("-byte aligned"));
}

// In 64 bits, so that checkCount sees the sizes that do not fit.
uint64_t segmentBytes(int32_t audioThreadCount)
{
    return static_cast<uint64_t>(audioThreadCount) * SharedAudioBlock::SIZE + SharedAudioBlock::ALIGNMENT - 1;
}

bool isAligned(void const* address)
{
    return reinterpret_cast<uintptr_t>(address) % SharedAudioBlock::ALIGNMENT == 0;
}

} // namespace

PluginAudioThreadContextManager::PluginAudioThreadContextManager(
    base::core::SmartPtr<base::core::SharedMemory> const& memory, uint8_t* baseAddress, int32_t audioThreadCount)
    : mSharedMemory(memory), _baseAddress(baseAddress), mAudioThreadCount(audioThreadCount)
{
    ASSERT(isAligned(_baseAddress), alignmentMessage("_baseAddress"));
}

uint32_t PluginAudioThreadContextManager::getSegmentSize(int32_t audioThreadCount)
{
    return static_cast<uint32_t>(segmentBytes(audioThreadCount));
}

// Valid indices run from 0 to mAudioThreadCount - 1: with 4 threads, index 3 gives _baseAddress +
// 3 * SIZE, while 4 and -1 give null.
uint8_t* PluginAudioThreadContextManager::getBlock(int32_t index) const
{
    if (index < 0 || index >= mAudioThreadCount) {
        return nullptr;
    }
    return _baseAddress + static_cast<std::size_t>(index) * SharedAudioBlock::SIZE;
}

void PluginAudioThreadContextManager::install(base::core::SmartPtr<base::core::SharedMemory> const& memory,
                                              int32_t audioThreadCount)
{
    void* base = memory->getBaseAddress();
    ASSERT(isAligned(base), alignmentMessage("sharedMemory->getBaseAddress()"));
    // Sizers run before the new manager can be seen through getInstance; one that is added later
    // runs only at the next install.
    for (ThreadPoolSizer sizer : threadPoolSizers()) {
        sizer(audioThreadCount);
    }
    // The manager keeps memory in mSharedMemory, so the segment behind the block pointers stays
    // referenced as long as the manager exists.
    processManager() =
        base::core::SmartPtr<PluginAudioThreadContextManager>(new PluginAudioThreadContextManager(memory, static_cast<uint8_t*>(base), audioThreadCount));
}

void PluginAudioThreadContextManager::initServer(int32_t audioThreadCount)
{
    checkCount(audioThreadCount);
    install(base::core::SharedMemory::create(getSegmentSize(audioThreadCount)), audioThreadCount);
}

// The size is computed from the count here as well, so creator and client need the same count to
// agree on it.
void PluginAudioThreadContextManager::initClient(int32_t audioThreadCount, base::core::String const& name)
{
    checkCount(audioThreadCount);
    install(base::core::SharedMemory::open(name, getSegmentSize(audioThreadCount)), audioThreadCount);
}

void PluginAudioThreadContextManager::checkCount(int32_t audioThreadCount)
{
    // The segment size must fit 32 bits: at most 1456 blocks.
    if (audioThreadCount < 0 || segmentBytes(audioThreadCount) > UINT32_MAX) {
        throw base::core::InvalidArgumentException(
            base::core::String(base::core::StringBuilder("Invalid audio thread count: ").append(audioThreadCount)));
    }
}

// The plain pointer adds no reference; shutdown and a further install let go of the manager it
// points to.
PluginAudioThreadContextManager* PluginAudioThreadContextManager::getInstance()
{
    return processManager().get();
}

void PluginAudioThreadContextManager::shutdown()
{
    processManager() = nullptr;
}

void PluginAudioThreadContextManager::addThreadPoolSizer(ThreadPoolSizer sizer)
{
    threadPoolSizers().push_back(sizer);
}
