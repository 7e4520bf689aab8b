#pragma once

#include <atomic>
#include <cstddef>

#include "base/core/Semaphore.h"
#include "base/core/Thread.h"

namespace base::core {

class ConcurrentFixedSizeAllocator;
class RecursiveMutex;

// The "MemExpander" thread: once a millisecond it looks at the newest block of
// every pool and links a new block behind any that has fewer than a tenth of
// its elements free, so real-time paths rarely fall back to the heap. It runs
// while at least one block is watched; the registry it serves lives for the
// whole process (it is never destroyed, so pools released late at exit never
// meet a dead registry) and stops the thread at exit.
class MemExpanderThread : public Thread {
public:
    MemExpanderThread();

    // Any thread. Watches `block`; the first watched block starts the thread
    // (after any previous expander thread has been joined), as does the first
    // registration in a forked child.
    static void registerAllocator(ConcurrentFixedSizeAllocator* block);
    // Any thread but the expander. Stops watching `block`; when none is left,
    // the thread is stopped and joined. Nothing once the process is exiting.
    static void unregisterAllocator(ConcurrentFixedSizeAllocator* block);

    // Builds the registry; allocation tables call it before they are built.
    static void ensureRegistry();
    // Holding this lock pauses expansion: the thread never waits for it.
    static RecursiveMutex& getRegistryMutex();
    static bool isWatched(ConcurrentFixedSizeAllocator const* block);
    static std::size_t getWatchedCount();
    static bool isExpanderRunning();

    // One pass over the watched blocks; skipped when the registry lock is busy.
    static void expandPools();

    void requestStop() { mStopRequested.store(true); }

protected:
    void run() override;

private:
    std::atomic<bool> mStopRequested;
    Semaphore mRunning{0}; // signalled once run() has begun
};

} // namespace base::core
