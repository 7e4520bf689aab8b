/*
 * Runs queued tasks on a fixed set of workers that sleep on mWake. execute counts and queues a
 * task but does not signal mWake, so signalWorkers must follow for sleeping workers to take it up.
 * A woken worker drains the queue before it sleeps again, and waitUntilIdle waits for the pending
 * count to reach zero.
 */
#include "base/core/ThreadPool.h"

#include "base/core/LockGuard.h"
#include "base/core/ScopedFloatingPointMode.h"
#include "base/core/StringBuilder.h"
#include "base/core/ThreadPoolThread.h"

namespace base::core {

ThreadPool::ThreadPool(String const& name, uint32_t numThreads, Thread::ThreadPriority priority)
    : mName(name)
    , mStrategy(std::make_unique<DefaultThreadPoolStrategy>())
    , mTasks(name, kQueueCapacity)
    , mWake(0)
    , mPendingCount(0)
    , mStopRequested(false)
{
    uint32_t count = numThreads == 0 ? 1 : numThreads;
    mWorkers.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        mWorkers[i] = new ThreadPoolThread(*this, static_cast<int32_t>(i), priority);
        mWorkers[i]->start();
    }
}

ThreadPool::~ThreadPool()
{
    mStopRequested = true;
    // One signal per worker, sent after the flag is set so that a woken worker finds it.
    mWake.signal(static_cast<int>(mWorkers.size()));
    for (SmartPtr<ThreadPoolThread> const& worker : mWorkers) {
        worker->join();
    }
    mWorkers.clear();
}

void ThreadPool::execute(Task* task, bool addReference)
{
    if (addReference) {
        task->incrementRefCount();
    }
    // Counted before queueing, because a worker could otherwise finish the task first and take the
    // count below zero.
    mPendingCount.fetch_add(1);
    mTasks.pushPointer(task);
}

void ThreadPool::signalWorkers(int32_t count)
{
    mWake.signal(count);
}

bool ThreadPool::runOneTask()
{
    Task* task = nullptr;
    if (!mTasks.tryPopPointer(task)) {
        return false;
    }
    // The reference is dropped here just when run returns true.
    if (task->run()) {
        task->decrementRefCount();
    }
    // fetch_sub returns the old value, so 1 marks the last pending task. Holding the mutex keeps
    // the broadcast from falling between a waiter's check and its wait.
    if (mPendingCount.fetch_sub(1) == 1) {
        LockGuard guard(mIdleMutex);
        mIdle.broadcast();
    }
    return true;
}

bool ThreadPool::tryRunPendingTask()
{
    // Threads that are not workers of this pool get false even if tasks are queued.
    if (ThreadPoolThread::getCurrentWorkerIndex() == -1 || ThreadPoolThread::getCurrentPool() != this) {
        return false;
    }
    return runOneTask();
}

void ThreadPool::waitUntilIdle()
{
    LockGuard guard(mIdleMutex);
    while (mPendingCount.load() != 0) {
        mIdle.wait(guard);
    }
}

void ThreadPool::runWorker(int32_t index)
{
    ScopedFloatingPointMode mode(ScopedFloatingPointMode::kFlushDenormals);
    while (true) {
        mWake.wait();
        while (runOneTask()) {
        }
        // Read only with the queue empty, so every task queued before the stop runs.
        if (mStopRequested) {
            break;
        }
    }
}

} // namespace base::core
