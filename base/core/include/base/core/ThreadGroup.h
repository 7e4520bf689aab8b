#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Thread.h"
#include "base/core/ThreadingStrategy.h"

namespace base::core {

class ThreadGroupThread;

// A fixed number of numbered threads, each repeating its step until the step says
// stop or the group is stopped. The owner starts threads one by one (startThread);
// stop() asks them to end after their current step and joins them.
// The owner's thread calls startThread and stop; the group's threads read the stop flag.
class ThreadGroup {
public:
    // What every thread of the group keeps the address of.
    struct Shared {
        ThreadingStrategy strategy;
        std::atomic<bool> stopRequested {false};
    };

    // Starts no thread.
    ThreadGroup(uint32_t count, Thread::ThreadPriority priority, String const& name);
    // Stops and joins whatever still runs.
    ~ThreadGroup();

    ThreadGroup(ThreadGroup const&) = delete;
    ThreadGroup& operator=(ThreadGroup const&) = delete;

    // Puts the thread into its slot (releasing an earlier occupant) and starts it.
    void startThread(SmartPtr<ThreadGroupThread> const& thread);
    // Sets the stop flag and joins every occupied slot in index order. Wakes nobody: the
    // owner must make a step that blocks return.
    void stop();

    uint32_t getThreadCount() const { return mThreadCount; }
    Thread::ThreadPriority getPriority() const { return mPriority; }
    String const& getName() const { return mName; }
    Shared& getShared() { return mShared; }
    SmartPtr<ThreadGroupThread> getThread(uint32_t index) const;

private:
    uint32_t mThreadCount;
    Thread::ThreadPriority mPriority;
    String mName;
    Shared mShared;
    std::vector<SmartPtr<ThreadGroupThread>> mThreads;  // null until the owner fills a slot
};

} // namespace base::core
