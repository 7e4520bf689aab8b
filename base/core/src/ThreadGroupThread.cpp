/*
 * Repeats runIteration until it returns false or the group's stop flag is set, under a
 * floating-point mode applied before the loop and put back after it.
 */
#include "base/core/ThreadGroupThread.h"

#include "base/core/ScopedFloatingPointMode.h"
#include "base/core/StringBuilder.h"

namespace base::core {

ThreadGroupThread::ThreadGroupThread(ThreadGroup& group, int32_t index)
    : Thread(StringBuilder(group.getName()).append(index).toString(), group.getPriority())
    , mShared(&group.getShared())
    , mIndex(index)
    , mSavedFloatingPointMode(0)
    , mExtraModeBits(ScopedFloatingPointMode::kFlushDenormals)
{
}

ThreadGroupThread::~ThreadGroupThread() = default;

bool ThreadGroupThread::initializeThread()
{
    Thread::initializeThread();
    mSavedFloatingPointMode = ScopedFloatingPointMode::apply(mExtraModeBits);
    return true;
}

void ThreadGroupThread::deinitializeThread()
{
    ScopedFloatingPointMode::set(mSavedFloatingPointMode);
}

void ThreadGroupThread::run()
{
    while (runIteration()) {
        // Tested after an iteration, so one runs even if the stop was requested before the thread
        // got here.
        if (mShared->stopRequested) {
            break;
        }
    }
}

} // namespace base::core
