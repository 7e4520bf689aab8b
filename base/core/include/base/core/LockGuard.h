#pragma once

#include "base/core/AbstractMutex.h"

namespace base::core {

// Holds a mutex for the life of a scope.
class LockGuard {
public:
    explicit LockGuard(AbstractMutex& mutex) : mMutex(mutex) { mMutex.lock(); }
    ~LockGuard() noexcept { mMutex.unlock(); }
    LockGuard(LockGuard const&) = delete;
    LockGuard& operator=(LockGuard const&) = delete;

    AbstractMutex& getMutex() const { return mMutex; }

private:
    AbstractMutex& mMutex;
};

} // namespace base::core
