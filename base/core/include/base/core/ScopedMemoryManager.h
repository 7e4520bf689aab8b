#pragma once

#include <cstdint>
#include <vector>

namespace base::core {

// A per-thread bump arena for short-lived buffers that are released in reverse
// order of allocation with the same sizes. Strictly one thread: not
// synchronised. Every Thread and the host's main thread install one with a
// 51200-byte first block around their work.
class ScopedMemoryManager {
public:
    static constexpr std::uint32_t kThreadFirstBlockSize = 51200;

    // Becomes the calling thread's current manager if it has none.
    explicit ScopedMemoryManager(std::uint32_t firstBlockSize);
    // Stops being current if it is, and frees every block.
    ~ScopedMemoryManager();
    ScopedMemoryManager(ScopedMemoryManager const&) = delete;
    ScopedMemoryManager& operator=(ScopedMemoryManager const&) = delete;

    // Returns size bytes, back to back with the previous allocation (no
    // alignment is added). std::bad_alloc when the heap fails.
    void* allocate(std::uint32_t size);
    // Gives back the most recent allocation not yet released.
    void release(std::uint32_t size);

    // The calling thread's current manager, or null.
    static ScopedMemoryManager* getCurrent() { return sCurrentInstance; }
    static void setCurrent(ScopedMemoryManager* manager) { sCurrentInstance = manager; }

    // For tests and diagnostics: the blocks' sizes in creation order.
    std::vector<std::uint32_t> getBlockSizes() const;

private:
    struct Block {
        std::uint8_t* memory;
        std::uint32_t size;
        std::uint32_t used;
    };

    void freeLastBlock();

    Block* mCurrentBlock = nullptr; // null until the first allocation; always the last block
    std::uint32_t mFirstBlockSize;
    std::vector<Block> mBlocks; // creation order

    static thread_local ScopedMemoryManager* sCurrentInstance;
};

} // namespace base::core
