#pragma once

#include "base/core/ThreadingStrategy.h"

namespace base::core {

// Hooks around the tasks of a thread pool; nothing calls them yet.
class ThreadPoolStrategy {
public:
    virtual ~ThreadPoolStrategy() = default;
    virtual void taskQueued() = 0;
    virtual void taskFinished() = 0;

    ThreadingStrategy& getThreadingStrategy() { return mThreadingStrategy; }

private:
    ThreadingStrategy mThreadingStrategy;
};

class DefaultThreadPoolStrategy : public ThreadPoolStrategy {
public:
    void taskQueued() override {}
    void taskFinished() override {}
};

} // namespace base::core
