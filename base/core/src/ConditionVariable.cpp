#include "base/core/ConditionVariable.h"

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

void ConditionVariable::wait(LockGuard& guard)
{
    AbstractMutex& mutex = guard.getMutex();
    pthread_mutex_t* lowLevel = mutex.isRecursive() ? static_cast<RecursiveMutex&>(mutex).getLowLevelMutex()
                                                    : static_cast<Mutex&>(mutex).getLowLevelMutex();
    pthread_cond_wait(&mCondition, lowLevel);
}

void ConditionVariable::broadcast()
{
    pthread_cond_broadcast(&mCondition);
}

} // namespace base::core
