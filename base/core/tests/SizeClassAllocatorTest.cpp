#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/core/AlignedMemory.h"
#include "base/core/AllocationTable.h"
#include "base/core/ConcurrentFixedSizeAllocator.h"
#include "base/core/LockGuard.h"
#include "base/core/MemExpanderThread.h"
#include "base/core/RecursiveMutex.h"
#include "base/core/SizeClassAllocator.h"
#include "support/ChildRun.h"

using namespace base::core;

namespace {

// Waits (generously) for the expander to link a block behind `block`.
ConcurrentFixedSizeAllocator* waitForNextBlock(ConcurrentFixedSizeAllocator* block)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (block->getNext() == nullptr && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return block->getNext();
}

} // namespace

TEST(SizeClassAllocatorTest, SizeClassesAreTheSmallestPowerOfTwoFromEight)
{
    struct Case {
        std::size_t size;
        int sizeClass;
    };
    for (Case c : {Case{0, 0}, Case{1, 0}, Case{8, 0}, Case{9, 1}, Case{12, 1}, Case{16, 1}, Case{17, 2}, Case{256, 5},
                   Case{257, 6}, Case{8192, 10}, Case{16384, 11}, Case{16385, -1}, Case{20000, -1}})
        EXPECT_EQ(SizeClassAllocator::getSizeClass(c.size), c.sizeClass) << c.size;
}

TEST(SizeClassAllocatorTest, ReservedClassServesFromItsBlockThenFromTheHeap)
{
    SizeClassAllocator table("test table");
    std::vector<void*> taken;
    {
        // Holding the registry lock keeps the expander from growing the pool.
        LockGuard pauseExpander(MemExpanderThread::getRegistryMutex());
        table.reserve(16, 4096);
        ConcurrentFixedSizeAllocator* pool = table.getPool(1);
        ASSERT_NE(pool, nullptr);
        EXPECT_STREQ(pool->getName(), "test table");
        for (int i = 0; i < 4096; ++i) {
            void* element = table.allocate(i % 2 ? 12 : 16);
            ASSERT_TRUE(pool->owns(element));
            taken.push_back(element);
        }
        EXPECT_EQ(std::set<void*>(taken.begin(), taken.end()).size(), 4096u);
        EXPECT_EQ(pool->getFreeCount(), 0u);
        void* extra = table.allocate(16);
        EXPECT_FALSE(pool->owns(extra));
        table.release(extra, 16); // back to the heap (ASan would object otherwise)
        for (void* element : taken)
            table.release(element, 16);
        ConcurrentFixedSizeAllocator::flushThreadCache(); // this thread kept some
        EXPECT_EQ(pool->getFreeCount(), 4096u);
    }
}

TEST(SizeClassAllocatorTest, UnreservedAndOversizedRequestsUseTheHeap)
{
    SizeClassAllocator table;
    for (SizeClassAllocator* t : {&table, &getObjectSizeClassAllocator(), &getPluginHostShortLivedAllocator()}) {
        void* big = t->allocate(20000);
        static_cast<char*>(big)[19999] = 1;
        t->release(big, 20000);
    }
    void* small = table.allocate(24);
    table.release(small, 24);
    table.release(nullptr, 8);
    EXPECT_STREQ(getPluginHostShortLivedAllocator().getName(), "Plug-in host short lived");
    EXPECT_EQ(getObjectSizeClassAllocator().getName(), nullptr);
}

TEST(SizeClassAllocatorTest, ReservingTwiceReplacesThePool)
{
    SizeClassAllocator table;
    table.reserve(64, 64);
    ConcurrentFixedSizeAllocator* first = table.getPool(3);
    EXPECT_EQ(first->getElementCount(), 64u);
    table.reserve(64, 100);
    EXPECT_NE(table.getPool(3), nullptr);
    EXPECT_EQ(table.getPool(3)->getElementCount(), 100u);
    EXPECT_EQ(table.getPool(3)->getElementSize(), 64u);
}

TEST(SizeClassAllocatorTest, PoolsGrowInDoublingBlocksBeforeTheyRunDry)
{
    ConcurrentFixedSizeAllocator pool("growing", 16, 4096, false);
    EXPECT_TRUE(MemExpanderThread::isWatched(&pool));
    EXPECT_TRUE(MemExpanderThread::isExpanderRunning());
    std::vector<void*> taken;
    for (int i = 0; i < 3700; ++i) // fewer than a tenth left free
        taken.push_back(pool.allocate());
    ConcurrentFixedSizeAllocator* second = waitForNextBlock(&pool);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getElementCount(), 4096u);
    EXPECT_EQ(second->getPrevious(), &pool);
    EXPECT_FALSE(MemExpanderThread::isWatched(&pool));
    EXPECT_TRUE(MemExpanderThread::isWatched(second));

    // Use up the rest of the first block, then most of the second.
    while (second->getFreeCount() >= 400)
        taken.push_back(pool.allocate());
    ConcurrentFixedSizeAllocator* third = waitForNextBlock(second);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->getElementCount(), 8192u);

    // Every element goes back to the ring of the block that holds it.
    for (void* element : taken)
        pool.free(element);
    ConcurrentFixedSizeAllocator::flushThreadCache();
    EXPECT_EQ(pool.getFreeCount(), 4096u);
    EXPECT_EQ(second->getFreeCount(), 4096u);
    EXPECT_EQ(third->getFreeCount(), 8192u);
}

TEST(SizeClassAllocatorTest, SmallPoolsGetRingsOf1024AndAlignedElements)
{
    ConcurrentFixedSizeAllocator pool("small", 64, 64, false);
    EXPECT_EQ(pool.getFreeCount(), 64u);
    void* element = pool.allocate();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(element) % 64, 0u);
    pool.free(element);
    void* aligned = allocateAligned(100, 32);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 32, 0u);
    freeAligned(aligned);
}

TEST(SizeClassAllocatorTest, DeferredPoolGetsItsMemoryOnFirstUse)
{
    ConcurrentFixedSizeAllocator pool("deferred", 216, 4096, true);
    EXPECT_FALSE(pool.hasMemory());
    EXPECT_FALSE(MemExpanderThread::isWatched(&pool));
    void* element = pool.allocate();
    EXPECT_TRUE(pool.hasMemory());
    EXPECT_TRUE(pool.owns(element));
    EXPECT_TRUE(MemExpanderThread::isWatched(&pool));
    pool.free(element);
}

TEST(SizeClassAllocatorTest, ConcurrentAllocationAndReleaseKeepElementsDistinct)
{
    SizeClassAllocator table("concurrent");
    table.reserve(32, 64); // tiny, so threads run past it into new blocks and the heap
    std::vector<std::thread> threads;
    std::atomic<bool> overlap{false};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::vector<unsigned char*> mine;
            for (int round = 0; round < 200; ++round) {
                for (int i = 0; i < 50; ++i) {
                    auto* element = static_cast<unsigned char*>(table.allocate(32));
                    std::memset(element, t, 32);
                    mine.push_back(element);
                }
                for (unsigned char* element : mine) {
                    if (element[0] != t || element[31] != t)
                        overlap = true;
                    table.release(element, 32);
                }
                mine.clear();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(overlap.load());
}

TEST(SizeClassAllocatorTest, HostStartUpReservationUsesTheListedClasses)
{
    reservePluginHostShortLivedClasses();
    SizeClassAllocator& table = getPluginHostShortLivedAllocator();
    std::uint32_t const counts[] = {4096, 4096, 64, 64, 64, 64};
    for (int sizeClass = 0; sizeClass < 6; ++sizeClass) {
        ASSERT_NE(table.getPool(sizeClass), nullptr) << sizeClass;
        EXPECT_EQ(table.getPool(sizeClass)->getElementSize(), 8u << sizeClass);
        EXPECT_GE(table.getPool(sizeClass)->getElementCount(), counts[sizeClass]);
        EXPECT_STREQ(table.getPool(sizeClass)->getName(), "Plug-in host short lived");
    }
    EXPECT_EQ(table.getPool(6), nullptr);
    void* element = table.allocate(100);
    EXPECT_TRUE(table.getPool(4)->owns(element));
    table.release(element, 100);
}

// A forked child inherits the registry but not the expander thread; leaving
// through exit (static destructors and all) must neither hang nor crash, and
// its pools must still serve and take back elements.
TEST(SizeClassAllocatorTest, ForkedChildWithPoolsExitsCleanly)
{
#if defined(__SANITIZE_THREAD__)
    // The child starts an expander of its own, and the thread sanitizer does not
    // support threads in the child of a process that had several.
    GTEST_SKIP() << "the thread sanitizer cannot start threads after a multi-threaded fork";
#endif
    reservePluginHostShortLivedClasses();
    ASSERT_TRUE(MemExpanderThread::isExpanderRunning());
    base::core::testing::ChildResult const result = base::core::testing::runInChild([]() -> int {
        SizeClassAllocator& table = getPluginHostShortLivedAllocator();
        void* element = table.allocate(16);
        bool const pooled = table.getPool(1)->owns(element);
        table.release(element, 16);
        if (MemExpanderThread::isExpanderRunning() || !pooled)
            std::exit(10);
        // A pool built in the child gets an expander of its own.
        ConcurrentFixedSizeAllocator pool("child pool", 32, 64, false);
        if (!MemExpanderThread::isExpanderRunning())
            std::exit(11);
        std::exit(0);
    });
    EXPECT_FALSE(result.timedOut);
    ASSERT_TRUE(result.exited) << "signal " << result.signalNumber << result.err;
    EXPECT_EQ(result.exitStatus, 0) << result.err;
}

TEST(SizeClassAllocatorTest, ThreadCachesGoBackToTheirPoolsAndNeverOutliveThem)
{
    ConcurrentFixedSizeAllocator pool("cached", 32, 4096, false);
    std::thread([&] {
        std::vector<void*> taken;
        for (int i = 0; i < 100; ++i)
            taken.push_back(pool.allocate());
        for (void* element : taken)
            pool.free(element); // some stay in this thread's cache
    }).join();
    // The thread ended: everything is back in the rings.
    EXPECT_EQ(pool.getFreeCount(), 4096u);

    // A pool destroyed while another thread still caches its elements: that
    // thread's end must leave the dead pool (and a successor built at the same
    // place) alone.
    std::atomic<bool> ready{false}, done{false};
    ConcurrentFixedSizeAllocator* victim = nullptr;
    std::thread holder([&] {
        victim = new ConcurrentFixedSizeAllocator("victim", 32, 64, false);
        victim->free(victim->allocate()); // cached here
        ready = true;
        while (!done.load())
            std::this_thread::yield();
        // This thread's cache still names the destroyed pool; ending must not touch it.
    });
    while (!ready.load())
        std::this_thread::yield();
    delete victim;
    auto* successor = new ConcurrentFixedSizeAllocator("successor", 32, 64, false);
    done = true;
    holder.join();
    EXPECT_EQ(successor->getFreeCount(), 64u);
    delete successor;
}

// A table destroyed while some of its elements are still in use, as a static
// table is at exit before the static objects that hold its elements: those
// elements can still be released, into the pool that stays behind.
TEST(SizeClassAllocatorTest, ElementsOutlivingTheirTableCanStillBeReleased)
{
    void* survivor = nullptr;
    ConcurrentFixedSizeAllocator* pool = nullptr;
    {
        SizeClassAllocator table("short lived");
        table.reserve(64, 64);
        pool = table.getPool(3);
        survivor = table.allocate(64);
        void* returned = table.allocate(64);
        table.release(returned, 64);
    }
    std::memset(survivor, 7, 64); // still the pool's memory, not freed
    pool->free(survivor);
    EXPECT_TRUE(pool->owns(survivor));
}
