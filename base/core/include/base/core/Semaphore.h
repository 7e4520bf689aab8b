#pragma once

#include <ctime>

#include "base/core/String.h"

namespace base::core {

// A counting, process-private POSIX semaphore with timed waits on
// CLOCK_MONOTONIC. Any thread. Creation and wait failures raise IOException;
// a failed post is fatal.
class Semaphore {
public:
    // IOException "Failed to allocate memory for semaphore" or
    // "Could not initialize semaphore".
    explicit Semaphore(int initialCount);
    ~Semaphore();
    Semaphore(Semaphore const&) = delete;
    Semaphore& operator=(Semaphore const&) = delete;

    void wait();
    // True when the count was taken before `seconds` had passed.
    bool tryWait(double seconds);
    // The deadline is absolute, on CLOCK_MONOTONIC.
    bool tryWaitUntil(timespec const& deadline);
    // Posts `count` times; nothing for 0 or less.
    void signal(int count = 1);

private:
    enum class Kind : int {
        Named = 1,
        Unnamed = 2, // the only kind this library creates
    };

    void* mSemaphore; // a sem_t on the general heap; its size differs between i386 and x86-64
    String mName;     // empty for unnamed semaphores
    Kind mKind;
};

} // namespace base::core
