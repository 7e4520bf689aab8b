#pragma once

#include <pthread.h>

#include "base/core/AbstractMutex.h"

namespace base::core {

// A plain POSIX mutex with default attributes. Any thread; locking it twice on
// one thread deadlocks. Error codes of lock and unlock are not examined.
class Mutex : public AbstractMutex {
public:
    Mutex();
    ~Mutex() override;

    void lock() override;
    bool tryLock() override;
    void unlock() override;
    bool isRecursive() const override { return false; }

    pthread_mutex_t* getLowLevelMutex() { return &mMutex; }

private:
    pthread_mutex_t mMutex;
};

} // namespace base::core
