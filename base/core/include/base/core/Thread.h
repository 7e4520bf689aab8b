#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "base/core/LinuxIOPrio.h"
#include "base/core/Mutex.h"
#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/ThreadId.h"

namespace base::core {

// A named thread with one of eight priority levels. Subclasses implement run().
// The new thread names itself, applies its priority (scheduling policy,
// real-time priority, nice value, IO priority) and installs a scratch memory
// arena of 51200 bytes before run().
//
// start() takes no reference: the owner keeps the object alive until the
// thread has ended. join(), the last release (doDeleteObject) and the
// destructor all wait for it, so dropping the last SmartPtr from another
// thread blocks until the thread is done.
class Thread : public Object {
public:
    // 0 and 1 real-time (SCHED_FIFO), 2 and 3 normal, 4 (default) to 6 batch,
    // 7 idle; see setThreadPriority.
    using ThreadPriority = std::uint8_t;
    static constexpr ThreadPriority kDefaultPriority = 4;
    static constexpr ThreadPriority kHighestPriority = 0;
    static constexpr ThreadPriority kLowestPriority = 7;

    enum class State : std::uint8_t {
        Created = 0, // not started yet
        Started = 1, // start() was called; the thread may have ended already
        Joined = 2,  // joined, or never started and joined anyway
    };

    Thread();                                   // "Unnamed thread", priority 4
    explicit Thread(char const* name);          // UTF-8, priority 4
    Thread(String const& name, ThreadPriority priority);
    ~Thread() override;

    void doDeleteObject() override;

    // Once, by the owner. Returns once the new thread has begun, without
    // touching the object after that (the thread may already have dropped the
    // last reference to itself). A failure to create the thread is a fatal state.
    void start();
    // Waits for the thread to end; at once when already joined, never started,
    // or called on the thread itself.
    void join();
    void detach();

    bool isThisThreadActive() const;
    ThreadId getThreadId() const { return ThreadId(mHandle.load()); }
    String const& getName() const { return mName; }
    ThreadPriority getPriority() const { return mPriority; }
    State getState() const { return mState.load(); }

    // On the calling thread.
    static ThreadId getCurrentThreadId();
    static void sleepFor(double seconds);
    // The microseconds sleepFor sleeps: rounded to the nearest, none for a
    // negative or undefined duration, at most the largest 32-bit count.
    static std::uint32_t getSleepMicroseconds(double seconds);
    static void yield();
    static void setThreadName(char const* name);
    // Online processors, read once; at least 1. The priority is not used.
    static int getNumHardwareThreads(ThreadPriority priority = kDefaultPriority);
    static void setThreadPriority(ThreadPriority priority);

    // What a priority level asks of the system, given the hard limits of
    // RLIMIT_NICE (niceLimit, 20 when both limits are 0) and RLIMIT_RTPRIO.
    struct PrioritySettings {
        int policy;           // SCHED_FIFO, SCHED_OTHER, SCHED_BATCH or SCHED_IDLE
        int realTimePriority; // 0 unless SCHED_FIFO
        int niceValue;        // 20 - strength
        bool setsIoPriority;  // false: IO priority left alone
        IoPriorityClass ioClass;
        int ioLevel;
    };
    static PrioritySettings getPrioritySettings(ThreadPriority priority, int niceLimit, int realTimeLimit);

protected:
    // Runs first on the new thread: sets the operating-system name and the
    // priority. Returning false skips run().
    virtual bool initializeThread();
    // Runs last on the new thread, also when initializeThread() failed.
    virtual void deinitializeThread() {}
    virtual void run() = 0;

private:
    static void* threadEntry(void* thread);
    void joinLocked();

    Mutex mMutex;                     // serialises joining
    std::atomic<pthread_t> mHandle;   // 0 until started and again after a join
    String mName;
    ThreadPriority mPriority;         // 0 to 7
    std::atomic<State> mState;
};

} // namespace base::core
