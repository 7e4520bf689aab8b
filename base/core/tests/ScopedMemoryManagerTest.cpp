/*
 * Exercises a stack-like allocator that serves memory from a list of growing blocks, and a scratch
 * buffer kept per thread. Release takes a byte count and no pointer, so memory goes back in the
 * reverse order of allocation. The first manager created on a thread becomes its current one,
 * which is why the tests run their bodies on new threads.
 */
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "base/core/ScopedMemoryManager.h"
#include "base/core/ThreadScratchBuffer.h"

using namespace base::core;

namespace {

// Each test runs on a thread of its own so that the current-instance rule
// starts from a thread without a manager.
template <class Body>
void onFreshThread(Body body)
{
    std::thread(body).join();
}

} // namespace

TEST(ScopedMemoryManagerTest, GrowsGeometricallyAndReusesTheFirstBlock)
{
    onFreshThread([] {
        ScopedMemoryManager manager(51200);
        auto* a = static_cast<std::uint8_t*>(manager.allocate(30000));
        // Only 21200 bytes are left in the first block, so a second one of twice its size is
        // added.
        auto* b = static_cast<std::uint8_t*>(manager.allocate(30000));
        EXPECT_EQ(manager.getBlockSizes(), (std::vector<std::uint32_t>{51200, 102400}));
        std::memset(a, 1, 30000);
        std::memset(b, 2, 30000);
        manager.release(30000);
        // An emptied block is kept for the next allocation; it goes when a later release has to
        // reach past it.
        EXPECT_EQ(manager.getBlockSizes(), (std::vector<std::uint32_t>{51200, 102400}));
        manager.release(30000); // finds the second block empty and frees it
        EXPECT_EQ(manager.getBlockSizes(), (std::vector<std::uint32_t>{51200}));
        auto* c = static_cast<std::uint8_t*>(manager.allocate(40000));
        EXPECT_EQ(c, a);
        EXPECT_EQ(manager.getBlockSizes(), (std::vector<std::uint32_t>{51200}));
    });
}

TEST(ScopedMemoryManagerTest, AllocationsAreBackToBackAndLargeOnesGetTheirOwnSize)
{
    onFreshThread([] {
        ScopedMemoryManager manager(1000);
        auto* first = static_cast<std::uint8_t*>(manager.allocate(3));
        auto* second = static_cast<std::uint8_t*>(manager.allocate(5));
        // No padding is added, so a caller that needs aligned memory must arrange for it.
        EXPECT_EQ(second, first + 3);
        manager.allocate(5000); // larger than twice the last block
        EXPECT_EQ(manager.getBlockSizes(), (std::vector<std::uint32_t>{1000, 5000}));
        manager.allocate(1); // the 5000 block is full: next doubles it
        EXPECT_EQ(manager.getBlockSizes(), (std::vector<std::uint32_t>{1000, 5000, 10000}));
    });
}

TEST(ScopedMemoryManagerTest, AnEmptyBlockThatIsTooSmallIsReplaced)
{
    onFreshThread([] {
        ScopedMemoryManager manager(1000);
        manager.allocate(100);
        manager.allocate(1500); // new block of 2000
        manager.release(1500);
        // The new size doubles the block being dropped. Doubling the 1000 block would give 2000,
        // and the request alone 3000.
        manager.allocate(3000); // the empty 2000 block goes; 4000 replaces it
        EXPECT_EQ(manager.getBlockSizes(), (std::vector<std::uint32_t>{1000, 4000}));
    });
}

TEST(ScopedMemoryManagerTest, FirstManagerOfAThreadBecomesCurrent)
{
    onFreshThread([] {
        EXPECT_EQ(ScopedMemoryManager::getCurrent(), nullptr);
        {
            ScopedMemoryManager outer(100);
            EXPECT_EQ(ScopedMemoryManager::getCurrent(), &outer);
            {
                ScopedMemoryManager inner(100);
                // A nested manager does not take over, and its end does not clear the current one.
                EXPECT_EQ(ScopedMemoryManager::getCurrent(), &outer);
            }
            EXPECT_EQ(ScopedMemoryManager::getCurrent(), &outer);
        }
        EXPECT_EQ(ScopedMemoryManager::getCurrent(), nullptr);
    });
}

TEST(ScopedMemoryManagerTest, ThreadScratchBufferGrowsZeroedKeepsContentsAndIsPerThread)
{
    onFreshThread([] {
        std::uint8_t* buffer = getThreadScratchBuffer(16);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(buffer[i], 0);
        buffer[3] = 42;
        EXPECT_EQ(getThreadScratchBuffer(8)[3], 42); // no shrinking
        // The pointer is taken afresh, as a larger buffer need not start at the old address.
        buffer = getThreadScratchBuffer(100000);
        EXPECT_EQ(buffer[3], 42);
        EXPECT_EQ(buffer[99999], 0);
        std::uint8_t* other = nullptr;
        // The outer thread's buffer still exists during this call, so separate buffers must have
        // different addresses. Afterwards the pointer is only compared, not read, because its
        // thread has ended.
        std::thread([&] { other = getThreadScratchBuffer(16); EXPECT_EQ(other[3], 0); }).join();
        EXPECT_NE(other, buffer);
    });
}
