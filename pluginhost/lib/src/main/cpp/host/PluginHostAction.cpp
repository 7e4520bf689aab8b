#include "plugin/host/PluginHostAction.h"

#include "base/core/AllocationTable.h"
#include "base/core/SizeClassAllocator.h"

// The process-wide table lives for the whole process, so actions released during exit
// still find their pools.
void* PluginHostAction::operator new(std::size_t size)
{
    return base::core::getPluginHostShortLivedAllocator().allocate(size);
}

void PluginHostAction::operator delete(void* memory, std::size_t size) noexcept
{
    base::core::getPluginHostShortLivedAllocator().release(memory, size);
}
