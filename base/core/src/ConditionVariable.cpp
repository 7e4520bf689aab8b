/*
 * Wraps a pthread condition variable whose timed waits run on the monotonic clock. Both waits
 * borrow the mutex held by the caller's LockGuard, release it while blocked and hold it again on
 * return. Wakeups can be spurious, so callers retest their condition in a loop under that guard.
 */
#include "base/core/ConditionVariable.h"

#include <cerrno>
#include <ctime>

#include "base/core/LockGuard.h"
#include "base/core/Mutex.h"
#include "base/core/RecursiveMutex.h"
#include "base/core/Assert.h"

namespace base::core {

ConditionVariable::ConditionVariable()
{
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0)
        FATAL_STATE("pthread_condattr_init() failed");
    // Waits must not stretch or shrink when the wall clock is set.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    int const result = pthread_cond_init(&mCondition, &attributes);
    pthread_condattr_destroy(&attributes);
    if (result != 0)
        FATAL_STATE("pthread_cond_init() failed");
}

ConditionVariable::~ConditionVariable()
{
    pthread_cond_destroy(&mCondition);
}

namespace {

pthread_mutex_t* lowLevelMutexOf(LockGuard& guard)
{
    AbstractMutex& mutex = guard.getMutex();
    return mutex.isRecursive() ? static_cast<RecursiveMutex&>(mutex).getLowLevelMutex()
                               : static_cast<Mutex&>(mutex).getLowLevelMutex();
}

} // namespace

void ConditionVariable::wait(LockGuard& guard)
{
    pthread_cond_wait(&mCondition, lowLevelMutexOf(guard));
}

// The deadline is an absolute CLOCK_MONOTONIC time in milliseconds, not a duration: 12345 becomes
// 12 s and 345000000 ns. Only ETIMEDOUT gives false, so true does not prove that a broadcast
// happened.
bool ConditionVariable::waitUntil(LockGuard& guard, int64_t deadlineMillis)
{
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(deadlineMillis / 1000);
    deadline.tv_nsec = static_cast<long>(deadlineMillis % 1000) * 1000000L;
    return pthread_cond_timedwait(&mCondition, lowLevelMutexOf(guard), &deadline) != ETIMEDOUT;
}

void ConditionVariable::broadcast()
{
    pthread_cond_broadcast(&mCondition);
}

} // namespace base::core
