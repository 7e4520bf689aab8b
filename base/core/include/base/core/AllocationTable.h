#pragma once

#include <cstddef>

namespace base::core {

class SizeClassAllocator;

// The object size-class table behind Object::operator new and delete. Memory comes
// from the class's pool when the class of `size` is reserved, else from the general
// heap. `releaseObjectMemory` must be given the size that was allocated.
// Never returns null; heap exhaustion throws std::bad_alloc.
void* allocateObjectMemory(std::size_t size);
void releaseObjectMemory(void* memory, std::size_t size) noexcept;

// The process's two tables. Both are built on first use and never destroyed:
// memory may be given back to them by static destructors that run late at exit,
// and their pools' elements must not reach the heap's free then.
SizeClassAllocator& getObjectSizeClassAllocator();
// "Plug-in host short lived": the table of the host's actions and requests.
SizeClassAllocator& getPluginHostShortLivedAllocator();

// The host's start-up reservation of "Plug-in host short lived" in `table`, in this
// order: 8 and 16 bytes with 4096 elements each; 32, 64, 128 and 256 with 64 each.
void reservePluginHostShortLivedClasses(SizeClassAllocator& table);
// The same reservation in getPluginHostShortLivedAllocator().
void reservePluginHostShortLivedClasses();

} // namespace base::core
