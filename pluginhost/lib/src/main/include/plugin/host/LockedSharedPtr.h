#pragma once

#include <memory>
#include <utility>

#include "base/core/LockGuard.h"
#include "base/core/Mutex.h"

// A shared_ptr that any thread may copy while another replaces it. The lock is held only
// for the copy or the swap: an object the replacement releases is destroyed after it, on
// whichever thread drops the last reference. No allocation.
template <class T>
class LockedSharedPtr {
public:
    std::shared_ptr<T> load() const
    {
        base::core::LockGuard lock(mMutex);
        return mPointer;
    }

    void store(std::shared_ptr<T> pointer)
    {
        {
            base::core::LockGuard lock(mMutex);
            mPointer.swap(pointer);
        }
        // The previous object goes here, outside the lock.
    }

private:
    mutable base::core::Mutex mMutex;
    std::shared_ptr<T> mPointer;
};
