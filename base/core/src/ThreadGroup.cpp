/*
 * Holds a fixed number of slots for threads that share one stop flag; startThread fills a slot and
 * starts its thread, and stop, also run by the destructor, raises the flag and joins them.
 */
#include "base/core/ThreadGroup.h"

#include "base/core/ThreadGroupThread.h"

namespace base::core {

ThreadGroup::ThreadGroup(uint32_t count, Thread::ThreadPriority priority, String const& name)
    : mThreadCount(count), mPriority(priority), mName(name), mThreads(count)
{
}

ThreadGroup::~ThreadGroup()
{
    stop();
}

void ThreadGroup::startThread(SmartPtr<ThreadGroupThread> const& thread)
{
    // A negative index becomes a huge unsigned one, so it is refused too and the thread is not
    // started.
    uint32_t index = static_cast<uint32_t>(thread->getIndex());
    if (index >= mThreadCount) {
        return;
    }
    mThreads[index] = thread;
    thread->start();
}

void ThreadGroup::stop()
{
    // Raised before the first join, which could otherwise wait for a thread that was never told to
    // stop.
    mShared.stopRequested = true;
    for (SmartPtr<ThreadGroupThread> const& thread : mThreads) {
        if (thread) {
            thread->join();
        }
    }
}

SmartPtr<ThreadGroupThread> ThreadGroup::getThread(uint32_t index) const
{
    return index < mThreadCount ? mThreads[index] : SmartPtr<ThreadGroupThread>();
}

} // namespace base::core
