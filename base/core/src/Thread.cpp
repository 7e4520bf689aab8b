#include "base/core/Thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/core/LockGuard.h"
#include "base/core/ScopedMemoryManager.h"
#include "base/core/Semaphore.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"
#include "base/core/Log.h"
#include "base/core/Assert.h"

namespace base::core {

namespace {

// An unlimited hard limit allows everything the kernel does: nice -20 and
// real-time priority 99.
int finiteLimit(rlim_t limit, int largest)
{
    if (limit == RLIM_INFINITY || limit > rlim_t(largest))
        return largest;
    return int(limit);
}

// Set when a thread destroys its own object inside run(): the entry must not
// touch the object afterwards.
thread_local bool tOwnObjectDestroyed = false;

} // namespace

Thread::Thread() : Thread(String("Unnamed thread"), kDefaultPriority) {}

Thread::Thread(char const* name) : Thread(String(name), kDefaultPriority) {}

Thread::Thread(String const& name, ThreadPriority priority)
    : mHandle(0), mName(name), mPriority(priority), mState(State::Created)
{
}

Thread::~Thread()
{
    if (mState.load() == State::Started) {
        if (isThisThreadActive()) {
            detach();
            tOwnObjectDestroyed = true;
        }
        else
            join();
    }
}

void Thread::doDeleteObject()
{
    if (mState.load() == State::Started && !isThisThreadActive())
        join();
    delete this;
}

namespace {

// Lives on the starting thread's stack until the new thread has published its
// handle: from then on the new thread may own (and free) the object, so the
// starter must not touch it again.
struct StartHandshake {
    Thread* thread;
    Semaphore handlePublished{0};
};

} // namespace

void Thread::start()
{
    StartHandshake handshake{this};
    mState.store(State::Started);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        FATAL_STATE("pthread_attr_init() failed");
    pthread_t handle = 0;
    int const result = pthread_create(&handle, &attributes, &Thread::threadEntry, &handshake);
    pthread_attr_destroy(&attributes);
    if (result != 0)
        FATAL_STATE("pthread_create() failed");
    // Once the handle is published, join() and the destructor find it; nothing
    // of the object is touched here after that.
    handshake.handlePublished.wait();
}

void Thread::join()
{
    // Decided before taking the mutex: another thread may hold it while it
    // waits for this very thread to end.
    if (isThisThreadActive())
        return;
    LockGuard guard(mMutex);
    joinLocked();
}

void Thread::joinLocked()
{
    if (mState.load() == State::Joined || isThisThreadActive())
        return;
    pthread_t const handle = mHandle.load();
    if (handle != 0) {
        pthread_join(handle, nullptr);
        mHandle.store(0);
    }
    mState.store(State::Joined);
}

void Thread::detach()
{
    pthread_t const handle = mHandle.load();
    if (handle == 0)
        return;
    int const result = pthread_detach(handle);
    if (result != 0) {
        StringBuilder text("pthread_detach returned error ");
        text.append(result);
        logError(text.toString());
    }
}

bool Thread::isThisThreadActive() const
{
    pthread_t const handle = mHandle.load();
    return handle != 0 && pthread_equal(handle, pthread_self());
}

void* Thread::threadEntry(void* argument)
{
    auto* handshake = static_cast<StartHandshake*>(argument);
    Thread* const thread = handshake->thread;
    thread->mHandle.store(pthread_self());
    handshake->handlePublished.signal(); // the handshake is gone after this
    tOwnObjectDestroyed = false;
    if (thread->initializeThread()) {
        if (ScopedMemoryManager::getCurrent() == nullptr) {
            ScopedMemoryManager scratch(ScopedMemoryManager::kThreadFirstBlockSize);
            thread->run();
            // The destructor clears the current manager if it is still this one.
        } else {
            thread->run();
        }
    }
    if (tOwnObjectDestroyed)
        return nullptr;
    thread->deinitializeThread();
    return nullptr;
}

bool Thread::initializeThread()
{
    setThreadName(mName.getStdString().c_str());
    setThreadPriority(mPriority);
    return true;
}

ThreadId Thread::getCurrentThreadId()
{
    return ThreadId(pthread_self());
}

void Thread::sleepFor(double seconds)
{
    usleep(getSleepMicroseconds(seconds));
}

std::uint32_t Thread::getSleepMicroseconds(double seconds)
{
    // A double outside the 32-bit range has no defined conversion; a negative
    // one came out as a sleep of over an hour.
    double const microseconds = seconds * 1000000.0 + 0.5;
    if (!(microseconds >= 1.0))
        return 0;
    if (microseconds >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<std::uint32_t>(microseconds);
}

void Thread::yield()
{
    sched_yield();
}

void Thread::setThreadName(char const* name)
{
    prctl(PR_SET_NAME, name, 0, 0, 0);
}

int Thread::getNumHardwareThreads(ThreadPriority)
{
    static int const count = [] {
        long const online = sysconf(_SC_NPROCESSORS_ONLN);
        return online < 2 ? 1 : int(std::min<long>(online, INT_MAX));
    }();
    return count;
}

Thread::PrioritySettings Thread::getPrioritySettings(ThreadPriority priority, int L, int R)
{
    bool const wide = L > 20;
    int const realTime = std::min(R, 60);
    switch (priority) {
    case 0: return {SCHED_FIFO, realTime, 20 - L, true, IoPriorityClass::BestEffort, 0};
    case 1: return {SCHED_FIFO, realTime - 10, 20 - L, true, IoPriorityClass::BestEffort, 0};
    case 2: return {SCHED_OTHER, 0, 20 - L, true, IoPriorityClass::BestEffort, 0};
    case 3: return {SCHED_OTHER, 0, 20 - (wide ? (L - 20) / 2 + 20 : 4 * (L - 1) / 5 + 1), true, IoPriorityClass::BestEffort, 2};
    case 4: return {SCHED_BATCH, 0, 20 - (wide ? 20 : 3 * (L - 1) / 5 + 1), false, IoPriorityClass::None, 0};
    case 5: return {SCHED_BATCH, 0, 20 - (wide ? 14 : 2 * (L - 1) / 5 + 1), false, IoPriorityClass::None, 0};
    case 6: return {SCHED_BATCH, 0, 20 - (wide ? 7 : (L - 1) / 5 + 1), true, IoPriorityClass::Idle, 0};
    case 7: return {SCHED_IDLE, 0, 19, true, IoPriorityClass::Idle, 0};
    default: return {SCHED_OTHER, 0, 20, false, IoPriorityClass::None, 0};
    }
}

void Thread::setThreadPriority(ThreadPriority priority)
{
    pid_t const threadId = pid_t(gettid());

    rlimit niceLimit{};
    if (getrlimit(RLIMIT_NICE, &niceLimit) != 0) {
        StringBuilder text("getrlimit(RLIMIT_NICE) failed: ");
        text.append(getSystemError());
        logError(text.toString());
    } else if (niceLimit.rlim_cur < niceLimit.rlim_max) {
        rlimit raised = niceLimit;
        raised.rlim_cur = raised.rlim_max;
        if (setrlimit(RLIMIT_NICE, &raised) != 0) {
            StringBuilder text("setrlimit(RLIMIT_NICE) failed: ");
            text.append(getSystemError());
            logError(text.toString());
        }
    }
    // A limit L allows nice values down to 20 - L.
    int const L = (niceLimit.rlim_cur == 0 && niceLimit.rlim_max == 0) ? 20 : finiteLimit(niceLimit.rlim_max, 40);

    rlimit realTimeLimit{};
    getrlimit(RLIMIT_RTPRIO, &realTimeLimit);
    int const R = finiteLimit(realTimeLimit.rlim_max, 99);

    if (priority > kLowestPriority)
        UNSUPPORTED_OPERATION("Unsupported thread priority");
    PrioritySettings const settings = getPrioritySettings(priority, L, R);

    if (setpriority(PRIO_PROCESS, id_t(threadId), settings.niceValue) != 0) {
        int const error = errno;
        StringBuilder text("Error setting niceness for thread to ");
        text.append(settings.niceValue)
            .append(" (error = ")
            .append(error == EACCES ? "EACESS" : "EPERM")
            .append(", min = ")
            .append(19)
            .append(", max = ")
            .append(20 - L)
            .append(")");
        logError(text.toString());
    }

    sched_param parameters{};
    parameters.sched_priority = settings.realTimePriority;
    if (pthread_setschedparam(pthread_self(), settings.policy, &parameters) != 0) {
        // Without the permission every real-time thread fails alike (a pool starts
        // dozens): one line per process says it.
        static std::atomic<bool> sRealTimeFailureLogged{false};
        bool const realTime = priority <= 1;
        if (!realTime || !sRealTimeFailureLogged.exchange(true)) {
            StringBuilder text(realTime ? "Error setting realtime priority for thread to "
                                        : "Error adjusting priority of thread to ");
            text.append(settings.realTimePriority);
            logError(text.toString());
        }
    }

    if (settings.setsIoPriority)
        setThreadIoPriority(settings.ioClass, settings.ioLevel, true, true);
}

} // namespace base::core
