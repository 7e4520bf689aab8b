#include "base/core/AllocationTable.h"

#include <new>

#include "base/core/MemExpanderThread.h"
#include "base/core/SizeClassAllocator.h"

namespace base::core {

namespace {

// Built in static storage and never destroyed (see the header). The expander's
// registry is built first, so it is there for every pool of the table.
template <int Tag>
SizeClassAllocator& immortalTable(char const* name)
{
    alignas(SizeClassAllocator) static unsigned char storage[sizeof(SizeClassAllocator)];
    static SizeClassAllocator* const table = (MemExpanderThread::ensureRegistry(), new (storage) SizeClassAllocator(name));
    return *table;
}

} // namespace

SizeClassAllocator& getObjectSizeClassAllocator()
{
    return immortalTable<0>(nullptr);
}

SizeClassAllocator& getPluginHostShortLivedAllocator()
{
    return immortalTable<1>("Plug-in host short lived");
}

void* allocateObjectMemory(std::size_t size)
{
    return getObjectSizeClassAllocator().allocate(size);
}

void releaseObjectMemory(void* memory, std::size_t size) noexcept
{
    getObjectSizeClassAllocator().release(memory, size);
}

void reservePluginHostShortLivedClasses(SizeClassAllocator& table)
{
    table.reserve(8, 4096);
    table.reserve(16, 4096);
    table.reserve(32, 64);
    table.reserve(64, 64);
    table.reserve(128, 64);
    table.reserve(256, 64);
}

void reservePluginHostShortLivedClasses()
{
    reservePluginHostShortLivedClasses(getPluginHostShortLivedAllocator());
}

} // namespace base::core
