#pragma once

#include <cstdint>

#include "base/core/Thread.h"

namespace base::core {

class ThreadPool;

// One worker of a ThreadPool; its index counts from 0, its name suffix from 1.
class ThreadPoolThread : public Thread {
public:
    ThreadPoolThread(ThreadPool& pool, int32_t index, Thread::ThreadPriority priority);
    ~ThreadPoolThread() override;

    int32_t getIndex() const { return mIndex; }

    // The index of the pool worker running the caller, -1 on any other thread.
    static int32_t getCurrentWorkerIndex();
    // The pool of that worker, null on any other thread.
    static ThreadPool* getCurrentPool();

protected:
    void run() override;

private:
    ThreadPool* mPool;          // the owner; outlives its workers
    int32_t mIndex;
};

} // namespace base::core
