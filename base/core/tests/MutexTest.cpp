/*
 * Checks the mutex kinds, their guards and the condition variable. Whether a mutex is held is
 * asked from a second thread, because the owner of a recursive one could simply take it again. The
 * contention test relies on plain counters that would come out short if two threads were ever
 * inside together. The condition variable tests keep their flag under the same mutex that the
 * waiters hold.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/core/ConditionVariable.h"
#include "base/core/LockGuard.h"
#include "base/core/Mutex.h"
#include "base/core/RecursiveMutex.h"
#include "base/core/SpinMutex.h"
#include "base/core/System.h"
#include "base/core/TryLockGuard.h"

using namespace base::core;

namespace {

// tryLock from another thread: what a second thread sees of the mutex.
bool tryLockElsewhere(AbstractMutex& mutex)
{
    bool taken = false;
    // The join comes before the result is read, so a plain bool is enough. A lock that was
    // obtained is given back, so the probe leaves the mutex as it found it.
    std::thread([&] {
        taken = mutex.tryLock();
        if (taken)
            mutex.unlock();
    }).join();
    return taken;
}

} // namespace

TEST(MutexTest, HeldMutexRefusesOtherThreads)
{
    Mutex mutex;
    EXPECT_FALSE(mutex.isRecursive());
    mutex.lock();
    EXPECT_FALSE(tryLockElsewhere(mutex));
    mutex.unlock();
    EXPECT_TRUE(tryLockElsewhere(mutex));
}

TEST(MutexTest, RecursiveMutexNeedsAsManyUnlocksAsLocks)
{
    RecursiveMutex mutex;
    EXPECT_TRUE(mutex.isRecursive());
    mutex.lock();
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
    // Two locks and one unlock leave it held once, so other threads are still refused.
    EXPECT_FALSE(tryLockElsewhere(mutex));
    mutex.unlock();
    EXPECT_TRUE(tryLockElsewhere(mutex));
}

TEST(MutexTest, TryLockGuardLeavesAMutexHeldElsewhereAlone)
{
    Mutex mutex;
    mutex.lock();
    std::thread([&] {
        // This guard did not get the lock, so its destructor must not unlock the mutex the main
        // thread holds.
        TryLockGuard guard(mutex);
        EXPECT_FALSE(guard.isLocked());
    }).join();
    // Still ours: another thread still cannot take it.
    EXPECT_FALSE(tryLockElsewhere(mutex));
    mutex.unlock();

    {
        TryLockGuard guard(mutex);
        EXPECT_TRUE(guard.isLocked());
        EXPECT_FALSE(tryLockElsewhere(mutex));
    }
    EXPECT_TRUE(tryLockElsewhere(mutex));
}

TEST(MutexTest, SpinMutexTryLockOnATakenLockDoesNotWrite)
{
    SpinMutex spin;
    EXPECT_EQ(sizeof(spin), 1u);
    EXPECT_TRUE(spin.tryLock());
    // Any object may be read through an unsigned char pointer, and the size check above shows that
    // one byte is the whole lock: 1 when taken, 0 when free.
    auto const* byte = reinterpret_cast<unsigned char const*>(&spin);
    EXPECT_EQ(*byte, 1);
    EXPECT_FALSE(spin.tryLock());
    EXPECT_EQ(*byte, 1);
    spin.unlock();
    EXPECT_EQ(*byte, 0);
}

TEST(MutexTest, LocksExcludeEachOtherUnderContention)
{
    Mutex mutex;
    RecursiveMutex recursive;
    SpinMutex spin;
    // Ordinary integers on purpose: 8 threads times 20000 rounds give 160000 only if no increment
    // is lost.
    long plain = 0, nested = 0, spun = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                {
                    LockGuard guard(mutex);
                    ++plain;
                }
                {
                    LockGuard outer(recursive);
                    // The same thread locks again while the outer guard still holds, which only a
                    // recursive mutex permits.
                    LockGuard inner(recursive);
                    ++nested;
                }
                spin.lock();
                ++spun;
                spin.unlock();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(plain, 160000);
    EXPECT_EQ(nested, 160000);
    EXPECT_EQ(spun, 160000);
}

TEST(MutexTest, ConditionVariableWakesWaitersOnBothMutexKinds)
{
    for (bool useRecursive : {false, true}) {
        Mutex plain;
        RecursiveMutex recursive;
        // The cast gives both branches a common type, as neither mutex class converts to the
        // other.
        AbstractMutex& mutex = useRecursive ? static_cast<AbstractMutex&>(recursive) : plain;
        ConditionVariable condition;
        int ready = 0;
        std::vector<std::thread> waiters;
        std::atomic<int> woken{0};
        for (int i = 0; i < 3; ++i) {
            waiters.emplace_back([&] {
                LockGuard guard(mutex);
                // The loop covers wake-ups without cause, and a waiter that starts after the
                // broadcast sees the flag and does not wait at all.
                while (ready == 0)
                    condition.wait(guard);
                ++woken;
            });
        }
        {
            LockGuard guard(mutex);
            // The flag changes under the mutex, so no waiter can be between testing it and going
            // to sleep when the broadcast comes.
            ready = 1;
            condition.broadcast();
        }
        for (auto& waiter : waiters)
            waiter.join();
        EXPECT_EQ(woken.load(), 3) << (useRecursive ? "recursive" : "plain");
    }
}

TEST(MutexTest, ConditionVariableWaitUntilEndsAtTheDeadlineOrOnABroadcast)
{
    Mutex mutex;
    ConditionVariable condition;
    {
        LockGuard guard(mutex);
        // The deadline has already passed, so the wait reports false without any broadcast.
        EXPECT_FALSE(condition.waitUntil(guard, monotonicTimeMillis() - 1));
    }
    bool ready = false;
    // Starts as true so that a waiter arriving after the broadcast, which skips the loop, also
    // counts as a success; only a passed deadline makes it false.
    bool signalled = true;
    std::thread waiter([&] {
        LockGuard guard(mutex);
        // A day: only the broadcast can end this wait within the test's run.
        int64_t const deadline = monotonicTimeMillis() + 86400000;
        while (!ready && signalled)
            signalled = condition.waitUntil(guard, deadline);
    });
    {
        LockGuard guard(mutex);
        ready = true;
        condition.broadcast();
    }
    waiter.join();
    EXPECT_TRUE(signalled);
}
