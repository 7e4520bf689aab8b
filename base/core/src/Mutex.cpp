/*
 * Wraps a pthread mutex with default attributes, which its holder must not lock again and must
 * release before the object is destroyed.
 */
#include "base/core/Mutex.h"

#include "base/core/Assert.h"

namespace base::core {

Mutex::Mutex()
{
    if (pthread_mutex_init(&mMutex, nullptr) != 0)
        FATAL_STATE("pthread_mutex_init failed");
}

Mutex::~Mutex()
{
    pthread_mutex_destroy(&mMutex);
}

void Mutex::lock()
{
    pthread_mutex_lock(&mMutex);
}

bool Mutex::tryLock()
{
    return pthread_mutex_trylock(&mMutex) == 0;
}

void Mutex::unlock()
{
    pthread_mutex_unlock(&mMutex);
}

} // namespace base::core
