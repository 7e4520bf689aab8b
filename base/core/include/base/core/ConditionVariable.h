#pragma once

#include <pthread.h>

#include <cstdint>

namespace base::core {

class LockGuard;

// A POSIX condition variable on CLOCK_MONOTONIC. Waits may wake spuriously:
// callers re-check their predicate. Any thread.
class ConditionVariable {
public:
    ConditionVariable();
    ~ConditionVariable();
    ConditionVariable(ConditionVariable const&) = delete;
    ConditionVariable& operator=(ConditionVariable const&) = delete;

    // The guard's mutex (a Mutex or a RecursiveMutex locked once) must be held.
    void wait(LockGuard& guard);
    // The same, ending at the latest at a time of monotonicTimeMillis's clock; false
    // when it ended because that time had come.
    bool waitUntil(LockGuard& guard, int64_t deadlineMillis);
    void broadcast();

private:
    pthread_cond_t mCondition;
};

} // namespace base::core
