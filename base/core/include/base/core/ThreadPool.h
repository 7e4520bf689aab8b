#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/core/BoundedConcurrentQueue.h"
#include "base/core/ConditionVariable.h"
#include "base/core/Mutex.h"
#include "base/core/RefCountable.h"
#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Thread.h"
#include "base/core/ThreadPoolStrategy.h"

namespace base::core {

class ThreadPoolThread;

// A fixed set of workers ("<name>-1", "<name>-2", ...) that drain a lock-free task
// queue with denormals flushed and floating-point exceptions masked. Any thread may
// queue tasks and wake workers; destruction lets the workers finish every queued task
// before they end.
class ThreadPool {
public:
    class Task : public RefCountable {
    public:
        // True: the pool drops one reference after the run. False: the task stays with
        // its owner. A task queued several times may run on several workers at once.
        virtual bool run() = 0;
    };

    static constexpr uint32_t kQueueCapacity = 1u << 20;

    // Starts max(numThreads, 1) workers at once.
    ThreadPool(String const& name, uint32_t numThreads, Thread::ThreadPriority priority);
    ~ThreadPool();

    ThreadPool(ThreadPool const&) = delete;
    ThreadPool& operator=(ThreadPool const&) = delete;

    // Queues without waking anyone; waits (yielding) while the queue is full.
    void execute(Task* task, bool addReference);
    // One signal lets a worker drain everything queued so far.
    void signalWorkers(int32_t count);
    // On a worker of this pool: runs one queued task and returns true; false when the
    // queue is empty or the caller is not a worker.
    bool tryRunPendingTask();
    // Blocks until every queued task has finished.
    void waitUntilIdle();

    int32_t getNumThreads() const { return static_cast<int32_t>(mWorkers.size()); }
    String const& getName() const { return mName; }
    SmartPtr<ThreadPoolThread> getWorker(int32_t index) const { return mWorkers[static_cast<size_t>(index)]; }

private:
    friend class ThreadPoolThread;

    void runWorker(int32_t index);
    bool runOneTask();

    String mName;
    std::unique_ptr<DefaultThreadPoolStrategy> mStrategy;
    std::vector<SmartPtr<ThreadPoolThread>> mWorkers;
    BoundedConcurrentQueue mTasks;
    Semaphore mWake;
    Mutex mIdleMutex;                   // held only around the "no pending task" broadcast
    ConditionVariable mIdle;
    std::atomic<int32_t> mPendingCount; // pushed and not yet finished
    std::atomic<bool> mStopRequested;
};

} // namespace base::core
