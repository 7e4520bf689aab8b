#pragma once

#include <atomic>
#include <cstdint>

#include "base/core/Semaphore.h"
#include "base/core/ThreadPool.h"
#include "base/core/ThreadPoolThread.h" // completes ThreadPool's inline worker access

// One reusable parallel run of a plug-in's thread-pool tasks: the requesting thread and
// up to 127 pool workers claim task indices from a shared counter until all are taken,
// and the thread that finishes the last task wakes the requester. Jobs are made ahead
// and reused, so a run allocates nothing.
//
// A run may end (the requester wakes) while a worker that took part has not yet left the
// job; the next run (on whatever pool), and the job's destruction, wait until every worker
// of the last run has left it, so that no late worker ever claims tasks of another run.
// The job keeps no pointer to a pool between runs: the pool of the last run may be gone.
class ClapParallelJob : public base::core::ThreadPool::Task {
public:
    // Runs one task; any thread.
    using Exec = void (*)(void* context, uint32_t taskIndex);

    static constexpr uint32_t MAX_WORKERS = 128;

    // `done` is signalled once per run; it may be shared by jobs that never run at once.
    ClapParallelJob(Exec exec, void* context, base::core::Semaphore& done);
    ~ClapParallelJob() override;

    // Runs tasks 0 to taskCount - 1 on the calling thread and on pool workers, and returns
    // when every task has run. The caller keeps the pool alive for the call. Not re-entrant.
    void runOn(base::core::ThreadPool& pool, uint32_t taskCount);
    // Waits until every worker of the last run has left the job, running queued tasks of
    // `helping` (a pool the caller keeps alive, or null) meanwhile.
    void waitUntilIdle(base::core::ThreadPool* helping = nullptr);
    bool isIdle() const { return mWorkersDone.load() == mWorkers.load(); }

    // Threads that took part in the last run, the requesting one included.
    uint32_t getWorkerCount() const { return mWorkers.load(); }

    // The pool side: claims and runs tasks; keeps the job (the owner holds it).
    bool run() override;

private:
    void leave() { mWorkersDone.fetch_add(1); }

    Exec const mExec;
    void* const mContext;
    base::core::Semaphore& mDone;
    std::atomic<uint32_t> mTaskCount{0};
    std::atomic<uint32_t> mNextTask{0};
    std::atomic<uint32_t> mFinishedTasks{0};
    std::atomic<uint32_t> mWorkers{0};
    std::atomic<uint32_t> mWorkersDone{0};
};
