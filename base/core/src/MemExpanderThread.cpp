#include "base/core/MemExpanderThread.h"

#include <algorithm>
#include <new>
#include <pthread.h>
#include <unistd.h>
#include <vector>

#include "base/core/ConcurrentFixedSizeAllocator.h"
#include "base/core/LockGuard.h"
#include "base/core/RecursiveMutex.h"
#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/TryLockGuard.h"

namespace base::core {

namespace {

constexpr double kExpandBelowFreeShare = 0.1;

struct Registry {
    RecursiveMutex lock;                               // guards the rest
    std::vector<ConcurrentFixedSizeAllocator*> watched; // the newest block of every pool
    SmartPtr<MemExpanderThread> thread;                 // present while a block is watched
    bool shuttingDown = false;                          // set at process exit
    Semaphore gate{1};                                  // one expander thread at a time

    Registry() { watched.reserve(64); }
};

// Stops the expander when static objects are destroyed at exit. The registry
// itself stays, so pools destroyed after this find it intact and do nothing.
struct ExitStopper {
    Registry* registry;
    ~ExitStopper()
    {
        SmartPtr<MemExpanderThread> thread;
        {
            LockGuard guard(registry->lock);
            registry->shuttingDown = true;
            thread = std::move(registry->thread);
        }
        if (thread) {
            thread->requestStop();
            thread->join();
        }
    }
};

Registry* sRegistryForFork = nullptr;

// fork() copies the registry but not the expander thread. The registry is
// locked across the fork so the child gets it in a consistent state; the child
// then forgets the thread (it must not join a thread it does not have) and
// opens the gate again; the next registration starts a thread of its own.
void lockRegistryBeforeFork()
{
    // The expander takes the list of live blocks while it holds the registry
    // lock, so the two are taken in that order here too.
    sRegistryForFork->lock.lock();
    ConcurrentFixedSizeAllocator::lockForFork();
}

void unlockRegistryInParent()
{
    ConcurrentFixedSizeAllocator::unlockAfterForkInParent();
    sRegistryForFork->lock.unlock();
}

void resetRegistryInChild()
{
    Registry& registry = *sRegistryForFork;
    if (registry.thread) {
        registry.thread.detach(); // the object is left behind on purpose
        registry.gate.signal(1);
    }
    // The child's thread has a new id, so it does not own the copied locks:
    // start them afresh instead of unlocking them.
    ConcurrentFixedSizeAllocator::resetAfterForkInChild();
    new (&registry.lock) RecursiveMutex();
}

Registry& getRegistry()
{
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* const registry = [] {
        auto* built = new (storage) Registry();
        sRegistryForFork = built;
        pthread_atfork(&lockRegistryBeforeFork, &unlockRegistryInParent, &resetRegistryInChild);
        return built;
    }();
    static ExitStopper const stopper{registry};
    (void)stopper;
    return *registry;
}

double getFreeShare(ConcurrentFixedSizeAllocator const* block)
{
    if (block->getElementCount() == 0)
        return 1.0;
    return double(block->getFreeCount()) / double(block->getElementCount());
}

} // namespace

MemExpanderThread::MemExpanderThread() : Thread(String("MemExpander"), kDefaultPriority), mStopRequested(false) {}

void MemExpanderThread::run()
{
    mRunning.signal();
    while (!mStopRequested.load()) {
        usleep(1000);
        expandPools();
    }
}

void MemExpanderThread::expandPools()
{
    Registry& registry = getRegistry();
    TryLockGuard guard(registry.lock);
    if (!guard.isLocked())
        return;
    std::size_t position = 0;
    while (position < registry.watched.size()) {
        ConcurrentFixedSizeAllocator* block = registry.watched[position];
        if (getFreeShare(block) >= kExpandBelowFreeShare) {
            ++position;
            continue;
        }
        // The new block registers itself at the end of the list (the lock is
        // recursive); the old one is no longer watched but keeps serving.
        try {
            block->expand();
        } catch (std::bad_alloc const&) {
            // Out of memory: the pool serves from the heap once it runs dry;
            // try again on a later pass.
            ++position;
            continue;
        }
        registry.watched.erase(registry.watched.begin() + std::ptrdiff_t(position));
    }
}

void MemExpanderThread::registerAllocator(ConcurrentFixedSizeAllocator* block)
{
    Registry& registry = getRegistry();
    LockGuard guard(registry.lock);
    registry.watched.push_back(block);
    // Normally only the first watched block finds no thread; in a forked
    // child the inherited blocks have none either.
    if (!registry.shuttingDown && !registry.thread) {
        registry.gate.wait();
        registry.thread = new MemExpanderThread();
        registry.thread->start();
        // The new thread sets itself up (its scratch memory among other things)
        // outside the registry lock. A fork meanwhile would give the child an
        // allocator lock held by a thread it does not have (allocators other
        // than the C library's take no care of fork), so the fork handlers, which
        // take the registry lock, must only find the thread in run().
        registry.thread->mRunning.wait();
    }
}

void MemExpanderThread::unregisterAllocator(ConcurrentFixedSizeAllocator* block)
{
    Registry& registry = getRegistry();
    SmartPtr<MemExpanderThread> thread;
    {
        LockGuard guard(registry.lock);
        if (registry.shuttingDown)
            return;
        auto found = std::find(registry.watched.begin(), registry.watched.end(), block);
        if (found != registry.watched.end())
            registry.watched.erase(found);
        if (registry.watched.empty())
            thread = std::move(registry.thread);
    }
    if (thread) {
        thread->requestStop();
        thread->join();
        thread = nullptr;
        registry.gate.signal(1);
    }
}

void MemExpanderThread::ensureRegistry()
{
    getRegistry();
}

RecursiveMutex& MemExpanderThread::getRegistryMutex()
{
    return getRegistry().lock;
}

bool MemExpanderThread::isWatched(ConcurrentFixedSizeAllocator const* block)
{
    Registry& registry = getRegistry();
    LockGuard guard(registry.lock);
    return std::find(registry.watched.begin(), registry.watched.end(), block) != registry.watched.end();
}

std::size_t MemExpanderThread::getWatchedCount()
{
    Registry& registry = getRegistry();
    LockGuard guard(registry.lock);
    return registry.watched.size();
}

bool MemExpanderThread::isExpanderRunning()
{
    Registry& registry = getRegistry();
    LockGuard guard(registry.lock);
    return bool(registry.thread);
}

} // namespace base::core
