#include "base/core/Semaphore.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <semaphore.h>

#include "base/core/IOException.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"
#include "base/core/Assert.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
#endif

namespace base::core {

namespace {

// ThreadSanitizer sees sem_post as a release on the semaphore but does not intercept
// sem_clockwait, so a timed wait would look unsynchronised with the post it received.
void acquiredByTimedWait(void* semaphore)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(semaphore);
#else
    (void)semaphore;
#endif
}

sem_t* asSem(void* memory)
{
    return static_cast<sem_t*>(memory);
}

[[noreturn]] void throwWaitError(int error)
{
    StringBuilder text("Error waiting for semaphore: ");
    text.append(getSystemError(error));
    throw IOException(text.toString());
}

} // namespace

Semaphore::Semaphore(int initialCount) : mSemaphore(std::malloc(sizeof(sem_t))), mKind(Kind::Unnamed)
{
    if (mSemaphore == nullptr)
        throw IOException("Failed to allocate memory for semaphore");
    if (sem_init(asSem(mSemaphore), 0, static_cast<unsigned int>(initialCount)) != 0) {
        std::free(mSemaphore);
        mSemaphore = nullptr;
        throw IOException("Could not initialize semaphore");
    }
}

Semaphore::~Semaphore()
{
    sem_destroy(asSem(mSemaphore));
    std::free(mSemaphore);
}

void Semaphore::wait()
{
    while (sem_wait(asSem(mSemaphore)) != 0) {
        int const error = errno;
        if (error != EINTR && error != EAGAIN)
            throwWaitError(error);
    }
}

bool Semaphore::tryWait(double seconds)
{
    // Beyond the 64-bit nanosecond range the conversion is undefined (a very
    // long wait came out as a deadline in the past): cap it at some 30 years,
    // which also keeps a 32-bit time_t from overflowing.
    constexpr double kLongestWait = 1e9;
    if (!(seconds <= kLongestWait))
        seconds = seconds > 0 ? kLongestWait : 0.0; // NaN waits not at all
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::int64_t const nanoseconds = std::int64_t(now.tv_nsec) + std::int64_t(seconds * 1000000000.0);
    timespec deadline;
    deadline.tv_sec = now.tv_sec + time_t(nanoseconds / 1000000000);
    deadline.tv_nsec = long(nanoseconds % 1000000000);
    if (deadline.tv_nsec < 0) {
        deadline.tv_nsec += 1000000000;
        deadline.tv_sec -= 1;
    }
    return tryWaitUntil(deadline);
}

bool Semaphore::tryWaitUntil(timespec const& deadline)
{
    for (;;) {
        if (sem_clockwait(asSem(mSemaphore), CLOCK_MONOTONIC, &deadline) == 0) {
            acquiredByTimedWait(mSemaphore);
            return true;
        }
        int const error = errno;
        if (error == ETIMEDOUT)
            return false;
        if (error != EINTR && error != EAGAIN)
            throwWaitError(error);
    }
}

void Semaphore::signal(int count)
{
    for (int i = 0; i < count; ++i) {
        int const result = sem_post(asSem(mSemaphore));
        if (result != 0) {
            int const error = errno;
            StringBuilder reason("sem_post() failed with error ");
            reason.append(result).append(": ").append(getSystemError(error));
            FATAL_STATE(reason.toString());
        }
    }
}

} // namespace base::core
