/*
 * Runs the pool's worker loop on its own thread and notes the pool and index in thread-local
 * variables, so the static getters answer for the calling thread.
 */
#include "base/core/ThreadPoolThread.h"

#include "base/core/StringBuilder.h"
#include "base/core/ThreadPool.h"

namespace base::core {

namespace {

// Outside a worker's run these stay -1 and null, which tryRunPendingTask checks for.
thread_local int32_t tWorkerIndex = -1;
thread_local ThreadPool* tWorkerPool = nullptr;

} // namespace

// Names count from 1: index 0 in a pool named io becomes io-1.
ThreadPoolThread::ThreadPoolThread(ThreadPool& pool, int32_t index, Thread::ThreadPriority priority)
    : Thread(StringBuilder(pool.getName()).append("-").append(index + 1).toString(), priority), mPool(&pool), mIndex(index)
{
}

ThreadPoolThread::~ThreadPoolThread() = default;

int32_t ThreadPoolThread::getCurrentWorkerIndex()
{
    return tWorkerIndex;
}

ThreadPool* ThreadPoolThread::getCurrentPool()
{
    return tWorkerPool;
}

void ThreadPoolThread::run()
{
    tWorkerIndex = mIndex;
    tWorkerPool = mPool;
    mPool->runWorker(mIndex);
    tWorkerIndex = -1;
    tWorkerPool = nullptr;
}

} // namespace base::core
