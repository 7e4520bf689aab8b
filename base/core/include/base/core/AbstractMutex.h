#pragma once

namespace base::core {

// The common interface of Mutex and RecursiveMutex, so that LockGuard and
// ConditionVariable serve both. Any thread.
class AbstractMutex {
public:
    virtual ~AbstractMutex() = default;

    virtual void lock() = 0;
    // True when the lock was taken.
    virtual bool tryLock() = 0;
    virtual void unlock() = 0;
    virtual bool isRecursive() const = 0;

protected:
    AbstractMutex() = default;
    AbstractMutex(AbstractMutex const&) = delete;
    AbstractMutex& operator=(AbstractMutex const&) = delete;
};

} // namespace base::core
