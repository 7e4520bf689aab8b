/*
 * Hands out memory in stack fashion from heap blocks of growing size. allocate() advances the fill
 * mark of the newest block, and release() moves it back, so sizes must be released in the reverse
 * order of allocation. The first manager on a thread registers itself as current until it is
 * destroyed.
 */
#include "base/core/ScopedMemoryManager.h"

#include <cstdlib>
#include <new>

namespace base::core {

thread_local ScopedMemoryManager* ScopedMemoryManager::sCurrentInstance = nullptr;

ScopedMemoryManager::ScopedMemoryManager(std::uint32_t firstBlockSize) : mFirstBlockSize(firstBlockSize)
{
    if (sCurrentInstance == nullptr)
        sCurrentInstance = this;
}

ScopedMemoryManager::~ScopedMemoryManager()
{
    if (sCurrentInstance == this)
        sCurrentInstance = nullptr;
    for (Block& block : mBlocks)
        std::free(block.memory);
}

void* ScopedMemoryManager::allocate(std::uint32_t size)
{
    if (mCurrentBlock != nullptr && mCurrentBlock->size - mCurrentBlock->used >= size) {
        void* result = mCurrentBlock->memory + mCurrentBlock->used;
        mCurrentBlock->used += size;
        return result;
    }

    // Doubling in 64 bits cannot wrap. With a first size of 100, a request for 300 makes a block
    // of 300, and the next block has at least 600.
    std::uint64_t blockSize = mBlocks.empty() ? mFirstBlockSize : 2 * std::uint64_t(mBlocks.back().size);
    if (size > blockSize)
        blockSize = size;
    if (blockSize > UINT32_MAX)
        throw std::bad_alloc();

    // A current block that holds nothing was simply too small: replace it.
    if (mCurrentBlock != nullptr && mCurrentBlock->used == 0)
        freeLastBlock();

    mBlocks.reserve(mBlocks.size() + 1);
    auto* memory = static_cast<std::uint8_t*>(std::malloc(blockSize == 0 ? 1 : blockSize));
    if (memory == nullptr) {
        // The reserve above may have moved the blocks, so the pointer is taken afresh before
        // throwing.
        mCurrentBlock = mBlocks.empty() ? nullptr : &mBlocks.back();
        throw std::bad_alloc();
    }
    mBlocks.push_back(Block{memory, std::uint32_t(blockSize), size});
    mCurrentBlock = &mBlocks.back();
    return memory;
}

void ScopedMemoryManager::release(std::uint32_t size)
{
    if (mCurrentBlock == nullptr)
        return;
    // An emptied block stays until the next release, whose bytes must lie in the block before it.
    if (mCurrentBlock->used == 0)
        freeLastBlock();
    if (mCurrentBlock != nullptr)
        mCurrentBlock->used -= size;
}

void ScopedMemoryManager::freeLastBlock()
{
    std::free(mBlocks.back().memory);
    mBlocks.pop_back();
    mCurrentBlock = mBlocks.empty() ? nullptr : &mBlocks.back();
}

std::vector<std::uint32_t> ScopedMemoryManager::getBlockSizes() const
{
    std::vector<std::uint32_t> sizes;
    for (Block const& block : mBlocks)
        sizes.push_back(block.size);
    return sizes;
}

} // namespace base::core
