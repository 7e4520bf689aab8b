/*
 * Replaces the global new and delete operators so that a test can count the allocations of one
 * chosen thread. The new forms all go through allocate, which compares the calling thread with the
 * watched one and raises a shared atomic counter. Direct malloc calls are not counted. Memory
 * comes from malloc or aligned_alloc, and free releases both, so the delete forms can all be
 * alike.
 */
#include "support/WatchedAllocations.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// 0 means that no thread is watched.
std::atomic<pthread_t> sWatchedThread{0};
std::atomic<int> sWatchedAllocations{0};

void* allocate(std::size_t size, std::size_t alignment)
{
    // Relaxed is enough: only the id itself is needed, and no other data is published through it.
    pthread_t const watched = sWatchedThread.load(std::memory_order_relaxed);
    if (watched != 0 && pthread_equal(watched, pthread_self())) {
        // Counted before the memory is requested, so a failed attempt counts too.
        sWatchedAllocations.fetch_add(1);
    }
    // aligned_alloc gets a multiple of the alignment: size 100 at alignment 64 becomes 128. Size 0
    // rounds to 0, so one full alignment is requested instead; on the malloc path it becomes 1,
    // since malloc(0) may return null and would look like a failure.
    std::size_t const rounded = (size + alignment - 1) / alignment * alignment;
    void* memory = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded)
                                                         : std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

} // namespace

namespace watched_allocations {

void watch(pthread_t thread)
{
    // Leaves the count as it is; call reset for a fresh start.
    sWatchedThread.store(thread);
}

int count()
{
    return sWatchedAllocations.load();
}

void reset()
{
    sWatchedAllocations.store(0);
}

} // namespace watched_allocations

void* operator new(std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate(size, static_cast<std::size_t>(alignment)); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate(size, static_cast<std::size_t>(alignment)); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
// The non-throwing forms count too, and must pair with the frees above.
void* operator new(std::size_t size, std::nothrow_t const&) noexcept
{
    // The operator is noexcept, so an escaping bad_alloc would end the program; callers of this
    // form expect null.
    try {
        return allocate(size, alignof(std::max_align_t));
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept
{
    try {
        return allocate(size, alignof(std::max_align_t));
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}
void operator delete(void* memory, std::nothrow_t const&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::nothrow_t const&) noexcept { std::free(memory); }
