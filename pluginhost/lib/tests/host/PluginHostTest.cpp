/*
 * Exercises the plugin host's event handling, main loop, idle timer, shutdown, thread pool and
 * start-up failure. Actions and requests queue responses on a recording handler, and the end of a
 * host event sends them as one batch, so the recorded batches show where events begin and end.
 * Tests with threads post work to the host and run the loop on the test's own thread, which acts
 * as the main thread. Log lines are checked by capturing standard output around the loop.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/core/IOException.h"
#include "base/core/System.h"
#include "base/core/ThreadPool.h"
#include "base/core/ThreadPoolThread.h"
#include "plugin/messages/CompositePluginHostRequest.h"
#include "support/TestSupport.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

using Batches = std::vector<std::vector<std::string>>;

class PluginHostTest : public RecordingHostTest {
protected:
    SmartPtr<PluginHostAction> action(std::function<void()> body)
    {
        return SmartPtr<PluginHostAction>(new LambdaPluginHostAction(std::move(body)));
    }

    // Queues a response without sending it; it shows up in mBatches once the surrounding host
    // event ends.
    void respond(char const* name) { mHandler->queueResponse(SmartPtr<PluginHostResponse>(new TestResponse(name))); }
};

// Records the system's name of the worker that runs it.
class ThreadNameProbe : public base::core::ThreadPool::Task {
public:
    bool run() override
    {
        // Linux limits a thread name to 16 bytes including the terminator, so this buffer holds
        // the longest possible name.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        mName = name;
        return false;
    }
    // Written on the worker and read by the test, so the reader must first wait until the pool is
    // idle.
    std::string mName;
};

// The count includes the "." and ".." entries and the descriptor opened for the listing itself.
// That surplus is the same on each call, so results are meaningful only when compared with each
// other.
int openDescriptorCount()
{
    int count = 0;
    DIR* descriptors = opendir("/proc/self/fd");
    while (readdir(descriptors) != nullptr) {
        ++count;
    }
    closedir(descriptors);
    return count;
}

} // namespace

// End-of-event work can still add responses to the batch of the action that scheduled it, even
// when that work was scheduled by other end-of-event work. All three responses therefore leave
// together.
TEST_F(PluginHostTest, endOfEventWorkRunsBeforeTheBatchIsSent)
{
    std::vector<std::string> order;
    mHost->runAction(action([&] {
        respond("a");
        mHost->runAtEndOfEvent([&] {
            order.push_back("end 1");
            respond("b");
            // Queued by end-of-event work: runs in the same pass.
            mHost->runAtEndOfEvent([&] {
                order.push_back("end 2");
                respond("c");
            });
        });
        order.push_back("action");
        // The response "a" is already queued here, but nothing may be sent while the action is
        // still running.
        EXPECT_TRUE(mHandler->mBatches.empty());
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"action", "end 1", "end 2"}));
    EXPECT_EQ(mHandler->mBatches, (Batches{{"a", "b", "c"}}));
    // Both depths must return to zero, or later actions would look nested.
    EXPECT_EQ(mHost->getEventDepth(), 0);
    EXPECT_EQ(mHost->getActionDepth(), 0);
}

TEST_F(PluginHostTest, actionsArrivingDuringAnActionAreDeferredInOrder)
{
    std::vector<std::string> order;
    // The name is captured by value because the lambda runs after this helper has returned; the
    // order vector outlives it and can be captured by reference.
    auto deferred = [&](char const* name) {
        return action([&, name] {
            order.push_back(name);
            respond(name);
        });
    };
    SmartPtr<PluginHostRequest> liveness(new TestRequest(
        mHandler.get(), "check", [&](PluginHost&) {
            order.push_back("check");
            respond("check");
        },
        true));
    mHost->runAction(action([&] {
        order.push_back("outer begins");
        respond("outer");
        mHost->runAction(deferred("first"));
        mHost->runAction(deferred("second"));
        // Marked to run even when deferred: nested, in its own host event, whose end
        // also sends what the outer action queued so far.
        mHost->runAction(liveness);
        order.push_back("outer ends");
        respond("outer late");
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"outer begins", "check", "outer ends", "first", "second"}));
    // The nested check ends its own event and takes "outer" along, so "outer late" needs a second
    // batch. The deferred actions then each run in an event of their own, giving one batch each.
    EXPECT_EQ(mHandler->mBatches, (Batches{{"outer", "check"}, {"outer late"}, {"first"}, {"second"}}));
}

// A single request may be marked to run even when deferred, but a composite holding one does not
// inherit the mark. The whole batch waits for the outer action, which keeps "check" ahead of
// "next" as they were sent.
TEST_F(PluginHostTest, aBatchWithALivenessCheckIsDeferredLikeAnyOther)
{
    std::vector<std::string> order;
    std::vector<SmartPtr<PluginHostRequest>> requests;
    requests.emplace_back(new TestRequest(mHandler.get(), "check", [&](PluginHost&) { order.push_back("check"); }, true));
    requests.emplace_back(new TestRequest(mHandler.get(), "next", [&](PluginHost&) {
        order.push_back("next");
        respond("next");
    }));
    SmartPtr<PluginHostAction> batch(new CompositePluginHostRequest(requests));
    EXPECT_FALSE(batch->runsEvenWhenDeferred());
    mHost->runAction(action([&] {
        mHost->runAction(batch);
        order.push_back("outer");
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "check", "next"}));
    // The check queues no response, so the single batch holds just the answer of the second
    // request.
    EXPECT_EQ(mHandler->mBatches, (Batches{{"next"}}));
}

TEST_F(PluginHostTest, requestsOfOneBatchRunInOneEventAndAnswerInOneBatch)
{
    std::vector<SmartPtr<PluginHostRequest>> requests;
    for (char const* name : {"r1", "r2", "r3"}) {
        requests.emplace_back(new TestRequest(mHandler.get(), name, [this, name](PluginHost&) { respond(name); }));
    }
    // Tracing makes the host print the requests and responses it handles, which the assertions on
    // the log below rely on.
    mHost->setTrace(true);
    std::string const log = captureFd(1, [&] {
        runHostLoop(*mHost, [&] {
            mHost->handleRequests(requests);
            mHost->handleRequests({requests[0]});
            // An empty list must leave no batch behind, which is why just two batches are
            // expected.
            mHost->handleRequests({});
        });
    });
    EXPECT_EQ(mHandler->mBatches, (Batches{{"r1", "r2", "r3"}, {"r1"}}));
    // The count and the plural are both checked: three requests give "3 requests" while one gives
    // "1 request".
    EXPECT_NE(log.find("PluginHost: Received 3 requests:\n    TestRequest(_name: \"r1\")"), std::string::npos) << log;
    EXPECT_NE(log.find("PluginHost: Received 1 request:\n"), std::string::npos) << log;
    EXPECT_NE(log.find("PluginHost: Sending 3 responses:"), std::string::npos) << log;
    EXPECT_NE(log.find("PluginHost: Sending 1 response:"), std::string::npos) << log;
}

// Order is promised per posting thread, not between threads, so each poster gets its own list of
// the numbers seen.
TEST_F(PluginHostTest, actionsPostedFromSeveralThreadsRunOnTheMainThreadInOrder)
{
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 5000; // more than fits the 64-element pools of the table
    // Plain vectors are enough because the posted actions append to them on the main thread, and
    // the test reads them after the loop has ended.
    std::vector<std::vector<int>> seen(THREADS);
    std::atomic<int> offMainThread{0};
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < THREADS; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                mHost->postToMainThread([&, t, i] {
                    // A depth of 1 shows that each posted action runs directly in a host event,
                    // not nested inside another one.
                    if (!mHost->isMainThread() || mHost->getEventDepth() != 1) {
                        ++offMainThread;
                    }
                    seen[t].push_back(i);
                    // The action that brings the total to 4 * 5000 = 20000 ends the loop, so
                    // quitting cannot cut off work that is still queued.
                    if (++ran == THREADS * PER_THREAD) {
                        mHost->setQuit();
                    }
                });
            }
        });
    }
    // The loop must run before the joins: a poster blocked on a full queue can finish only while
    // the main thread drains it.
    mHost->run();
    for (std::thread& poster : posters) {
        poster.join();
    }
    EXPECT_EQ(offMainThread.load(), 0);
    for (int t = 0; t < THREADS; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(PER_THREAD));
        for (int i = 0; i < PER_THREAD; ++i) {
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
        }
    }
}

TEST_F(PluginHostTest, aPosterWaitsWhileTheQueueIsFullAndNothingIsLost)
{
    // One more than the queue holds: with a capacity of 16384, post number 16385 is the one that
    // has to wait.
    constexpr int COUNT = PluginHost::ACTION_QUEUE_CAPACITY + 1;
    std::atomic<int> posted{0};
    std::atomic<int> ran{0};
    int postedBeforeTheLoop = 0;
    std::string const log = captureFd(1, [&] {
        std::thread poster([&] {
            for (int i = 0; i < COUNT; ++i) {
                mHost->postToMainThread([&] {
                    if (++ran == COUNT) {
                        mHost->setQuit();
                    }
                });
                ++posted;
            }
        });
        // The main thread is not draining yet: the last post waits for a free slot.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Waits until the queue is full, with a time limit so that a failure ends in a failed
        // assertion instead of a hang.
        while (posted.load() < COUNT - 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Gives the last post time to get through if it would not block; without this pause the
        // count could look right by chance.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Must be read before the loop starts, since draining frees a slot and lets the last post
        // finish.
        postedBeforeTheLoop = posted.load();
        mHost->run();
        poster.join();
    });
    EXPECT_EQ(postedBeforeTheLoop, COUNT - 1);
    EXPECT_EQ(ran.load(), COUNT);
    size_t const overflow = log.find("Queue PluginHostAction overflow (capacity = 16384)");
    EXPECT_NE(overflow, std::string::npos) << log;
    // Searches on from just after the first match, so a second overflow message would be found.
    EXPECT_EQ(log.find("Queue PluginHostAction overflow", overflow + 1), std::string::npos) << "logged once";
}

TEST_F(PluginHostTest, runOnMainThreadRunsAtOnceThereAndPostsElsewhere)
{
    std::vector<std::string> order;
    runHostLoop(*mHost, [&] {
        mHost->runOnMainThread([&] { order.push_back("run at once"); });
        mHost->postToMainThread([&] { order.push_back("posted"); });
        // Joining here makes sure the post is queued before the body ends. It cannot deadlock,
        // because runOnMainThread on another thread queues the work and returns without waiting
        // for it to run.
        std::thread([&] { mHost->runOnMainThread([&] { order.push_back("from another thread"); }); }).join();
        order.push_back("body ends");
    });
    // The loop quits at the first wake-up after the body, but the drain that ran the
    // body goes on with what is queued behind it.
    EXPECT_EQ(order, (std::vector<std::string>{"run at once", "body ends", "posted", "from another thread"}));
}

// Both instances are created alike, and just one gets its initial notifications sent. That alone
// makes the idle timer call it, while the other must stay at zero calls.
TEST_F(PluginHostTest, ticksEvery40MillisecondsAndIdlesOnlyFinishedInstances)
{
    TestPluginApi::registerAll();
    // Instances need a library; any loadable one with a VST2 entry will do.
    std::string const library = testBinaryDirectory() + "/libhostrig_test_vst2.so";
    SmartPtr<PluginInstance> finished = mHost->createPluginInstance(
        {1, PluginApi::VST2, String(library.c_str()), String("1"), 44100, 256, false, 0, String(), String()});
    SmartPtr<PluginInstance> unfinished = mHost->createPluginInstance(
        {2, PluginApi::VST2, String(library.c_str()), String("1"), 44100, 256, false, 0, String(), String()});
    finished->sendInitialNotifications(); // no handler: nothing goes out
    // The casts rely on registerAll above, which makes the host create test instances that record
    // their calls.
    auto& finishedTest = static_cast<TestFormatInstance&>(*finished);
    auto& unfinishedTest = static_cast<TestFormatInstance&>(*unfinished);
    auto idleCount = [](TestFormatInstance& instance) {
        return static_cast<int>(instance.callsNamed("onMainThreadIdle").size());
    };

    // Wait for five ticks, however long a loaded machine takes; the timer only
    // guarantees that they are not closer than 40 ms.
    auto const start = std::chrono::steady_clock::now();
    std::thread quitter([&] {
        auto const deadline = start + std::chrono::seconds(20);
        while (idleCount(finishedTest) < 5 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Quitting is posted so that it takes effect on the main thread, inside the running loop.
        mHost->postToMainThread([&] { mHost->setQuit(); });
    });
    mHost->run();
    quitter.join();
    double const elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    int const ticks = idleCount(finishedTest);
    EXPECT_GE(ticks, 5);
    // The lower bound grows with the number of ticks seen: 5 ticks need at least 5 * 40 - 5 = 195
    // ms. The 5 ms allow for timer rounding, and there is no upper bound because a busy machine
    // may be slower.
    EXPECT_GE(elapsedMs, ticks * 40.0 - 5) << ticks << " ticks";
    EXPECT_EQ(idleCount(unfinishedTest), 0);

    mHost->destroyPluginInstance(*finished);
    mHost->destroyPluginInstance(*unfinished);
    // The local smart pointer still holds the instance after the host has destroyed it, so its
    // recorded calls can be read here.
    EXPECT_EQ(finishedTest.callsNamed("shutdown").size(), 1u);
}

// The request comes twice from another thread and once more after the loop has ended, yet the log
// may mention it a single time.
TEST_F(PluginHostTest, aShutdownRequestActsOnceAndEndsTheLoop)
{
    std::string const log = captureFd(1, [&] {
        std::thread requester([&] {
            mHost->requestShutdown();
            mHost->requestShutdown();
        });
        // Returns because of the shutdown request; no other code in this test asks the loop to
        // quit.
        mHost->run();
        requester.join();
        mHost->requestShutdown();
    });
    EXPECT_TRUE(mHost->isQuitting());
    size_t const first = log.find("PluginHost: Requesting shutdown");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("PluginHost: Requesting shutdown", first + 1), std::string::npos) << log;
    EXPECT_NE(log.find("PluginHost: platform run loop finished"), std::string::npos) << log;
    EXPECT_EQ(mHost->getConnection(), nullptr) << "the X connection is closed after the loop";
}

TEST_F(PluginHostTest, threadPoolFollowsTheRealtimeSetting)
{
    mHost->setRealtime(true);
    base::core::ThreadPool* first = mHost->getThreadPool();
    ASSERT_NE(first, nullptr);
    mHost->setRealtime(true);
    // Setting the same value again must keep the existing pool, so pointers handed out earlier
    // stay valid.
    EXPECT_EQ(mHost->getThreadPool(), first);
    // A worker names itself before it runs anything: the name a task sees is set.
    SmartPtr<ThreadNameProbe> probe(new ThreadNameProbe);
    // The task is queued first, then a worker is woken, and the wait ensures that the name has
    // been written before it is read.
    first->execute(probe.get(), false);
    first->signalWorkers(1);
    first->waitUntilIdle();
    EXPECT_EQ(probe->mName, "PluginsThreadPo") << "workers are named PluginsThreadPool-<n> (the system keeps 15 bytes)";
    mHost->setRealtime(false);
    EXPECT_NE(mHost->getThreadPool(), nullptr);
    // Without realtime the pool has one worker per online processor. The lower limit of 1 covers
    // sysconf returning -1 when the number is unknown.
    EXPECT_EQ(mHost->getThreadPool()->getNumThreads(), std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN))));
}

// The connection name follows "plugin" with no separator, so "-42-1" brings its own dash while
// "abc" gives "pluginabc". The worker index is printed as it is, even when negative.
TEST(PluginHostNamesTest, pipeNamesFollowTheConnectionName)
{
    EXPECT_EQ(PluginHost::getMainName(String("-42-1")).getStdString(), "tonvik/engine/plugin-42-1/main");
    EXPECT_EQ(PluginHost::getWorkerName(String("abc"), 3).getStdString(), "tonvik/engine/pluginabc/worker3");
    EXPECT_EQ(PluginHost::getWorkerName(String("abc"), -1).getStdString(), "tonvik/engine/pluginabc/worker-1");
}

TEST(PluginHostDisplayTest, noDisplayFailsWithAnIOException)
{
    char const* previous = getenv("DISPLAY");
    // Copied before setenv, which may invalidate the pointer returned by getenv.
    std::string const saved = previous != nullptr ? previous : "";
    setenv("DISPLAY", ":9999", 1);
    try {
        PluginHost::create();
        FAIL() << "created a host without a display";
    } catch (base::core::IOException const& e) {
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the given text.
        EXPECT_EQ(e.getMessage().getStdString().rfind("Could not open display", 0), 0u) << e.getMessage().getStdString();
    }
    // A failed creation must not leave a half-built host registered as the current instance.
    EXPECT_EQ(PluginHost::getInstance(), nullptr);
    // An unset variable is different from an empty one, so the original condition is restored
    // exactly for the tests that follow.
    if (previous != nullptr) {
        setenv("DISPLAY", saved.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

TEST(PluginHostLifetimeTest, aHostWhoseLoopNeverRanLeavesNoDescriptorOpen)
{
    ensureDisplay();
    PluginHost::create(); // warms up what stays open for the process (X libraries)
    // Taken after the warm-up, so descriptors that the libraries keep for the whole process do not
    // count as leaks.
    int const before = openDescriptorCount();
    for (int i = 0; i < 3; ++i) {
        PluginHost::create();
    }
    EXPECT_EQ(openDescriptorCount(), before);

    char const* previous = getenv("DISPLAY");
    std::string const saved = previous != nullptr ? previous : "";
    setenv("DISPLAY", ":9999", 1);
    // Repeating the failure makes even one descriptor lost per attempt show up as a difference of
    // three.
    for (int i = 0; i < 3; ++i) {
        EXPECT_THROW(PluginHost::create(), base::core::IOException);
    }
    setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(openDescriptorCount(), before) << "a failed start-up closes its eventfd too";
}
