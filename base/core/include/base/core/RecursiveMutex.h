#pragma once

#include <pthread.h>

#include "base/core/AbstractMutex.h"

namespace base::core {

// A POSIX mutex of the recursive type: the owning thread may lock it again and
// it is free once unlocked as often as locked. Any thread.
class RecursiveMutex : public AbstractMutex {
public:
    RecursiveMutex();
    ~RecursiveMutex() override;

    void lock() override;
    bool tryLock() override;
    void unlock() override;
    bool isRecursive() const override { return true; }

    pthread_mutex_t* getLowLevelMutex() { return &mMutex; }

private:
    pthread_mutex_t mMutex;
};

} // namespace base::core
