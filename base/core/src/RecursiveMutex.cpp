/*
 * Wraps a pthread mutex that its owning thread may lock again; it becomes free after as many
 * unlock() as lock() calls.
 */
#include "base/core/RecursiveMutex.h"

#include "base/core/Assert.h"

namespace base::core {

RecursiveMutex::RecursiveMutex()
{
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        FATAL_STATE("pthread_mutexattr_init() failed");
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    int const result = pthread_mutex_init(&mMutex, &attributes);
    // The mutex keeps no link to the attributes, so they go before the result is checked.
    pthread_mutexattr_destroy(&attributes);
    if (result != 0)
        FATAL_STATE("pthread_mutex_init() failed");
}

RecursiveMutex::~RecursiveMutex()
{
    pthread_mutex_destroy(&mMutex);
}

void RecursiveMutex::lock()
{
    pthread_mutex_lock(&mMutex);
}

bool RecursiveMutex::tryLock()
{
    // A mutex held by another thread gives false at once.
    return pthread_mutex_trylock(&mMutex) == 0;
}

void RecursiveMutex::unlock()
{
    pthread_mutex_unlock(&mMutex);
}

} // namespace base::core
