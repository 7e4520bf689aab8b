#include "base/core/ConcurrentFixedSizeAllocator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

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

// Every block alive, by address and serial. A thread that ends gives its
// cached elements back only to pools still in here, and a pool leaves it
// before its memory goes, under the same lock. Never destroyed: threads may
// end after static destruction has begun.
struct LiveBlocks {
    std::mutex mutex;
    std::vector<std::pair<ConcurrentFixedSizeAllocator const*, std::uint64_t>> blocks;
};

LiveBlocks& getLiveBlocks()
{
    // The expander's registry handles fork for both locks, in the right order.
    static LiveBlocks* const live = (MemExpanderThread::ensureRegistry(), new LiveBlocks());
    return *live;
}

std::atomic<std::uint64_t> sNextSerial{1};

constexpr std::uint32_t kMaxCachedPerPool = 64;
constexpr int kCachedPools = 16;

} // namespace

// A thread's cached elements, one entry per pool it used (up to 16; further
// pools are served without a cache). An entry is matched by address and
// serial, so an entry left by a destroyed pool never serves a new pool built
// at the same address.
struct ThreadPoolCache {
    struct Entry {
        ConcurrentFixedSizeAllocator* pool = nullptr;
        std::uint64_t serial = 0;
        std::uint32_t count = 0;
        void* elements[kMaxCachedPerPool];
    };

    Entry entries[kCachedPools];

    ~ThreadPoolCache() { flush(nullptr); }

    Entry* find(ConcurrentFixedSizeAllocator* pool)
    {
        Entry* unused = nullptr;
        for (Entry& entry : entries) {
            if (entry.pool == pool && entry.serial == pool->mSerial)
                return &entry;
            if (unused == nullptr && entry.pool == nullptr)
                unused = &entry;
        }
        if (unused != nullptr) {
            unused->pool = pool;
            unused->serial = pool->mSerial;
            unused->count = 0;
        }
        return unused;
    }

    // Gives back the elements of `only` (of every pool when null) to the
    // rings of pools still alive, and forgets their entries.
    void flush(ConcurrentFixedSizeAllocator const* only)
    {
        LiveBlocks& live = getLiveBlocks();
        std::lock_guard<std::mutex> guard(live.mutex);
        for (Entry& entry : entries) {
            if (entry.pool == nullptr || (only != nullptr && entry.pool != only))
                continue;
            bool const alive = std::find(live.blocks.begin(), live.blocks.end(),
                                         std::make_pair(static_cast<ConcurrentFixedSizeAllocator const*>(entry.pool),
                                                        entry.serial)) != live.blocks.end();
            if (alive) {
                for (std::uint32_t i = 0; i < entry.count; ++i)
                    entry.pool->returnToRing(entry.elements[i]);
            }
            entry = Entry();
        }
    }
};

namespace {

ThreadPoolCache& getThreadPoolCache()
{
    thread_local ThreadPoolCache cache;
    return cache;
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
      mState(BlockState::Deferred),
      mSerial(sNextSerial.fetch_add(1)),
      mCacheCapacity(std::min(kMaxCachedPerPool, std::max<std::uint32_t>(1, elementCount / 8)))
{
    {
        LiveBlocks& live = getLiveBlocks();
        std::lock_guard<std::mutex> guard(live.mutex);
        live.blocks.emplace_back(this, mSerial);
    }
    String const ringName = name != nullptr ? String(name) : String();
    for (auto& ring : mFreeRings)
        ring = std::make_unique<BoundedConcurrentQueue>(ringName, elementCount, false);
    if (!defer)
        allocateBlock();
}

ConcurrentFixedSizeAllocator::~ConcurrentFixedSizeAllocator()
{
    if (mPrevious == nullptr)
        getThreadPoolCache().flush(this); // nothing to give back later
    {
        LiveBlocks& live = getLiveBlocks();
        std::lock_guard<std::mutex> guard(live.mutex);
        auto found = std::find(live.blocks.begin(), live.blocks.end(),
                               std::make_pair(static_cast<ConcurrentFixedSizeAllocator const*>(this), mSerial));
        if (found != live.blocks.end())
            live.blocks.erase(found);
    }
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
    ThreadPoolCache::Entry* cached = getThreadPoolCache().find(this);
    if (cached != nullptr) {
        if (cached->count > 0)
            return cached->elements[--cached->count];
        // Refill half the cache in one go, then serve from it.
        std::uint32_t const batch = std::max<std::uint32_t>(1, mCacheCapacity / 2);
        for (ConcurrentFixedSizeAllocator* block = this; block != nullptr && cached->count < batch;
             block = block->getNext()) {
            std::uintptr_t element;
            while (cached->count < batch && block->popFree(home, element))
                cached->elements[cached->count++] = reinterpret_cast<void*>(element);
        }
        if (cached->count > 0)
            return cached->elements[--cached->count];
    } else {
        for (ConcurrentFixedSizeAllocator* block = this; block != nullptr; block = block->getNext()) {
            std::uintptr_t element;
            if (block->popFree(home, element))
                return reinterpret_cast<void*>(element);
        }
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
    ConcurrentFixedSizeAllocator const* block = findBlock(pointer);
    if (block == nullptr) {
        std::free(pointer);
        return;
    }
    ThreadPoolCache::Entry* cached = getThreadPoolCache().find(this);
    if (cached == nullptr) {
        block->mFreeRings[homeStripe()]->push(reinterpret_cast<std::uintptr_t>(pointer));
        return;
    }
    if (cached->count >= mCacheCapacity) {
        // Full: the older half goes back to the rings.
        std::uint32_t const spill = std::max<std::uint32_t>(1, mCacheCapacity / 2);
        for (std::uint32_t i = 0; i < spill; ++i)
            returnToRing(cached->elements[i]);
        std::memmove(cached->elements, cached->elements + spill, (cached->count - spill) * sizeof(void*));
        cached->count -= spill;
    }
    cached->elements[cached->count++] = pointer;
}

ConcurrentFixedSizeAllocator const* ConcurrentFixedSizeAllocator::findBlock(void const* pointer) const noexcept
{
    for (ConcurrentFixedSizeAllocator const* block = this; block != nullptr; block = block->getNext()) {
        if (block->containsInBlock(pointer))
            return block;
    }
    return nullptr;
}

void ConcurrentFixedSizeAllocator::returnToRing(void* element) noexcept
{
    if (ConcurrentFixedSizeAllocator const* block = findBlock(element))
        block->mFreeRings[homeStripe()]->push(reinterpret_cast<std::uintptr_t>(element));
}

void ConcurrentFixedSizeAllocator::retire(ConcurrentFixedSizeAllocator* pool)
{
    if (pool == nullptr)
        return;
    getThreadPoolCache().flush(pool);
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    for (ConcurrentFixedSizeAllocator const* block = pool; block != nullptr; block = block->getNext()) {
        total += block->getElementCount();
        free += block->getFreeCount();
    }
    if (free == total || !pool->hasMemory()) {
        delete pool;
        return;
    }
    static auto* const retired = new std::vector<ConcurrentFixedSizeAllocator*>();
    static std::mutex retiredMutex;
    std::lock_guard<std::mutex> guard(retiredMutex);
    retired->push_back(pool);
}

void ConcurrentFixedSizeAllocator::lockForFork()
{
    getLiveBlocks().mutex.lock();
}

void ConcurrentFixedSizeAllocator::unlockAfterForkInParent()
{
    getLiveBlocks().mutex.unlock();
}

void ConcurrentFixedSizeAllocator::resetAfterForkInChild()
{
    new (&getLiveBlocks().mutex) std::mutex();
}

void ConcurrentFixedSizeAllocator::flushThreadCache()
{
    getThreadPoolCache().flush(nullptr);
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
    return findBlock(pointer) != nullptr;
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
