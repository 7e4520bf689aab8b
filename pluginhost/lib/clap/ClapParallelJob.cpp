/*
 * Shares numbered tasks between the requesting thread and pool workers through atomic counters.
 * Finished tasks decide when the requester wakes, departed workers when the job may be reused.
 */
#include "clap/ClapParallelJob.h"

#include <algorithm>
#include <thread>

ClapParallelJob::ClapParallelJob(Exec exec, void* context, base::core::Semaphore& done)
    : mExec(exec), mContext(context), mDone(done)
{
}

ClapParallelJob::~ClapParallelJob()
{
    waitUntilIdle();
}

void ClapParallelJob::waitUntilIdle(base::core::ThreadPool* helping)
{
    while (!isIdle()) {
        // The pool lets only its own workers run queued tasks; any other thread yields.
        if (helping == nullptr || !helping->tryRunPendingTask()) {
            std::this_thread::yield();
        }
    }
}

void ClapParallelJob::runOn(base::core::ThreadPool& pool, uint32_t taskCount)
{
    // With no tasks nobody would signal, and the wait below would not end.
    if (taskCount == 0) {
        return;
    }
    waitUntilIdle(&pool);
    uint32_t const threads = static_cast<uint32_t>(std::max<int32_t>(pool.getNumThreads(), 1));
    uint32_t const workers = std::min({taskCount, threads, MAX_WORKERS});
    mTaskCount.store(taskCount);
    mNextTask.store(0);
    mFinishedTasks.store(0);
    mWorkersDone.store(0);
    mWorkers.store(workers);
    if (threads >= 2) {
        // Starts at 1 because the requester is itself a worker: 10 tasks on 4 threads queue the
        // job 3 times.
        for (uint32_t i = 1; i < workers; ++i) {
            pool.execute(this, false);
        }
        pool.signalWorkers(static_cast<int32_t>(workers - 1));
    }
    run();
    mDone.wait();
}

bool ClapParallelJob::run()
{
    uint32_t const count = mTaskCount.load();
    for (;;) {
        uint32_t const task = mNextTask.fetch_add(1);
        if (task >= count) {
            leave();
            return false;
        }
        mExec(mContext, task);
        if (mFinishedTasks.fetch_add(1) + 1 == count) {
            // Signalled before leaving: once the last worker has left, the owner may destroy the
            // job.
            mDone.signal();
            leave();
            return false;
        }
    }
}
