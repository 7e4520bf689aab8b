// The run loop a VST3 instance offers its plug-in, over an instance of the test format
// and the host's real main loop: descriptors and timers firing inside host events,
// refusals with their once-only reports.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "plugin/host/PluginHost.h"
#include "support/InstanceTestSupport.h"
#include "support/TextCount.h"
#include "vst3/Vst3RunLoop.h"

using Steinberg::kInternalError;
using Steinberg::kInvalidArgument;
using Steinberg::kResultOk;
using Steinberg::tresult;

namespace {

// Counts its references and its calls, and whether each call came inside a host event.
template <class Interface>
class CountingHandler : public Interface {
public:
    // The host is kept by reference because called() asks it whether an event is being processed,
    // so the handler must not outlive the host.
    explicit CountingHandler(PluginHost& host) : mHost(host) {}
    // The out pointer is cleared before the refusal, so a caller that ignores the result finds
    // null and not a stale pointer.
    tresult PLUGIN_API queryInterface(Steinberg::TUID const, void** object) override
    {
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++mRefCount; }
    // Only counts and never deletes: the tests make their handlers as local variables, so a count
    // of zero must not free anything.
    Steinberg::uint32 PLUGIN_API release() override { return --mRefCount; }

    // Records one call. mCalls goes up last, so a thread that waits for it to reach a number also
    // sees the descriptor and the outside-event count of that call.
    void called(int32_t fd)
    {
        mLastFd = fd;
        if (!mHost.isProcessingEventOnMainThread()) {
            mCallsOutsideEvent++;
        }
        mCalls++;
    }

    PluginHost& mHost;
    // Starts at 1 for the test's own hold. A count back at 1 therefore means that the run loop has
    // given back every reference it took.
    std::atomic<int32_t> mRefCount{1};
    std::atomic<int32_t> mCalls{0};
    std::atomic<int32_t> mCallsOutsideEvent{0};
    // -1 stands for no descriptor, both before the first call and after a timer call.
    std::atomic<int32_t> mLastFd{-1};
};

class EventHandler : public CountingHandler<Steinberg::Linux::IEventHandler> {
public:
    using CountingHandler::CountingHandler;
    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor fd) override
    {
        // An eventfd is read as one 8-byte counter. The read sets the counter back to zero, so the
        // descriptor stops being readable; without it the main loop would find it ready again and
        // again.
        uint64_t count = 0;
        [[maybe_unused]] ssize_t const done = read(fd, &count, sizeof count); // the plug-in reads its descriptor
        called(fd);
    }
};

class TimerHandler : public CountingHandler<Steinberg::Linux::ITimerHandler> {
public:
    using CountingHandler::CountingHandler;
    // A timer call carries no descriptor, so the handler records -1 and shares the counting with
    // the event handler.
    void PLUGIN_API onTimer() override { called(-1); }
};

bool isOpen(int fd)
{
    // F_GETFD changes nothing and fails for a closed number. The answer is about the number, so it
    // holds only until the process opens something else that gets the same one.
    return fcntl(fd, F_GETFD) != -1;
}

// Waits (without a time limit of its own: the test's timeout ends a hang) until the
// condition holds, looking now and then.
void waitFor(std::function<bool()> const& condition)
{
    while (!condition()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs a Vst3RunLoop over lists that belong to the fixture. The loop fills them as handlers are
// registered, so a test can look at the entries directly through eventHandlerFds() and timerFds().
class Vst3RunLoopTest : public InstanceRecordingTest {
protected:
    void SetUp() override
    {
        InstanceRecordingTest::SetUp();
        mRunLoop = std::make_unique<Vst3RunLoop>(finished("test.plain"), mEventHandlers, mTimers, mFaults);
    }
    void TearDown() override
    {
        // The run loop goes before the base class tears down, since it was built over an instance
        // that the base fixture handed out.
        mRunLoop.reset();
        InstanceRecordingTest::TearDown();
    }

    // The order is that of registration, which the tests rely on when they compare whole lists.
    std::vector<int32_t> eventHandlerFds() const
    {
        std::vector<int32_t> fds;
        for (Vst3RunLoopEventHandler const& entry : mEventHandlers) {
            fds.push_back(entry.fd);
        }
        return fds;
    }
    // As with the event handlers, index n belongs to the n-th registered timer; the timer test
    // uses this to pick the descriptor of one handler.
    std::vector<int32_t> timerFds() const
    {
        std::vector<int32_t> fds;
        for (Vst3RunLoopTimer const& entry : mTimers) {
            fds.push_back(entry.fd);
        }
        return fds;
    }

    // Runs the main loop until `condition` holds.
    void runUntil(std::function<bool()> const& condition)
    {
        // The condition is polled while the main loop is running, so it should read atomics such
        // as the counters of CountingHandler.
        driveHostLoop(*mHost, [&] { waitFor(condition); });
    }

    // The log lines of `body` that report misbehaviour.
    static std::string misbehaviour(std::function<void()> const& body) { return captureFd(1, body); }

    // The lists and the faults are declared before the run loop that works on them, so they are
    // destroyed after it even if TearDown() did not reset it.
    std::vector<Vst3RunLoopEventHandler> mEventHandlers;
    std::vector<Vst3RunLoopTimer> mTimers;
    // Each test gets a new fixture and with it new faults, so a report made in one test cannot
    // silence the same report in another.
    Vst3RunLoop::Faults mFaults;
    std::unique_ptr<Vst3RunLoop> mRunLoop;
};

} // namespace

TEST_F(Vst3RunLoopTest, descriptorCallsRunInsideHostEventsAndOneUnregisterRemovesEveryDescriptor)
{
    EventHandler handler(*mHost);
    EventHandler other(*mHost);
    // A counter of 1 makes the first descriptor readable at once, while the second starts at 0 and
    // is never written. Only the first can fire, which is why mLastFd can be compared with it.
    int const first = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
    int const second = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::string log = misbehaviour([&] {
        EXPECT_EQ(mRunLoop->registerEventHandler(&handler, first), kResultOk);
        EXPECT_EQ(mRunLoop->registerEventHandler(&handler, second), kResultOk);
        // The same descriptor under another handler: refused, reported with the number.
        EXPECT_EQ(mRunLoop->registerEventHandler(&other, first), kInvalidArgument);
        EXPECT_EQ(mRunLoop->registerEventHandler(nullptr, first), kInvalidArgument);
        EXPECT_EQ(mRunLoop->registerEventHandler(&other, -1), kInvalidArgument);
    });
    EXPECT_EQ(countOf(log, "IRunLoop::registerEventHandler() was called twice for the same file descriptor: " +
                               std::to_string(first)),
              1u);
    EXPECT_EQ(countOf(log, "IRunLoop::registerEventHandler() was called with a null event handler"), 1u);
    EXPECT_EQ(countOf(log, "IRunLoop::registerEventHandler() was called with an invalid file descriptor"), 1u);
    EXPECT_EQ(eventHandlerFds(), (std::vector<int32_t>{first, second}));
    // One reference of the test's own plus two for each of the two descriptors: 1 + 2 * 2 = 5.
    EXPECT_EQ(handler.mRefCount.load(), 5); // the list's and the loop callback's, per descriptor

    runUntil([&] { return handler.mCalls.load() >= 1; });
    EXPECT_EQ(handler.mLastFd.load(), first);
    EXPECT_EQ(handler.mCallsOutsideEvent.load(), 0);

    // Unregistering names only the handler, so this one call has to drop both entries and take the
    // count from 5 back to 1.
    EXPECT_EQ(mRunLoop->unregisterEventHandler(&handler), kResultOk);
    EXPECT_TRUE(eventHandlerFds().empty());
    EXPECT_EQ(handler.mRefCount.load(), 1);
    // The other handler was refused twice, and a refusal must not leave a reference behind.
    EXPECT_EQ(other.mRefCount.load(), 1);
    // The descriptors stay the plug-in's own.
    EXPECT_TRUE(isOpen(first));
    EXPECT_TRUE(isOpen(second));

    log = misbehaviour([&] {
        // The handler is unknown by now and the other one never was known. Both calls are refused,
        // yet they share a single report, because that fault is reported once and not once per
        // handler.
        EXPECT_EQ(mRunLoop->unregisterEventHandler(&handler), kInvalidArgument);
        EXPECT_EQ(mRunLoop->unregisterEventHandler(&other), kInvalidArgument);
        EXPECT_EQ(mRunLoop->unregisterEventHandler(nullptr), kInvalidArgument);
    });
    EXPECT_EQ(countOf(log, "IRunLoop::unregisterEventHandler() was called with an an unknown event handler"), 1u);
    EXPECT_EQ(countOf(log, "IRunLoop::unregisterEventHandler() was called with a *null* event handler"), 1u);
    // Unregistering left both descriptors open, so closing them falls to the test, as it would to
    // a plug-in.
    close(first);
    close(second);
}

TEST_F(Vst3RunLoopTest, descriptorTheMainLoopAlreadyWatchesIsRefusedAndStaysTheHosts)
{
    // The counter of 1 makes the descriptor readable as soon as the loop runs, so the host's
    // callback is due without any further write.
    int const fd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
    std::atomic<int32_t> hostCalls{0};
    // Stands for the host's own X connection or another instance's descriptor.
    ASSERT_TRUE(mHost->getEventLoop().addFd(fd, EPOLLIN, [&](uint32_t) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t const done = read(fd, &count, sizeof count);
        hostCalls++;
    }));
    EventHandler handler(*mHost);
    std::string const log = misbehaviour([&] {
        // The same refusal twice: both calls get the error, but the log may hold only one line.
        EXPECT_EQ(mRunLoop->registerEventHandler(&handler, fd), kInvalidArgument);
        EXPECT_EQ(mRunLoop->registerEventHandler(&handler, fd), kInvalidArgument);
    });
    EXPECT_EQ(countOf(log, "Plug-in misbehaving: IRunLoop::registerEventHandler() was called for a file descriptor "
                           "the host cannot watch: " +
                               std::to_string(fd)),
              1u);
    EXPECT_TRUE(eventHandlerFds().empty());
    EXPECT_EQ(handler.mRefCount.load(), 1);
    // The refused registrations left no entry, so there is nothing to unregister for this handler
    // either.
    misbehaviour([&] { EXPECT_EQ(mRunLoop->unregisterEventHandler(&handler), kInvalidArgument); });
    // The refusal must not have replaced or removed the host's own watch: its callback still
    // fires, and the plug-in's handler stays at zero calls.
    runUntil([&] { return hostCalls.load() >= 1; });
    EXPECT_EQ(handler.mCalls.load(), 0);
    // The callback holds fd and hostCalls by reference, so it has to leave the loop before these
    // locals end, and before the descriptor number is closed and can be reused.
    mHost->getEventLoop().removeFd(fd);
    close(fd);
}

TEST_F(Vst3RunLoopTest, timersAreArmedWithTheirPeriodFireInsideHostEventsAndCloseOnUnregister)
{
    TimerHandler slow(*mHost);
    TimerHandler never(*mHost);
    TimerHandler fast(*mHost);
    // The period is in milliseconds: 1500 becomes 1 second and 500000000 nanoseconds in the checks
    // below.
    EXPECT_EQ(mRunLoop->registerTimer(&slow, 1500), kResultOk);
    EXPECT_EQ(mRunLoop->registerTimer(&never, 0), kResultOk);
    EXPECT_EQ(mRunLoop->registerTimer(&fast, 1), kResultOk);
    std::vector<int32_t> const fds = timerFds();
    ASSERT_EQ(fds.size(), 3u);

    itimerspec spec{};
    // Only the interval is compared on the running timer, because it_value counts down the time
    // left. The first delay is checked on the result of getTimerSpec() instead.
    ASSERT_EQ(timerfd_gettime(fds[0], &spec), 0);
    EXPECT_EQ(spec.it_interval.tv_sec, 1);
    EXPECT_EQ(spec.it_interval.tv_nsec, 500000000L);
    itimerspec const armed = Vst3RunLoop::getTimerSpec(1500);
    EXPECT_EQ(armed.it_value.tv_sec, 1);
    EXPECT_EQ(armed.it_value.tv_nsec, 500000000L);
    // A period of 0 leaves the timer disarmed, yet registered.
    ASSERT_EQ(timerfd_gettime(fds[1], &spec), 0);
    // For a timerfd, an it_value of zero means disarmed.
    EXPECT_EQ(spec.it_value.tv_sec, 0);
    EXPECT_EQ(spec.it_value.tv_nsec, 0);

    std::string const log = misbehaviour([&] {
        // The handler object alone decides: a different period does not make it a second timer.
        EXPECT_EQ(mRunLoop->registerTimer(&slow, 10), kInvalidArgument);
        EXPECT_EQ(mRunLoop->registerTimer(nullptr, 10), kInvalidArgument);
    });
    EXPECT_EQ(countOf(log, "IRunLoop::registerTimer() was called twice for the same timer handler object"), 1u);
    EXPECT_EQ(countOf(log, "IRunLoop::registerTimer() was called with a null timer handler"), 1u);

    // Two calls show that the timer repeats; a one-shot timer would stop at the first.
    runUntil([&] { return fast.mCalls.load() >= 2; });
    EXPECT_EQ(fast.mCallsOutsideEvent.load(), 0);
    EXPECT_EQ(never.mCalls.load(), 0);

    EXPECT_EQ(mRunLoop->unregisterTimer(&fast), kResultOk);
    // Unlike an event descriptor, a timer's descriptor is made by the run loop, which therefore
    // closes it. Index 2 is the fast timer, the third one registered.
    EXPECT_FALSE(isOpen(fds[2]));
    EXPECT_EQ(fast.mRefCount.load(), 1);

    // An unknown handler: refused every time, reported once.
    std::string const unknown = misbehaviour([&] {
        EXPECT_EQ(mRunLoop->unregisterTimer(&fast), kInvalidArgument);
        EXPECT_EQ(mRunLoop->unregisterTimer(&fast), kInvalidArgument);
    });
    EXPECT_EQ(countOf(unknown, "IRunLoop::unregisterTimer() was called with an an unknown timer handler"), 1u);
    EXPECT_EQ(mRunLoop->unregisterTimer(&slow), kResultOk);
    EXPECT_EQ(mRunLoop->unregisterTimer(&never), kResultOk);
}
