#pragma once

#include "base/core/AbstractMutex.h"

namespace base::core {

// Tries once to take a mutex; gives it back at the end of the scope only when
// it was taken.
class TryLockGuard {
public:
    explicit TryLockGuard(AbstractMutex& mutex) : mMutex(mutex), mLocked(mutex.tryLock()) {}
    ~TryLockGuard() noexcept
    {
        if (mLocked)
            mMutex.unlock();
    }
    TryLockGuard(TryLockGuard const&) = delete;
    TryLockGuard& operator=(TryLockGuard const&) = delete;

    bool isLocked() const { return mLocked; }
    AbstractMutex& getMutex() const { return mMutex; }

private:
    AbstractMutex& mMutex;
    bool mLocked;
};

} // namespace base::core
