#include "base/core/ConcurrentFixedSizeAllocator.h"

#include <cstdlib>
#include <new>

#include "base/core/AlignedMemory.h"
#include "base/core/MemExpanderThread.h"
#include "base/core/StringBuilder.h"
#include "base/core/Log.h"

namespace base::core {

namespace {

std::size_t elementAlignment(std::uint32_t elementSize)
{
    std::size_t alignment = sizeof(void*);
    while (alignment < elementSize && alignment < 64)
        alignment <<= 1;
    return alignment;
}

// The stripe a thread turns to first, handed out round-robin.
std::uint32_t homeStripe()
{
    static std::atomic<std::uint32_t> sNextStripe{0};
    thread_local std::uint32_t const stripe =
        sNextStripe.fetch_add(1, std::memory_order_relaxed) % ConcurrentFixedSizeAllocator::kStripeCount;
    return stripe;
}

} // namespace

ConcurrentFixedSizeAllocator::ConcurrentFixedSizeAllocator(char const* name, std::uint32_t elementSize,
                                                           std::uint32_t elementCount, bool defer)
    : mName(name),
      mElementSize(elementSize == 0 ? 1 : elementSize),
      mElementCount(elementCount),
      mDefer(defer),
      mBegin(nullptr),
      mEnd(nullptr),
      mPrevious(nullptr),
      mNext(nullptr),
      mState(BlockState::Deferred)
{
    String const ringName = name != nullptr ? String(name) : String();
    for (auto& ring : mFreeRings)
        ring = std::make_unique<BoundedConcurrentQueue>(ringName, elementCount, false);
    if (!defer)
        allocateBlock();
}

ConcurrentFixedSizeAllocator::~ConcurrentFixedSizeAllocator()
{
    if (mState.load() == BlockState::Ready)
        MemExpanderThread::unregisterAllocator(this);
    freeAligned(mBegin.load());
    // Read after unregistering: the expander may have linked a block until then.
    delete mNext.load();
}

void ConcurrentFixedSizeAllocator::allocateBlock()
{
    std::uint64_t const bytes = std::uint64_t(mElementCount) * mElementSize;
    if (bytes > SIZE_MAX / 2)
        throw std::bad_alloc();
    auto* begin = static_cast<std::uint8_t*>(allocateAligned(std::size_t(bytes), elementAlignment(mElementSize)));
    mEnd.store(begin + bytes, std::memory_order_release);
    mBegin.store(begin, std::memory_order_release);
    // Each stripe gets one contiguous run of elements, so threads working from
    // their own stripes do not write to the same cache lines.
    for (std::uint32_t i = 0; i < mElementCount; ++i) {
        auto const stripe = std::uint32_t(std::uint64_t(i) * kStripeCount / mElementCount);
        mFreeRings[stripe]->push(reinterpret_cast<std::uintptr_t>(begin + std::size_t(i) * mElementSize));
    }
    mState.store(BlockState::Ready);
    MemExpanderThread::registerAllocator(this);
}

void ConcurrentFixedSizeAllocator::allocateDeferredBlock()
{
    BlockState expected = BlockState::Deferred;
    if (!mState.compare_exchange_strong(expected, BlockState::Allocating))
        return;
    try {
        allocateBlock();
    } catch (...) {
        mState.store(BlockState::Deferred);
        throw;
    }
}

void* ConcurrentFixedSizeAllocator::allocate()
{
    if (mState.load(std::memory_order_acquire) == BlockState::Deferred)
        allocateDeferredBlock();
    std::uint32_t const home = homeStripe();
    for (ConcurrentFixedSizeAllocator* block = this; block != nullptr; block = block->getNext()) {
        std::uintptr_t element;
        if (block->popFree(home, element))
            return reinterpret_cast<void*>(element);
    }
    void* memory = std::malloc(mElementSize);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

void ConcurrentFixedSizeAllocator::free(void* pointer) noexcept
{
    if (pointer == nullptr)
        return;
    for (ConcurrentFixedSizeAllocator* block = this; block != nullptr; block = block->getNext()) {
        if (block->containsInBlock(pointer)) {
            block->mFreeRings[homeStripe()]->push(reinterpret_cast<std::uintptr_t>(pointer));
            return;
        }
    }
    std::free(pointer);
}

bool ConcurrentFixedSizeAllocator::popFree(std::uint32_t home, std::uintptr_t& element)
{
    // A slot whose producer was preempted counts as empty here: allocation
    // moves on rather than wait for it.
    for (std::uint32_t i = 0; i < kStripeCount; ++i) {
        if (mFreeRings[(home + i) % kStripeCount]->tryPopWithoutWaiting(element))
            return true;
    }
    return false;
}

std::uint32_t ConcurrentFixedSizeAllocator::getFreeCount() const
{
    std::uint32_t count = 0;
    for (auto const& ring : mFreeRings)
        count += ring->getSize();
    return count;
}

bool ConcurrentFixedSizeAllocator::owns(void const* pointer) const noexcept
{
    for (ConcurrentFixedSizeAllocator const* block = this; block != nullptr; block = block->getNext()) {
        if (block->containsInBlock(pointer))
            return true;
    }
    return false;
}

ConcurrentFixedSizeAllocator* ConcurrentFixedSizeAllocator::expand()
{
    std::uint32_t newCount = mElementCount;
    if (mPrevious != nullptr)
        newCount = mElementCount > 0x40000000u ? 0x80000000u : mElementCount * 2;
    StringBuilder text("Expanding ");
    text.append(mName).append(" ").append(mElementSize).append(" from ").append(mElementCount).append(" by ").append(newCount);
    log(String(), LogSeverity::Trace, text.toString());

    // Fully built, its ring filled, before walkers can reach it.
    auto* block = new ConcurrentFixedSizeAllocator(mName, mElementSize, newCount, false);
    block->mPrevious = this;
    mNext.store(block, std::memory_order_release);
    return block;
}

} // namespace base::core
