#pragma once

#include <pthread.h>

namespace base::core {

// Identifies a thread by its POSIX handle; 0 names no thread.
class ThreadId {
public:
    ThreadId() = default;
    explicit ThreadId(pthread_t handle) : mHandle(handle) {}

    bool operator==(ThreadId const& other) const { return mHandle == other.mHandle; }
    bool operator!=(ThreadId const& other) const { return mHandle != other.mHandle; }

    // True when this names the calling thread.
    bool isCurrentThread() const { return mHandle != 0 && pthread_equal(mHandle, pthread_self()); }
    pthread_t getHandle() const { return mHandle; }

private:
    pthread_t mHandle = 0;
};

} // namespace base::core
