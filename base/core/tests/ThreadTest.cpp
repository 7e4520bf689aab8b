/*
 * Checks thread start, join, identity, lifetime, sleep rounding and priorities against what Linux
 * itself reports. Most tests hand a lambda to a small Thread subclass, which runs it on the new
 * thread and lets it write to the test's local variables; the join makes those results ready to
 * read. A replacement for pthread_create can delay the starting thread, which makes one rare
 * ordering repeatable. Tests that change limits or drop privileges run in a forked child, because
 * the test process could not undo those changes, and they report through the exit status and the
 * captured log.
 */
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/core/LinuxIOPrio.h"
#include "base/core/ScopedMemoryManager.h"
#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/Thread.h"
#include "support/ChildRun.h"

using namespace base::core;
using base::core::testing::ChildResult;
using base::core::testing::dropRootPrivileges;
using base::core::testing::runInChild;

namespace {

// When set, the next pthread_create returns to its caller only once this
// semaphore is signalled.
std::atomic<Semaphore*> gHoldStarterUntil{nullptr};

} // namespace

// Interposes the system's (or the sanitizer's) pthread_create for this binary.
extern "C" int pthread_create(pthread_t* handle, pthread_attr_t const* attributes, void* (*entry)(void*),
                              void* argument) noexcept
{
    using Create = int (*)(pthread_t*, pthread_attr_t const*, void* (*)(void*), void*);
    // RTLD_NEXT finds the definition after this one in the search order. Calling pthread_create by
    // name here would recurse without end.
    static Create const next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    int const result = next(handle, attributes, entry, argument);
    // The exchange also clears the pointer, so a single thread creation is held and later ones
    // pass straight through.
    Semaphore* const hold = gHoldStarterUntil.exchange(nullptr);
    // If creation failed, there is no new thread to signal the semaphore, and waiting would hang.
    if (hold != nullptr && result == 0)
        hold->wait();
    return result;
}

namespace {

// Runs a function as the thread's body.
class FunctionThread : public Thread {
public:
    template <class F>
    FunctionThread(String const& name, ThreadPriority priority, F body) : Thread(name, priority), mBody(body)
    {
    }
    explicit FunctionThread(std::function<void(FunctionThread&)> body) : mBody(std::move(body)) {}

protected:
    // The body receives the thread object, so it can query or join the very thread it runs on.
    void run() override { mBody(*this); }

private:
    std::function<void(FunctionThread&)> mBody;
};

std::string currentThreadName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// Makes the raw system call because glibc offers no wrapper. Linux keeps the IO priority per
// thread, hence gettid().
int currentIoPriority()
{
    return int(syscall(SYS_ioprio_get, 1, int(gettid())));
}

} // namespace

TEST(ThreadTest, DefaultsAndTheOperatingSystemName)
{
    SmartPtr<FunctionThread> unnamed = new FunctionThread([](FunctionThread&) {});
    EXPECT_EQ(unnamed->getName(), "Unnamed thread");
    EXPECT_EQ(unnamed->getPriority(), 4);

    std::string seen;
    SmartPtr<Thread> named = new FunctionThread("A rather long thread name", 4, [&](FunctionThread&) {
        seen = currentThreadName();
    });
    named->start();
    named->join();
    EXPECT_EQ(seen, "A rather long t"); // the system keeps 15 bytes
}

TEST(ThreadTest, ThreadIdBeforeStartAndInsideRun)
{
    bool sameInside = false;
    bool currentInside = false;
    bool scratchInstalled = false;
    SmartPtr<FunctionThread> thread = new FunctionThread([&](FunctionThread& self) {
        sameInside = self.getThreadId() == Thread::getCurrentThreadId();
        currentInside = self.getThreadId().isCurrentThread() && self.isThisThreadActive();
        scratchInstalled = ScopedMemoryManager::getCurrent() != nullptr;
    });
    // Before the start, and again after the join, the id equals a default ThreadId, which matches
    // no running thread.
    EXPECT_EQ(thread->getThreadId(), ThreadId());
    EXPECT_FALSE(thread->getThreadId().isCurrentThread());
    EXPECT_EQ(thread->getState(), Thread::State::Created);
    thread->start();
    thread->join();
    EXPECT_TRUE(sameInside);
    EXPECT_TRUE(currentInside);
    EXPECT_TRUE(scratchInstalled);
    EXPECT_EQ(thread->getState(), Thread::State::Joined);
    EXPECT_EQ(thread->getThreadId(), ThreadId());
}

TEST(ThreadTest, JoinFromItselfReturnsAndJoinTwiceWaitsOnce)
{
    std::atomic<bool> selfJoinReturned{false};
    SmartPtr<FunctionThread> thread = new FunctionThread([&](FunctionThread& self) {
        // A thread that waited for itself would never finish, so this must return at once and
        // leave the state at Started.
        self.join();
        selfJoinReturned = self.getState() == Thread::State::Started;
        // Keeps the thread alive for a while, so that both joiners are likely to arrive while it
        // still runs.
        Thread::sleepFor(0.05);
    });
    thread->start();
    std::thread second([&] { thread->join(); });
    thread->join();
    second.join();
    thread->join();
    EXPECT_TRUE(selfJoinReturned.load());
    EXPECT_EQ(thread->getState(), Thread::State::Joined);

    SmartPtr<FunctionThread> neverStarted = new FunctionThread([](FunctionThread&) {});
    // With no thread to wait for, the join only moves the state from Created to Joined.
    neverStarted->join();
    EXPECT_EQ(neverStarted->getState(), Thread::State::Joined);
}

TEST(ThreadTest, DroppingTheLastReferenceWaitsForTheThread)
{
    std::atomic<bool> finished{false};
    std::atomic<bool> release{false};
    SmartPtr<FunctionThread> thread = new FunctionThread([&](FunctionThread&) {
        while (!release.load())
            Thread::yield();
        // The delay makes it likely that the reference is dropped while the body still runs.
        // finished can then be true only if the assignment below waited.
        Thread::sleepFor(0.02);
        finished = true;
    });
    thread->start();
    release = true;
    // The lambda writes to locals of this test, so they must outlive the thread; waiting here
    // ensures that.
    thread = nullptr;
    EXPECT_TRUE(finished.load());
}

TEST(ThreadTest, AThreadMayDropTheLastReferenceToItself)
{
    // As on a loaded machine, the starter is held inside pthread_create until
    // the new thread has freed its object: start() must not touch it after.
    Semaphore deleted(0);
    // A raw pointer, since a SmartPtr in the test would hold a reference of its own and the
    // thread's decrement would not be the last.
    auto* thread = new FunctionThread([&deleted](FunctionThread& self) {
        // Copied to the stack first: after the decrement, the captured reference is gone along
        // with the closure.
        Semaphore* signal = &deleted; // the closure goes with the object
        self.decrementRefCount();     // the last reference: deletes itself, detached
        signal->signal();
    });
    thread->incrementRefCount();
    // Must be armed before start(), which is where the thread is created.
    gHoldStarterUntil.store(&deleted);
    thread->start();
}

TEST(ThreadTest, HardwareThreadsAreAtLeastOne)
{
    EXPECT_GE(Thread::getNumHardwareThreads(), 1);
    EXPECT_EQ(Thread::getNumHardwareThreads(), Thread::getNumHardwareThreads(7));
}

TEST(ThreadTest, SleepDurationsRoundToMicrosecondsWithinTheCountsRange)
{
    struct Case {
        double seconds;
        std::uint32_t microseconds;
    };
    // 0.4 microseconds rounds to 0 and 0.5 rounds to 1. 5000 seconds would be 5,000,000,000
    // microseconds, more than 32 bits hold, so the result is capped at UINT32_MAX. Negative values
    // and NaN give 0.
    Case const cases[] = {
        {0.0000004, 0}, {0.0000005, 1}, {0.05, 50000}, {0.0, 0}, {-1.0, 0}, {-0.0000004, 0},
        {std::nan(""), 0}, {5000.0, UINT32_MAX}, {1e300, UINT32_MAX},
    };
    for (Case const& c : cases)
        EXPECT_EQ(Thread::getSleepMicroseconds(c.seconds), c.microseconds) << c.seconds;
}

TEST(ThreadTest, PriorityTableGivesNiceValuesForBothLimitRanges)
{
    // Indexed by priority, where 0 is the most urgent. A nice limit of 20 allows values down to 0
    // and one of 40 down to -20, so priority 4 gets 8 in the first table and 0 in the second.
    int const niceForLimit20[] = {0, 0, 0, 4, 8, 12, 16, 19};
    int const niceForLimit40[] = {-20, -20, -20, -10, 0, 6, 13, 19};
    int const policies[] = {SCHED_FIFO, SCHED_FIFO, SCHED_OTHER, SCHED_OTHER, SCHED_BATCH, SCHED_BATCH, SCHED_BATCH, SCHED_IDLE};
    for (int p = 0; p < 8; ++p) {
        auto const narrow = Thread::getPrioritySettings(Thread::ThreadPriority(p), 20, 95);
        auto const wide = Thread::getPrioritySettings(Thread::ThreadPriority(p), 40, 95);
        EXPECT_EQ(narrow.niceValue, niceForLimit20[p]) << p;
        EXPECT_EQ(wide.niceValue, niceForLimit40[p]) << p;
        EXPECT_EQ(narrow.policy, policies[p]) << p;
    }
    EXPECT_EQ(Thread::getPrioritySettings(0, 20, 95).realTimePriority, 60);
    EXPECT_EQ(Thread::getPrioritySettings(1, 20, 95).realTimePriority, 50);
    // The result follows the real-time limit down, from 50 at a limit of 95 to -10 at a limit of
    // 0. The child test below looks for this -10 in the log.
    EXPECT_EQ(Thread::getPrioritySettings(1, 20, 0).realTimePriority, -10);
    // Priorities 4 and 5 leave the IO priority as it is, while 3 and 6 choose a class.
    EXPECT_FALSE(Thread::getPrioritySettings(4, 20, 0).setsIoPriority);
    EXPECT_FALSE(Thread::getPrioritySettings(5, 20, 0).setsIoPriority);
    auto const three = Thread::getPrioritySettings(3, 20, 0);
    EXPECT_TRUE(three.setsIoPriority);
    EXPECT_EQ(three.ioClass, IoPriorityClass::BestEffort);
    EXPECT_EQ(three.ioLevel, 2);
    EXPECT_EQ(Thread::getPrioritySettings(6, 20, 0).ioClass, IoPriorityClass::Idle);
}

// The priorities as an unprivileged user meets them: RLIMIT_NICE 0/0 and no
// real-time permission. CI runs as root, so the child drops root first.
TEST(ThreadTest, PrioritiesAppliedWithoutPrivileges)
{
    // Each check returns its own exit status, from 10 to 13, so a failure in the parent shows
    // which one it was.
    ChildResult const result = runInChild([] {
        rlimit none{0, 0};
        if (setrlimit(RLIMIT_NICE, &none) != 0 || setrlimit(RLIMIT_RTPRIO, &none) != 0 || !dropRootPrivileges())
            return 10;
        // The starting values differ from every expected result, so a body that never ran can't
        // pass.
        struct Seen {
            int policy = -1;
            int nice = 100;
            int ioPriority = -1;
        };
        auto observe = [](Thread::ThreadPriority priority) {
            Seen seen;
            SmartPtr<FunctionThread> thread = new FunctionThread("prio", priority, [&](FunctionThread&) {
                seen.policy = sched_getscheduler(0);
                errno = 0;
                seen.nice = getpriority(PRIO_PROCESS, id_t(gettid()));
                seen.ioPriority = currentIoPriority();
            });
            thread->start();
            // The join must come before the return, since the thread fills in seen by reference.
            thread->join();
            return seen;
        };
        int const ioBefore = currentIoPriority();
        Seen const four = observe(4);
        if (four.policy != SCHED_BATCH || four.nice != 8 || four.ioPriority != ioBefore)
            return 11;
        Seen const seven = observe(7);
        // Linux stores the IO class above the low 13 bits, which hold the level, so the shift
        // leaves the class alone.
        if (seven.policy != SCHED_IDLE || seven.nice != 19 || (seven.ioPriority >> 13) != int(IoPriorityClass::Idle))
            return 12;
        Seen const one = observe(1);
        // The real-time request fails; the nice value was set before it.
        if (one.policy != SCHED_OTHER || one.nice != 0)
            return 13;
        // More real-time threads, as a pool starts them, fail alike.
        for (Thread::ThreadPriority priority : {0, 1, 1})
            observe(priority);
        return 0;
    });
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Error setting realtime priority for thread to -10"), std::string::npos) << result.out;
    // Four threads asked for real-time priority, one at priority 1 and then three in the loop, yet
    // the message must appear once. Searching on from at + 1 finds each later occurrence.
    size_t lines = 0;
    for (size_t at = result.out.find("Error setting realtime priority"); at != std::string::npos;
         at = result.out.find("Error setting realtime priority", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << "one line per process\n" << result.out;
}

TEST(ThreadTest, RaisingNiceAboveTheLimitIsLoggedNotFatal)
{
    ChildResult const result = runInChild([] {
        rlimit none{0, 0};
        if (setrlimit(RLIMIT_NICE, &none) != 0 || !dropRootPrivileges())
            return 10;
        // Lower the thread first so that going back to nice 0 needs permission.
        setpriority(PRIO_PROCESS, id_t(gettid()), 10);
        // Priority 2 asks for nice 0, which the limit forbids from nice 10. The call must log the
        // refusal and return with the nice value still at 10.
        Thread::setThreadPriority(2);
        return getpriority(PRIO_PROCESS, id_t(gettid())) == 10 ? 0 : 11;
    });
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Error setting niceness for thread to 0 (error = EACESS, min = 19, max = 0)"),
              std::string::npos)
        << result.out;
}

TEST(ThreadTest, IoPriorityFallsBackToALowerLevel)
{
    ChildResult const result = runInChild([] {
        if (!dropRootPrivileges())
            return 10;
        // The real-time IO class needs privileges: every level is refused.
        bool const accepted = setThreadIoPriority(IoPriorityClass::RealTime, 5, true, true);
        return accepted ? 11 : 0;
    });
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    // The thread id stands between the two searched pieces and differs from run to run, so they
    // are looked for separately.
    EXPECT_NE(result.out.find("ioprio_set(PROCESS, "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(", RT | 5) failed:"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("succeed to fall back"), std::string::npos) << result.out;
}
