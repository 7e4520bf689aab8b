/*
 * Checks the pool's worker names, floating-point mode, reference counting, helping from inside a
 * task, and draining on destruction. The tests queue task objects with execute(), wake workers
 * with signalWorkers() and wait in waitUntilIdle() before they read results. Tasks record what
 * happened in their own fields, and the test's SmartPtr keeps them alive for the checks.
 */
#include "base/core/ThreadPool.h"

#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <string>

#include "base/core/ScopedFloatingPointMode.h"
#include "base/core/ThreadPoolThread.h"

using namespace base::core;

namespace {

std::string currentThreadName()
{
    char name[17] = {};
    prctl(PR_GET_NAME, name);
    return name;
}

// The value returned from run() tells the pool whether to drop a reference. The tests pair true
// with execute(..., true) and false with execute(..., false), which keeps the count balanced.
class CountingTask : public ThreadPool::Task {
public:
    explicit CountingTask(bool releaseAfterRun) : mReleaseAfterRun(releaseAfterRun) {}
    bool run() override
    {
        ++mRuns;
        return mReleaseAfterRun;
    }
    // Atomic because the same object is queued several times and several workers may run it at
    // once.
    std::atomic<int> mRuns{0};

private:
    bool mReleaseAfterRun;
};

// What a worker sees of its floating-point environment.
class FloatingPointProbe : public ThreadPool::Task {
public:
    bool run() override
    {
        // The volatile operands force the arithmetic to happen at run time, on the worker and
        // under its mode.
        volatile float smallest = std::numeric_limits<float>::min();
        volatile float denormal = smallest / 4.0f; // a denormal when not flushed
        volatile float one = 1.0f;
        volatile float zero = 0.0f;
        mProduct = smallest * 0.25f;
        mDenormalInput = denormal * one;
        // With the exception masked, this division yields infinity; unmasked, it would raise
        // SIGFPE and end the process.
        mQuotient = one / zero;
        mMode = ScopedFloatingPointMode::get();
        mThreadName = currentThreadName();
        return false;
    }
    float mProduct = -1.0f;
    float mDenormalInput = -1.0f;
    float mQuotient = 0.0f;
    uint32_t mMode = 0;
    std::string mThreadName;
};

} // namespace

TEST(ThreadPoolTest, WorkersAreNamedFromOneAndIndexedFromZero)
{
    struct Case {
        uint32_t requested;
        int32_t expected;
    };
    // A request for zero threads still gives one worker.
    for (Case c : {Case{0, 1}, Case{3, 3}}) {
        ThreadPool pool("P", c.requested, Thread::kDefaultPriority);
        ASSERT_EQ(pool.getNumThreads(), c.expected);
        for (int32_t i = 0; i < c.expected; ++i) {
            // Index 0 belongs to "P-1" and index 2 to "P-3".
            EXPECT_EQ(pool.getWorker(i)->getName(), String(("P-" + std::to_string(i + 1)).c_str()));
            EXPECT_EQ(pool.getWorker(i)->getIndex(), i);
        }
    }
}

TEST(ThreadPoolTest, WorkersComputeWithDenormalsFlushedAndExceptionsMasked)
{
    uint32_t modeBefore = ScopedFloatingPointMode::get();
    ThreadPool pool("FpPool", 2, Thread::kDefaultPriority);
    SmartPtr<FloatingPointProbe> probe(new FloatingPointProbe);
    pool.execute(probe.get(), false);
    pool.signalWorkers(1);
    // The probe's fields are not atomic, so the checks must come after this wait.
    pool.waitUntilIdle();

    EXPECT_EQ(probe->mProduct, 0.0f);
    EXPECT_EQ(probe->mDenormalInput, 0.0f);
    EXPECT_TRUE(std::isinf(probe->mQuotient));
    EXPECT_EQ(probe->mMode & 0x9FC0u, 0x9FC0u);
    EXPECT_EQ(probe->mMode & 0x6000u, 0u);
    // Either of the two workers may take the task, so only the prefix of the name is compared.
    EXPECT_EQ(probe->mThreadName.rfind("FpPool-", 0), 0u) << probe->mThreadName;
    // Only the workers changed their registers.
    EXPECT_EQ(ScopedFloatingPointMode::get(), modeBefore);
    volatile float smallest = std::numeric_limits<float>::min();
    EXPECT_GT(smallest * 0.25f, 0.0f);
}

TEST(ThreadPoolTest, TasksLoseOneReferencePerRunOnlyWhenTheyAskForIt)
{
    ThreadPool pool("RefPool", 4, Thread::kDefaultPriority);
    SmartPtr<CountingTask> released(new CountingTask(true));
    SmartPtr<CountingTask> kept(new CountingTask(false));
    // The count of released goes from 1 up by three and down by three, back to 1. The count of
    // kept is left alone throughout.
    for (int i = 0; i < 3; ++i) {
        pool.execute(released.get(), true);
        pool.execute(kept.get(), false);
    }
    pool.signalWorkers(4);
    pool.waitUntilIdle();
    EXPECT_EQ(released->mRuns, 3);
    EXPECT_EQ(kept->mRuns, 3);
    EXPECT_EQ(released->getRefCount(), 1);
    EXPECT_EQ(kept->getRefCount(), 1);
}

TEST(ThreadPoolTest, OnlyWorkersRunPendingTasksOnTheirOwn)
{
    // With a single worker, no other thread can take the remaining task while the helper runs.
    ThreadPool pool("TryPool", 1, Thread::kDefaultPriority);
    SmartPtr<CountingTask> task(new CountingTask(false));
    pool.execute(task.get(), false);
    EXPECT_EQ(ThreadPoolThread::getCurrentWorkerIndex(), -1);
    // The calling thread is not a worker, so the call must refuse even though a task is queued.
    EXPECT_FALSE(pool.tryRunPendingTask());
    EXPECT_EQ(task->mRuns, 0);

    // A task on a worker may help with the rest of the queue.
    class Helper : public ThreadPool::Task {
    public:
        Helper(ThreadPool& pool) : mPool(pool) {}
        bool run() override
        {
            // Runs the other task nested inside this one, before the helper itself has returned.
            mHelped = mPool.tryRunPendingTask();
            return false;
        }
        ThreadPool& mPool;
        bool mHelped = false;
    };
    SmartPtr<Helper> helper(new Helper(pool));
    SmartPtr<CountingTask> second(new CountingTask(false));
    pool.execute(helper.get(), false);
    pool.execute(second.get(), false);
    pool.signalWorkers(1);
    pool.waitUntilIdle();
    EXPECT_EQ(task->mRuns, 1);
    EXPECT_TRUE(helper->mHelped);
    EXPECT_EQ(second->mRuns, 1);
}

TEST(ThreadPoolTest, DestructionRunsEveryQueuedTask)
{
    // Declared outside the inner scope, so the task outlives the pool and can be checked after the
    // pool's destructor has finished.
    SmartPtr<CountingTask> task(new CountingTask(true));
    {
        ThreadPool pool("DrainPool", 3, Thread::kDefaultPriority);
        // Queued without waking anybody: the destructor's wake-up must drain them all.
        for (int i = 0; i < 5000; ++i) {
            pool.execute(task.get(), true);
        }
    }
    EXPECT_EQ(task->mRuns, 5000);
    EXPECT_EQ(task->getRefCount(), 1);
}
