// The client of a child host over the real pipes: a host of the tests' own
// (hostrig_fake_host, which scripts answers and faults) and a real Hostrig child.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/core/IOException.h"
#include "base/core/NamedPipe.h"
#include "base/core/SmartPtr.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/client/RemotePluginAudioContextProxy.h"
#include "plugin/client/RemotePluginHostProxy.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/messages/ContextMenuInfo.h"
#include "plugin/messages/notifications/ParameterContextMenuNotifications.h"
#include "support/ClientTestSupport.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"

using base::core::SmartPtr;

namespace {

// Drives the client of a plugin host process over real pipes and checks which requests leave,
// which events come back and how the child ends. A test gets a proxy from the fixture, sends
// requests with recording handlers and waits on one event log, written by handlers, listeners and
// the manager, often from other threads. What reached the child is checked from the outside: from
// the file the fake host logs to, from captured standard output or from the test plug-in's
// journal. Requests without urgency pile up in the proxy until a ping, a creation or the shutdown
// sends them as one batch, so the order of calls in a test decides the batches it expects.
class RecordingManager : public RemotePluginHostProxyManager {
public:
    explicit RecordingManager(ClientEventLog& log) : mLog(log) {}
    void onPluginHostDied(RemotePluginHostProxy&, base::core::String const& reason) override
    {
        mLog.add("died: " + reason.getStdString());
    }

private:
    // Held by reference, so the log has to exist for as long as a death can still be reported.
    ClientEventLog& mLog;
};

std::string fakeHostPath()
{
    // getenv gives null for a variable that is not set, and a std::string must not be built from
    // null; the empty path stands in for it.
    char const* path = getenv("HOSTRIG_FAKE_HOST");
    return path != nullptr ? path : "";
}

bool contains(std::string const& text, std::string const& part)
{
    return text.find(part) != std::string::npos;
}

// Waits until the condition holds; false when it did not within 30 s.
bool waitUntil(std::function<bool()> const& condition)
{
    // The steady clock does not jump when the system time is set. The condition is tested before
    // the deadline in each round, so one that came true during the last sleep still counts.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A listener that raises a flag when its object is deleted.
class DeletionFlag : public RecordingListener {
public:
    // The flag belongs to the caller and has to outlive this object. It is atomic because the
    // destructor may run on another thread than the one polling the flag.
    DeletionFlag(ClientEventLog& log, std::atomic<bool>& deleted) : RecordingListener(log), mDeleted(deleted) {}
    ~DeletionFlag() override { mDeleted.store(true); }

private:
    std::atomic<bool>& mDeleted;
};

// Gives each test a fresh event log, manager and host log file. A child finds the log file through
// its environment, so the variable is set before anything is launched.
class RemotePluginHostProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As the program's entry does: a write to a child that died fails instead.
        signal(SIGPIPE, SIG_IGN);
        // The count of 2 comes back in the child's arguments and also bounds how many remote audio
        // threads a proxy asks for. The shared memory whose name the child gets belongs to this
        // server, so it has to exist before a launch.
        PluginAudioThreadContextManager::initServer(2);
        // A writable array, not a pointer to a literal, because mkstemp writes the chosen name
        // over the six X characters.
        char path[] = "/tmp/hostrig-fake-host-XXXXXX";
        int const fd = mkstemp(path);
        // Only the file and its name are needed here; the child opens it by path.
        close(fd);
        mLogPath = path;
        setenv("FAKE_HOST_LOG", path, 1);
        mManager = new RecordingManager(mLog);
    }
    void TearDown() override
    {
        // The locals of the test body are gone by now, its proxy references among them, so the
        // audio thread state they used is shut down last.
        unsetenv("FAKE_HOST_LOG");
        unlink(mLogPath.c_str());
        PluginAudioThreadContextManager::shutdown();
    }

    // The scenario goes where a real launch passes the plug-in's name and reaches the fake host as
    // an argument, which picks its script from it. Without an executor, replies and the host's
    // death are handled on the proxy's response thread.
    SmartPtr<RemotePluginHostProxy> launch(std::string const& scenario, bool dpiAware = true,
                                           PluginHostProxyExecutor* executor = nullptr)
    {
        return RemotePluginHostProxy::create(executor, mManager.get(), base::core::String(fakeHostPath().c_str()),
                                             base::core::String(scenario.c_str()), 44100, 256, dpiAware);
    }
    SmartPtr<RemotePluginHostProxy> launchHostrig()
    {
        ensureDisplay();
        return RemotePluginHostProxy::create(nullptr, mManager.get(), getenv("HOSTRIG_PROGRAM"), "PluginTest", 44100,
                                             256, true);
    }
    // The fake host's log lines.
    std::vector<std::string> hostLog()
    {
        // Read afresh on each call, since the child may still be writing. Only lines closed by a
        // newline are returned: "a\nb" gives just "a", so a half-written line cannot be compared
        // by mistake.
        std::vector<std::string> lines;
        std::string const text = base::core::testing::readWholeFile(mLogPath);
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    std::vector<std::string> batches()
    {
        std::vector<std::string> result;
        for (std::string const& line : hostLog()) {
            // rfind with position 0 can match only at the start, which makes it a prefix test; the
            // tests below use it the same way.
            if (line.rfind("batch:", 0) == 0) {
                result.push_back(line);
            }
        }
        return result;
    }
    // The name is put before each event of this handler, as in "ping: reply PluginHostVoidReply".
    // The bare pointer is meant to go straight into a proxy call or a SmartPtr.
    RecordingReplyHandler* handler(std::string const& name) { return new RecordingReplyHandler(mLog, name); }

    // Declared before the manager, which refers to it: members are destroyed in reverse order, so
    // the fixture lets go of the manager first.
    ClientEventLog mLog;
    SmartPtr<RecordingManager> mManager;
    std::string mLogPath;
};

// The request's type name as the fake host writes it in its batch lines.
char const* const KEYS = "SetIsComputerKeyboardNoteInputEnabledRequest";

} // namespace

// Launches two children one after the other and compares the start of the shared log file line by
// line. The nine arguments count the program path as the first.
TEST_F(RemotePluginHostProxyTest, theChildGetsNineArgumentsAndTheHostLibraryPath)
{
    // Set for the first launch only. The child should see the value as LD_LIBRARY_PATH, while the
    // second one shows what happens without it.
    setenv("HOSTRIG_LIBRARY_PATH", "/opt/hostrig-libraries", 1);
    SmartPtr<RemotePluginHostProxy> first = launch("serve");
    unsetenv("HOSTRIG_LIBRARY_PATH");
    // Taken now because the proxy is released before the id is compared.
    std::string const id = first->getConnectionId().getStdString();
    EXPECT_GT(first->getProcessId(), 0);
    first = nullptr; // the last reference shuts the child down
    SmartPtr<RemotePluginHostProxy> second = launch("serve", false);
    std::string const pid = std::to_string(getpid());
    // An id is the client's process id, a dash and a running number. If the first is 4242-3, the
    // number is 3 and the second launch has to be 4242-4.
    ASSERT_EQ(id.rfind(pid + "-", 0), 0u) << id;
    int const number = std::stoi(id.substr(pid.size() + 1));
    EXPECT_EQ(second->getConnectionId().getStdString(), pid + "-" + std::to_string(number + 1));
    second = nullptr;

    // The last argument of both children: the name under which they find the shared memory of this
    // process.
    std::string const memory = PluginAudioThreadContextManager::getInstance()->getSharedMemory()->getName().getStdString();
    std::string const program = fakeHostPath();
    std::vector<std::string> const lines = hostLog();
    // The order is fixed because releasing the first proxy ends its child before the second one
    // starts, so the two never mix their lines.
    std::vector<std::string> const expected{
        "arguments: " + program + " host serve " + id + " 2 44100 256 dpi-aware " + memory,
        "LD_LIBRARY_PATH=/opt/hostrig-libraries",
        "batch: ShutdownRequest",
        "arguments: " + program + " host serve " + pid + "-" + std::to_string(number + 1) +
            " 2 44100 256 not-dpi-aware " + memory,
    };
    // Three lines for each child: arguments, library path and shutdown batch. The assertion ends
    // the test before an index below could run past the end.
    ASSERT_GE(lines.size(), 6u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i], expected[i]);
    }
    // Without the variable the child inherits the environment as it is.
    char const* inherited = getenv("LD_LIBRARY_PATH");
    // The fake host writes "(unset)" for a missing variable, so both states of this process's own
    // environment can be compared.
    EXPECT_EQ(lines[4], std::string("LD_LIBRARY_PATH=") + (inherited != nullptr ? inherited : "(unset)"));
}

TEST_F(RemotePluginHostProxyTest, requestIdsCountFromOneAndDeferredRequestsShareTheFlushingBatch)
{
    // Results are carried out of the captured block in these variables and checked once standard
    // output is back in place.
    bool pinged = false;
    int32_t exitCode = -1;
    // Assertions stay outside: gtest reports on the captured output.
    std::string const output = captureFd(1, [&] {
        // Created inside the block, so that what the proxy prints from launch to release falls
        // into the captured text.
        SmartPtr<RemotePluginHostProxy> proxy = launch("serve");
        proxy->setIsComputerKeyboardNoteInputEnabled(true);
        proxy->setIsComputerKeyboardNoteInputEnabled(false);
        // The ping sends the batch and takes the two deferred requests with it. It has id 1
        // although it is the third request, because only requests that expect a reply are
        // numbered.
        proxy->ping(handler("ping"));
        proxy->setIsComputerKeyboardNoteInputEnabled(true);
        proxy->miniCurveDisplayIsObserved(1, true);
        // Takes id 2 at once but stays queued. The two calls after it queue behind it, and all
        // five leave together when the shutdown sends what is waiting.
        proxy->checkIsResponding(handler("check"));
        proxy->setIsComputerKeyboardNoteInputEnabled(true);
        proxy->setIsComputerKeyboardNoteInputEnabled(false);
        pinged = mLog.waitForEvent("ping: reply PluginHostVoidReply");
        proxy->shutdown();
        // A repeated shutdown has to be harmless: it waits for the process again but sends no
        // second request.
        proxy->shutdown();
        exitCode = proxy->getExitCode();
    });
    EXPECT_TRUE(pinged);
    EXPECT_EQ(exitCode, 0);
    // The liveness check is deferred like most requests; the shutdown sends what was
    // deferred first, so the child still ends with 0.
    std::string const keys = KEYS;
    // Compared as a whole, so an extra batch, a split one or a changed order fails. A number after
    // # is the request id; requests without one expect no reply.
    EXPECT_EQ(batches(), (std::vector<std::string>{"batch: " + keys + " " + keys + " PingRequest#1",
                                                   "batch: " + keys + " MiniCurveDisplayIsObservedRequest "
                                                       "CheckIsRespondingRequest#2 " + keys + " " + keys,
                                                   "batch: ShutdownRequest"}));
    EXPECT_TRUE(contains(output, "Sending a shutdown request to the plugin host")) << output;
    // The text has to appear twice, although the log holds a single ShutdownRequest.
    std::size_t const waiting = output.find("Waiting for plugin host process to exit");
    ASSERT_NE(waiting, std::string::npos) << output;
    EXPECT_NE(output.find("Waiting for plugin host process to exit", waiting + 1), std::string::npos) << output;
    EXPECT_TRUE(contains(output, "Plugin host process exited with code: 0")) << output;
}

// Each scenario breaks the answer to the ping in another way. The outcome has to be the same: the
// waiting request fails first, then the manager is told once, and later requests are refused.
TEST_F(RemotePluginHostProxyTest, aBrokenResponseBatchReportsTheHostDeadWithoutACrash)
{
    struct Case {
        char const* scenario;
        std::string reason;
    };
    // The reasons are compared as prefixes. Rows that end in a colon leave the detail after it
    // open and pin only the fixed part.
    std::vector<Case> const cases{
        {"unawaited", "Could not read repsonses: Invalid async request id 7"},
        {"truncated", "Could not read repsonses: "},
        {"unknown-notification", "Could not read repsonses: Unknown notification type"},
        {"die-after-batch", "Could not read repsonses: "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.scenario);
        // A log of its own for each round, so the event counts start from zero; the manager is
        // replaced to match.
        ClientEventLog log;
        mManager = new RecordingManager(log);
        SmartPtr<RemotePluginHostProxy> proxy = launch(c.scenario);
        proxy->ping(new RecordingReplyHandler(log, "ping"));
        // Waits for both events, since the response thread reports them in its own time.
        std::vector<std::string> events = log.waitFor(2);
        ASSERT_EQ(events.size(), 2u);
        // The awaited request fails, the manager hears of it once.
        EXPECT_EQ(events[0].rfind("ping: error Plugin host died: " + c.reason, 0), 0u) << events[0];
        EXPECT_EQ(events[1].rfind("died: " + c.reason, 0), 0u) << events[1];
        EXPECT_TRUE(proxy->isHostGone());
        // What is sent afterwards is answered at once, and the manager is not told again.
        proxy->ping(new RecordingReplyHandler(log, "late"));
        // Read without waiting: a refused ping has answered its handler before the call returns.
        events = log.events();
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[2], "late: error Plugin host died: Error sending request to plug-in host: Communication lost "
                             "with plugin host process");
        // Needed even though the host is gone, because the exit code is asked for afterwards.
        proxy->shutdown();
        if (std::string(c.scenario) == "die-after-batch") {
            // A process that exits with 5 has a raw wait status of 5 shifted left by 8 bits, which
            // is 1280.
            EXPECT_EQ(proxy->getExitCode(), 5) << "the exit status, not the raw wait status";
        }
        // After a shutdown a real exit code has to replace -1, whichever way the child ended.
        EXPECT_NE(proxy->getExitCode(), -1);
    }
}

TEST_F(RemotePluginHostProxyTest, aNotificationAndAReplyOfOneBatchArriveInBatchOrder)
{
    SmartPtr<RemotePluginHostProxy> proxy = launch("notification-then-reply");
    SmartPtr<RecordingListener> listener(new RecordingListener(mLog));
    // Registered by hand because no instance is created here. The notification in this scenario
    // names instance 2 and is delivered by that number.
    proxy->registerNotificationListener(2, listener.get());
    proxy->ping(handler("ping"));
    EXPECT_EQ(mLog.waitFor(2), (std::vector<std::string>{"modified 2", "ping: reply PluginHostVoidReply"}));
    // Both on the response thread, in one call: there is no executor.
    std::vector<std::thread::id> const threads = mLog.threads();
    // The thread list runs parallel to the event list, so index 0 belongs to the notification and
    // index 1 to the reply.
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_NE(threads[0], std::this_thread::get_id());
    // Until then the response thread may hold the proxy (and release it last).
    proxy->shutdown();
}

// Uses the scenario that answers a request nobody waits for, so that both a failed handler and the
// manager's report pass through the executor.
TEST_F(RemotePluginHostProxyTest, withAnExecutorRepliesAndTheHostsDeathAreHandledOnItsThread)
{
    // Declared before the proxy, so that it is destroyed after this reference to the proxy and is
    // still there for work handed to it.
    SerialExecutor executor;
    SmartPtr<RemotePluginHostProxy> proxy = launch("unawaited", true, &executor);
    proxy->ping(handler("ping"));
    std::vector<std::string> const events = mLog.waitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "ping: error Plugin host died: Could not read repsonses: Invalid async request id 7");
    EXPECT_EQ(events[1], "died: Could not read repsonses: Invalid async request id 7");
    // Holds for the handler's error and for the manager's call alike: neither may be made directly
    // from the response thread.
    for (std::thread::id thread : mLog.threads()) {
        EXPECT_EQ(thread, executor.getThreadId());
    }
    proxy->shutdown();
}

// An error reply concerns only the request it answers. The handler gets the host's own text
// without the "Plugin host died" prefix, and the connection stays up.
TEST_F(RemotePluginHostProxyTest, anErrorReplyReachesTheHandlerWithItsMessage)
{
    SmartPtr<RemotePluginHostProxy> proxy = launch("error-reply");
    proxy->ping(handler("ping"));
    EXPECT_EQ(mLog.waitFor(1), std::vector<std::string>{"ping: error Could not do it: no reason"});
    EXPECT_FALSE(proxy->isHostGone());
    proxy->shutdown();
}

// Covers the two ways a launch can fail before the pipes are connected: the child ends, or it
// stays alive and does not connect. Both have to throw from the launch and leave no pipe files
// behind.
TEST_F(RemotePluginHostProxyTest, aChildThatEndsOrStaysAwayBeforeConnectingFailsTheLaunch)
{
    struct Case {
        char const* scenario;
        std::string message;
    };
    std::vector<Case> const cases{
        {"exit-3", "Error initializing plug-in host process: Plugin host process exited with code: 3 before it connected"},
        {"never-connect", "Error initializing plug-in host process: Plugin host process did not connect within 300 ms"},
    };
    // The timeout is shared by all proxies, so it is put back after the loop. The 300 also appears
    // in the expected message of the second case.
    RemotePluginHostProxy::setConnectTimeout(300);
    std::string const pid = std::to_string(getpid());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.scenario);
        // The launch after this one is numbered one higher.
        int const number = std::stoi(launch("serve")->getConnectionId().getStdString().substr(pid.size() + 1)) + 1;
        // Stays empty when the launch does not throw, so the comparison below fails in that case
        // too. The number above comes from a short-lived launch: if that one was 7, the failing
        // launch uses 8, which it cannot report itself because it returns no proxy.
        std::string message;
        try {
            launch(c.scenario);
        } catch (base::core::IOException const& e) {
            message = e.getMessage().getStdString();
        }
        EXPECT_EQ(message, c.message);
        // Its pipe files are gone.
        base::core::String const name = PluginHost::getMainName(base::core::String((pid + "-" + std::to_string(number)).c_str()));
        // Each direction has a pipe file of its own. access gives 0 for an existing file, so any
        // other result is what the test wants.
        for (bool toClient : {true, false}) {
            EXPECT_NE(access(base::core::getNamedPipePath(name, toClient).getStdString().c_str(), F_OK), 0);
        }
    }
    RemotePluginHostProxy::setConnectTimeout(RemotePluginHostProxy::CONNECT_TIMEOUT_MS);
    EXPECT_TRUE(mLog.events().empty()) << "a failed launch tells no manager";
}

// Covers the case in which the proxy is destroyed by the very thread that serves it. The child
// still has to get its shutdown request and be reaped, and the proxy has to be deleted completely.
TEST_F(RemotePluginHostProxyTest, releasingTheLastReferenceOnTheResponseThreadEndsTheChild)
{
    SmartPtr<RemotePluginHostProxy> proxy = launch("serve");
    // Read now because the proxy is gone when it is needed. Signal 0 sends nothing and only asks
    // whether the process exists; a child that ended but was not reaped still counts as existing.
    int32_t const pid = proxy->getProcessId();
    // The proxy's listener references go last when the proxy is deleted.
    std::atomic<bool> deleted{false};
    {
        // Once this scope ends only the proxy holds the listener, so the flag going up shows that
        // the proxy itself was deleted.
        SmartPtr<DeletionFlag> flag(new DeletionFlag(mLog, deleted));
        proxy->registerNotificationListener(1, flag.get());
    }
    // Kept in a reference of its own so that the action after the reply can be set before the ping
    // is sent.
    SmartPtr<RecordingReplyHandler> ping(handler("ping"));
    // The handler runs on the response thread and drops the only reference there.
    ping->mAfterReply = [&proxy] { proxy = nullptr; };
    // From here on this thread must leave the proxy variable alone, as the response thread clears
    // it.
    proxy->ping(ping);
    ASSERT_TRUE(mLog.waitForEvent("ping: reply PluginHostVoidReply"));
    // The child got the shutdown and was reaped: its process id is gone.
    EXPECT_TRUE(waitUntil([pid] { return kill(pid, 0) != 0; }));
    // The two batches are the ping and the shutdown. They are polled for because the child is
    // ended by another thread, with no event to wait for.
    EXPECT_TRUE(waitUntil([this] { return batches().size() == 2; }));
    EXPECT_EQ(batches().back(), "batch: ShutdownRequest");
    EXPECT_TRUE(waitUntil([&deleted] { return deleted.load(); }));
}

// A real Hostrig child, as the test action drives one.
TEST_F(RemotePluginHostProxyTest, aHostrigChildAnswersCancelsAndEndsWithZero)
{
    std::vector<std::string> events;
    std::string const output = captureFd(1, [&] {
        SmartPtr<RemotePluginHostProxy> proxy = launchHostrig();
        proxy->setIsComputerKeyboardNoteInputEnabled(true);
        proxy->setIsComputerKeyboardNoteInputEnabled(false);
        proxy->ping(handler("ping"));
        // The first reply is awaited so that the events of the next batch follow it in a known
        // order.
        mLog.waitFor(1);
        // Instance 5 does not exist: the host answers nothing, the destroy cancels.
        proxy->unloadPlugin(5, handler("unload"));
        // The unload handler would otherwise wait forever, as no reply comes for it; destroying
        // the instance answers it with a cancellation on the client's side.
        proxy->destroyPluginInstance(5);
        proxy->checkIsResponding(handler("check"));
        proxy->ping(handler("second ping"));
        // The count includes the first ping. The liveness check is deferred and leaves with the
        // second ping, so its reply comes before that ping's.
        events = mLog.waitFor(4);
        // A deferred request still leaves before the shutdown request.
        proxy->setIsComputerKeyboardNoteInputEnabled(true);
        proxy->shutdown();
    });
    EXPECT_EQ(events, (std::vector<std::string>{"ping: reply PluginHostVoidReply", "unload: cancelled",
                                                "check: reply none", "second ping: reply PluginHostVoidReply"}));
    EXPECT_TRUE(contains(output, "Plug-in host process successfully initialized")) << output;
    EXPECT_TRUE(contains(output, "PluginHost: Exiting due to shutdown")) << output;
    EXPECT_TRUE(contains(output, "Plugin host process exited with code: 0")) << output;
    // An orderly end must not look like a lost connection to either side, so none of these texts
    // may be printed.
    for (char const* failure : {"Could not read repsonses", "Error sending request", "Client died", "exiting with code 1"}) {
        EXPECT_FALSE(contains(output, failure)) << output;
    }
}

// Kills the child from outside while it is idle, which is different from a host that breaks off in
// the middle of an answer.
TEST_F(RemotePluginHostProxyTest, aKilledHostrigChildIsReportedDeadOnceWithItsExitCode)
{
    std::vector<std::string> events;
    int32_t exitCode = -1;
    std::string const output = captureFd(1, [&] {
        SmartPtr<RemotePluginHostProxy> proxy = launchHostrig();
        proxy->ping(handler("ping"));
        // With the ping answered, no request is waiting when the child dies, so the death adds
        // just one event, the manager's.
        mLog.waitFor(1);
        kill(proxy->getProcessId(), SIGKILL);
        mLog.waitFor(2); // the manager
        proxy->ping(handler("late"));
        // The late ping is refused within its own call, so its event is already in the log.
        events = mLog.events();
        proxy->shutdown();
        exitCode = proxy->getExitCode();
    });
    ASSERT_EQ(events.size(), 3u) << output;
    EXPECT_EQ(events[1].rfind("died: Could not read repsonses: ", 0), 0u) << events[1];
    EXPECT_EQ(events[2], "late: error Plugin host died: Error sending request to plug-in host: Communication lost with "
                         "plugin host process");
    // A child ended by a signal is reported as 128 plus the signal number, as shells do: SIGKILL
    // is 9, which gives the 137 in the output.
    EXPECT_EQ(exitCode, 128 + SIGKILL);
    EXPECT_TRUE(contains(output, "Plugin host process exited with code: 137")) << output;
}

// Lets a test take the audio thread step of an instance creation without loading a plug-in. The
// result is the index of the remote audio thread to start, or -1 when no new one is wanted.
class RemotePluginHostProxyTestAccess {
public:
    static int32_t prepareAudioThreadForNewInstance(RemotePluginHostProxy& proxy)
    {
        return proxy.prepareAudioThread(nullptr);
    }
};

TEST_F(RemotePluginHostProxyTest, audioContextsDriveARemoteAudioThreadOverItsWorkerPipe)
{
    // In this scenario the fake host connects a remote audio thread and logs each audio request it
    // gets on that thread's pipe.
    SmartPtr<RemotePluginHostProxy> proxy = launch("audio");
    SmartPtr<PluginIOState> state(new PluginIOState());
    // No instance 7 is created; the number only has to come back in the host's audio lines.
    SmartPtr<PluginAudioContext> context = proxy->createAudioContext(7, *state, 256);
    // No remote audio thread yet: refused at once.
    EXPECT_THROW(context->setAudioThreadIndex(1), base::core::IOException);
    // A refused bind leaves the context unbound, which -1 stands for.
    EXPECT_EQ(context->getAudioThreadIndex(), -1);

    // The first instance gets audio thread 0; its reply comes after the connection.
    EXPECT_EQ(RemotePluginHostProxyTestAccess::prepareAudioThreadForNewInstance(*proxy), 0);
    proxy->ping(handler("creation"));
    ASSERT_TRUE(mLog.waitForEvent("creation: reply PluginHostVoidReply"));

    // Client and remote audio threads are numbered apart: client thread 1 is served by remote
    // thread 0. The block follows the client thread, so it is 1 here, and 0 for the context that
    // binds to client thread 0 below.
    context->setAudioThreadIndex(1);
    EXPECT_EQ(static_cast<RemotePluginAudioContextProxy&>(*context).getRemoteAudioThread(), 0);
    EXPECT_EQ(context->getBoundBlockIndex(), 1);
    EXPECT_EQ(context->startProcessing(), 0);
    // The result differs from the 100 frames passed in, so it cannot simply be the argument handed
    // back.
    EXPECT_EQ(context->process(100, true, false), 200);
    context->clearBuffers();
    context->stopProcessing();
    // Gives remote thread 0 back. As it is the only one, the next context could not bind while
    // this one held it.
    context->clearAudioThreadIndex();

    // Given back: the next bind takes it. A pipe that breaks reports the host's death
    // and throws on.
    SmartPtr<PluginAudioContext> broken = proxy->createAudioContext(99, *state, 256);
    // Processing for instance 99 is what makes the fake host break the pipe; binding to it still
    // works.
    broken->setAudioThreadIndex(0);
    EXPECT_THROW(broken->process(10, false, false), base::core::IOException);
    // The two events are the creation reply and the death. The caller already has its exception,
    // but the manager may be told later on another thread.
    ASSERT_TRUE(waitUntil([this] { return mLog.events().size() == 2; }));
    EXPECT_EQ(mLog.events()[1].rfind("died: Could not process audio on client audio thread 0 using remote audio "
                                     "thread 0: ",
                                     0),
              0u)
        << mLog.events()[1];
    EXPECT_THROW(context->setAudioThreadIndex(1), base::core::IOException) << "the host is gone";

    std::vector<std::string> audio;
    for (std::string const& line : hostLog()) {
        if (line.rfind("audio:", 0) == 0) {
            audio.push_back(line);
        }
    }
    // Five calls reach the host and appear in call order: the first number is 0 for
    // startProcessing, 3 for process, 2 for clearBuffers and 1 for stopProcessing. Binding and
    // clearing the thread index add no line.
    EXPECT_EQ(audio, (std::vector<std::string>{"audio: 0 block 1 instance 7", "audio: 3 block 1 instance 7 frames 100 true false",
                                               "audio: 2 block 1 instance 7", "audio: 1 block 1 instance 7",
                                               "audio: 3 block 0 instance 99 frames 10 false false"}));
    broken = nullptr;
    context = nullptr;
    proxy->shutdown();
    EXPECT_NE(proxy->getExitCode(), -1) << "killed as dead, or ended by the closed pipe first";
}

// The child itself connects, but the audio thread it was asked for does not. The wait for it has
// to be bounded as well, otherwise the reply behind it would block the response thread for good.
TEST_F(RemotePluginHostProxyTest, aRemoteAudioThreadThatNeverConnectsReportsTheHostDeadAfterTheBound)
{
    RemotePluginHostProxy::setConnectTimeout(300);
    SmartPtr<RemotePluginHostProxy> proxy = launch("audio-never-connects");
    // Makes the proxy expect a remote audio thread, which the reply to the following ping then
    // waits for.
    EXPECT_EQ(RemotePluginHostProxyTestAccess::prepareAudioThreadForNewInstance(*proxy), 0);
    proxy->ping(handler("creation"));
    std::vector<std::string> const events = mLog.waitFor(2);
    // Put back before the first assertion that can leave the test, so that a failure here does not
    // shorten the timeout of later tests.
    RemotePluginHostProxy::setConnectTimeout(RemotePluginHostProxy::CONNECT_TIMEOUT_MS);
    ASSERT_EQ(events.size(), 2u);
    // The prefix shows where the time ran out: while responses were being read, not during the
    // launch.
    EXPECT_EQ(events[1], "died: Could not read repsonses: Plugin host process did not connect within 300 ms");
    proxy->shutdown(); // the response thread is done with the proxy after this
}

// Two contexts compete for a single remote audio thread. The loser has to get an exception instead
// of blocking for as long as the other one stays bound.
TEST_F(RemotePluginHostProxyTest, aBindGivesUpWhenNoRemoteAudioThreadBecomesFree)
{
    SmartPtr<RemotePluginHostProxy> proxy = launch("audio");
    EXPECT_EQ(RemotePluginHostProxyTestAccess::prepareAudioThreadForNewInstance(*proxy), 0);
    proxy->ping(handler("creation"));
    ASSERT_TRUE(mLog.waitForEvent("creation: reply PluginHostVoidReply"));
    SmartPtr<PluginIOState> state(new PluginIOState());
    SmartPtr<PluginAudioContext> first = proxy->createAudioContext(1, *state, 256);
    SmartPtr<PluginAudioContext> second = proxy->createAudioContext(2, *state, 256);
    // Takes the only remote audio thread and keeps it until it is cleared below.
    first->setAudioThreadIndex(0);
    EXPECT_THROW(second->setAudioThreadIndex(1), base::core::IOException);
    EXPECT_EQ(second->getAudioThreadIndex(), -1);
    first->clearAudioThreadIndex();
    // The same context can bind once the thread is free, so the failed attempt left nothing behind
    // that blocks it.
    second->setAudioThreadIndex(1);
    EXPECT_EQ(static_cast<RemotePluginAudioContextProxy&>(*second).getRemoteAudioThread(), 0);
    second->clearAudioThreadIndex();
    proxy->shutdown();
}

// Follows the count of threads against live instances: none of either gives thread 0, one of each
// gives thread 1, which reaches the limit of 2 from the fixture.
TEST_F(RemotePluginHostProxyTest, aNewRemoteAudioThreadOnlyWhenEveryOneHasALiveInstance)
{
    SmartPtr<RemotePluginHostProxy> proxy = launch("serve");
    EXPECT_EQ(RemotePluginHostProxyTestAccess::prepareAudioThreadForNewInstance(*proxy), 0);
    EXPECT_EQ(RemotePluginHostProxyTestAccess::prepareAudioThreadForNewInstance(*proxy), 1);
    // Drops one instance but keeps both remote threads, so the next instance finds a spare one.
    proxy->destroyPluginInstance(1);
    // Two threads for one live instance, and no more than the audio-thread count.
    EXPECT_EQ(RemotePluginHostProxyTestAccess::prepareAudioThreadForNewInstance(*proxy), -1);
    // Both threads have an instance again by now, and this time it is the limit of 2 that forbids
    // a third.
    EXPECT_EQ(RemotePluginHostProxyTestAccess::prepareAudioThreadForNewInstance(*proxy), -1);
}

// A failed creation must not lose the audio thread that was started for it. Two creations fail,
// and two contexts still have to find a thread each.
TEST_F(RemotePluginHostProxyTest, aHostrigChildConnectsTheAudioThreadOfACreatedInstanceAlsoForAnErrorReply)
{
    std::vector<std::string> events;
    int32_t firstId = 0;
    int32_t secondId = 0;
    std::vector<int32_t> remoteThreads;
    captureFd(1, [&] {
        SmartPtr<RemotePluginHostProxy> proxy = launchHostrig();
        SmartPtr<RecordingListener> listener(new RecordingListener(mLog));
        // A library that is no plug-in: the host starts the audio thread, then answers
        // with an error.
        std::string const library = testBinaryDirectory() + "/libhostrig_test_noentry.so";
        // Both creations use the same library and listener and differ only in the name of their
        // handler.
        auto create = [&](char const* name) {
            return proxy->createPluginInstance(2, base::core::String(library.c_str()), "org.example.none", "", "", 0,
                                               false, 44100, 256, false, 0, "", "", handler(name), listener.get());
        };
        // The id is handed out by the client and returned without waiting for the host, so it is
        // valid even though the creation fails later.
        firstId = create("first");
        secondId = create("second");
        // Each error reply is handled after its audio thread has connected, so the binds below
        // find both threads ready.
        events = mLog.waitFor(2);
        SmartPtr<PluginIOState> state(new PluginIOState());
        SmartPtr<PluginAudioContext> first = proxy->createAudioContext(firstId, *state, 256);
        SmartPtr<PluginAudioContext> second = proxy->createAudioContext(secondId, *state, 256);
        first->setAudioThreadIndex(0);
        second->setAudioThreadIndex(1);
        // Read while both contexts are bound, since a context gives its remote thread back when it
        // is cleared.
        remoteThreads = {static_cast<RemotePluginAudioContextProxy&>(*first).getRemoteAudioThread(),
                         static_cast<RemotePluginAudioContextProxy&>(*second).getRemoteAudioThread()};
        first->clearAudioThreadIndex();
        second->clearAudioThreadIndex();
        proxy->shutdown();
    });
    EXPECT_EQ(firstId, 1);
    EXPECT_EQ(secondId, 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].rfind("first: error Could not create plugin instance", 0), 0u) << events[0];
    EXPECT_EQ(events[1].rfind("second: error Could not create plugin instance", 0), 0u) << events[1];
    // Which context gets which remote thread is not fixed. Sorting leaves the point of the check:
    // two different threads, 0 and 1.
    std::sort(remoteThreads.begin(), remoteThreads.end());
    EXPECT_EQ(remoteThreads, (std::vector<int32_t>{0, 1}));
}

// The listener is only passed to the creation call and not registered by the test. A notification
// that follows the reply has to find it already in place.
TEST_F(RemotePluginHostProxyTest, theCreationReplyRegistersTheListenerOfTheNewInstance)
{
    SmartPtr<RemotePluginHostProxy> proxy = launch("create-then-notify");
    SmartPtr<RecordingListener> listener(new RecordingListener(mLog));
    int32_t const id = proxy->createPluginInstance(2, "/nowhere/plugin.clap", "org.example.plugin", "", "", 0, false,
                                                   44100, 256, false, 0, "", "", handler("create"), listener.get());
    EXPECT_EQ(id, 1);
    // The 1 in the notification is the id returned above, which ties the listener to the new
    // instance.
    EXPECT_EQ(mLog.waitFor(2), (std::vector<std::string>{"create: reply CreatePluginInstanceReply", "modified 1"}));
    // A creation is sent at once: it stands alone in its batch and no ping was needed to push it
    // out.
    EXPECT_EQ(batches(), std::vector<std::string>{"batch: CreatePluginInstanceRequest#1"});
    proxy->shutdown();
}

// Checks two things at once: none of these calls sends anything by itself, and the host can read
// the whole batch, since one wrongly written request would spoil those after it.
TEST_F(RemotePluginHostProxyTest, instanceValueRequestsAreDeferredAndReadBackWhole)
{
    SmartPtr<RemotePluginHostProxy> proxy = launch("serve");
    proxy->setChannelName(1, "Lead vocal");
    proxy->setChannelId(1, "channel-7");
    proxy->setIsChannelSelected(1, true);
    proxy->setIsChannelVisible(1, false);
    proxy->setIsCursorChannel(1, true);
    proxy->setChannelIndex(1, 7);
    proxy->setChannelColor(1, 0x00FF8800);
    proxy->setChannelPurpose(1, 2);
    proxy->updateHardwareChannelMapping(1, 3, 4);
    proxy->setPluginRealtime(1, true);
    proxy->setAudioInputBusActiveState(1, 0, false);
    // Has a handler and therefore an id, yet it is deferred like the eleven calls before it.
    proxy->setRealtime(true, handler("realtime"));
    EXPECT_TRUE(batches().empty());
    proxy->ping(handler("ping"));
    EXPECT_EQ(mLog.waitFor(2),
              (std::vector<std::string>{"realtime: reply SetRealtimeReply", "ping: reply PluginHostVoidReply"}));
    // One batch in call order. The first eleven requests expect no reply and carry no number, so
    // the last two have ids 1 and 2.
    EXPECT_EQ(batches(),
              std::vector<std::string>{
                  "batch: SetChannelNameRequest SetChannelIdRequest SetIsChannelSelectedRequest "
                  "SetIsChannelVisibleRequest SetIsCursorChannelRequest SetChannelIndexRequest SetChannelColorRequest "
                  "SetChannelPurposeRequest UpdateHardwareChannelMappingRequest SetPluginRealtimeRequest "
                  "SetAudioInputBusActiveStateRequest SetRealtimeRequest#1 PingRequest#2"});
    proxy->shutdown();
}

namespace {

// Answers the host's question for a parameter menu with `mMenu`, as the engine does:
// the answer leaves at the end of the event that handled the question.
class MenuAnsweringListener : public RecordingListener {
public:
    // Takes the proxy by reference, not as a SmartPtr: the proxy holds its registered listeners,
    // and the two would otherwise keep each other alive.
    MenuAnsweringListener(ClientEventLog& log, PluginHostProxy& proxy) : RecordingListener(log), mProxy(proxy) {}
    void onCreateParameterContextMenu(CreateParameterContextMenuNotification& notification) override
    {
        // This call only queues the answer, and the flush after it sends it. Without the flush the
        // test below would wait in vain, as it sends nothing until the plug-in has its menu.
        mProxy.createdContextMenu(notification.getPluginInstanceId(), mMenu);
        mProxy.flushPendingRequests();
    }

    // The pointer is fixed but the menu is not: items are added before the listener is registered,
    // because the question may arrive on another thread right after that.
    SmartPtr<ContextMenuInfo> const mMenu{new ContextMenuInfo()};

private:
    PluginHostProxy& mProxy; // outlives the listener's registration
};

} // namespace

// The parameter, preset, undo and menu requests over the real pipe to a Hostrig child
// that hosts the CLAP test plug-in. All wait for the ping to leave with it; the
// child's trace prints each with the fields it read, the plug-in's journal shows what
// reached it, and the replies come back to their handlers.
TEST_F(RemotePluginHostProxyTest, aHostrigChildGetsEveryInstanceRequestWithItsFields)
{
    struct Case {
        // Gets the proxy and the instance id when the case is sent. The expected texts below spell
        // the id out as 1, so the instance has to be the first one of its proxy.
        std::function<void(PluginHostProxy&, int32_t)> send;
        std::string printed; // as the child traced it
        std::string event;   // of the reply handler, "" without one
        std::string journal; // the plug-in's journal line, "" for none
    };
    // The order counts, because requests, trace lines and reply events are all compared in it.
    // Integers are traced in decimal and hexadecimal, so a red of 0x11 reads "17 0x00000011". The
    // journal joins the three colours behind FF, as in FF112233. State id -2 comes back as
    // 4294967294, the same 32 bits read without a sign.
    std::vector<Case> const cases{
        {[](PluginHostProxy& p, int32_t id) { p.setParameterMappingIndication(id, 1, true, 0x11, 0x22, 0x33, "CC 7", "Fader"); },
         "SetParameterMappingIndicationRequest(pluginInstanceId: 1 0x00000001, paramId: 1 0x00000001, isMapped: true, "
         "red: 17 0x00000011, green: 34 0x00000022, blue: 51 0x00000033, label: \"CC 7\", description: \"Fader\")",
         "", "param_indication.set_mapping main 1 1 FF112233 CC 7 Fader"},
        {[](PluginHostProxy& p, int32_t id) { p.setParameterAutomationIndication(id, 3, 2, 0x44, 0x55, 0x66); },
         "SetParameterAutomationIndicationRequest(pluginInstanceId: 1 0x00000001, paramId: 3 0x00000003, "
         "automationState: 2 0x00000002, red: 68 0x00000044, green: 85 0x00000055, blue: 102 0x00000066)",
         "", "param_indication.set_automation main 3 2 FF445566"},
        {[](PluginHostProxy& p, int32_t id) { p.parameterIsModulated(id, 0, 0.25); },
         "ParameterIsModulatedRequest(pluginInstanceId: 1 0x00000001, paramId: 0 0x00000000, value: 0.25)", "", ""},
        {[](PluginHostProxy& p, int32_t id) { p.parameterIsNoLongerModulated(id, 0); },
         "ParameterIsNoLongerModulatedRequest(pluginInstanceId: 1 0x00000001, paramId: 0 0x00000000)", "", ""},
        {[this](PluginHostProxy& p, int32_t id) { p.loadPreset(id, "/presets/bank.fxb\nwarm", handler("load")); },
         "LoadPresetRequest(pluginInstanceId: 1 0x00000001, presetPath: \"/presets/bank.fxb\nwarm\")",
         "load: reply LoadPresetReply", "preset_load.from_location main 0 [/presets/bank.fxb] [warm]"},
        {[this](PluginHostProxy& p, int32_t id) { p.computeParameterTextFromNormalizedValue(id, 1, 0.5, handler("text")); },
         "ComputeParameterTextFromNormalizedValueRequest(pluginInstanceId: 1 0x00000001, paramId: 1 0x00000001, "
         "normalizedValue: 0.5)",
         "text: reply ComputeParameterTextFromNormalizedValueReply", ""},
        {[this](PluginHostProxy& p, int32_t id) { p.computeParameterNormalizedValueFromText(id, 1, "0.75", handler("value")); },
         "ComputeParameterNormalizedValueFromTextRequest(pluginInstanceId: 1 0x00000001, paramId: 1 0x00000001, "
         "value: \"0.75\")",
         "value: reply ComputeParameterNormalizedValueFromTextReply", ""},
        // The instance keeps no undo history: all 32 bits of the state id come back in
        // the error.
        {[this](PluginHostProxy& p, int32_t id) { p.restorePluginUndoState(id, -2, handler("restore")); },
         "RestorePluginUndoStateRequest(pluginInstanceId: 1 0x00000001, value: -2 0xFFFFFFFE)",
         "restore: error Could not undo or redo to state 4294967294 because the undo history is not present", ""},
        {[](PluginHostProxy& p, int32_t id) { p.setUndoName(id, "Draw"); },
         "SetUndoNameRequest(pluginInstanceId: 1 0x00000001, value: \"Draw\")", "", ""},
        {[](PluginHostProxy& p, int32_t id) { p.setCanUndo(id, true); },
         "SetCanUndoRequest(pluginInstanceId: 1 0x00000001, value: true)", "", ""},
        {[](PluginHostProxy& p, int32_t id) { p.setRedoName(id, "Erase"); },
         "SetRedoNameRequest(pluginInstanceId: 1 0x00000001, value: \"Erase\")", "", ""},
        {[](PluginHostProxy& p, int32_t id) { p.setCanRedo(id, false); },
         "SetCanRedoRequest(pluginInstanceId: 1 0x00000001, value: false)", "", ""},
        {[](PluginHostProxy& p, int32_t id) { p.beginTouchParameterFromApplication(id, 2); },
         "BeginOrEndTouchParameterFromApplicationRequest(pluginInstanceId: 1 0x00000001, paramId: 2 0x00000002, "
         "isBegin: true)",
         "", ""},
        {[](PluginHostProxy& p, int32_t id) { p.parameterAdjustedFromApplication(id, 2, 0.5, 0.125); },
         "ParameterAdjustedFromApplicationRequest(pluginInstanceId: 1 0x00000001, paramId: 2 0x00000002, "
         "newValue: 0.5, oldValue: 0.125)",
         "", ""},
        {[](PluginHostProxy& p, int32_t id) { p.endTouchParameterFromApplication(id, 2); },
         "BeginOrEndTouchParameterFromApplicationRequest(pluginInstanceId: 1 0x00000001, paramId: 2 0x00000002, "
         "isBegin: false)",
         "", ""},
    };
    // Lives until the end of the test, since the journal is still read after the child has ended.
    base::core::testing::TemporaryDirectory directory;
    std::string const journalPath = directory.file("journal");
    // Reads the file on each call because the child keeps adding to it. Callers include the
    // newline in the text, so a line still being written does not match.
    auto journalHas = [&journalPath](std::string const& text) {
        return contains(base::core::testing::readWholeFile(journalPath), text);
    };
    std::string const plugin = testBinaryDirectory() + "/TestClapPlugin.clap";
    std::vector<std::string> events;
    std::string const output = captureFd(1, [&] {
        // Set only around the launch: the child inherits its environment at the start, and later
        // children should not write to this journal.
        setenv("TONVIK_TEST_CLAP_JOURNAL", journalPath.c_str(), 1);
        SmartPtr<RemotePluginHostProxy> proxy = launchHostrig();
        unsetenv("TONVIK_TEST_CLAP_JOURNAL");
        SmartPtr<MenuAnsweringListener> listener(new MenuAnsweringListener(mLog, *proxy));
        // The label, the enabled flag and the action number 7 are the values looked for in the
        // journal at the end.
        listener->mMenu->addItem(new ActionContextMenuItemInfo(base::core::String("Automate"), true, 7));
        // The plug-in asks for its menu while it is being activated, which may be
        // before the creation reply registers the listener.
        proxy->registerNotificationListener(1, listener.get());
        // Returns 1 as the first instance of this proxy, which is the number the listener was
        // registered under just before.
        int32_t const id = proxy->createPluginInstance(
            2, base::core::String(plugin.c_str()), "tonvik.test.effect/indication/presetload/at.activate=worker:menu:1",
            "", "", 0, false, 44100, 256, false, 0, "", "", handler("create"), listener.get());
        // The plug-in's worker thread notes when it got its menu; the answer's flush is
        // done with by then and cannot split the batch below.
        bool const answered = waitUntil([&] { return journalHas("context_menu.menu own 1 -> 1\n"); });
        // The child reads the next batch once the action has run.
        proxy->invokeDebugAction(id, "enable-tracing");
        // Sends the debug action, and its reply tells the test that this batch has been handled.
        // The cases go into a later batch, which is then traced.
        proxy->ping(handler("traced"));
        // The cases are skipped when the menu or the ping did not get through, as the batches
        // would then not be as expected; the comparisons after the block fail in that case.
        if (answered && mLog.waitForEvent("traced: reply PluginHostVoidReply")) {
            for (Case const& c : cases) {
                c.send(*proxy, id);
            }
            // Each case has to be still waiting here. One that sent the batch early would split
            // the trace, which is compared as a single block.
            EXPECT_EQ(proxy->getPendingRequestCount(), cases.size());
            proxy->ping(handler("ping"));
            mLog.waitForEvent("ping: reply PluginHostVoidReply");
        }
        // Copied before the instance is destroyed, so that nothing the teardown reports gets into
        // the comparison.
        events = mLog.events();
        proxy->destroyPluginInstance(id); // joins the plug-in's worker thread
        proxy->shutdown();
    });
    // The extra request is the ping that sends the batch: 15 cases make "Received 16 requests".
    std::string printed = "PluginHost: Received " + std::to_string(cases.size() + 1) + " requests:\n";
    std::vector<std::string> expectedEvents{"create: reply CreatePluginInstanceReply",
                                            "traced: reply PluginHostVoidReply"};
    for (Case const& c : cases) {
        printed += "    " + c.printed + "\n";
        if (!c.event.empty()) {
            expectedEvents.push_back(c.event);
        }
        if (!c.journal.empty()) {
            // Checked after the shutdown, when the child has finished writing its journal.
            EXPECT_TRUE(journalHas(c.journal + "\n")) << c.journal;
        }
    }
    printed += "    PingRequest()\n";
    expectedEvents.push_back("ping: reply PluginHostVoidReply");
    // Searched for as one piece, so another line in between, a missing request or a different
    // order fails.
    EXPECT_TRUE(contains(output, printed)) << output;
    // Seven events: the creation, the traced ping, the four cases with a handler and the last
    // ping. The replies have to come in the order the requests were queued.
    EXPECT_EQ(events, expectedEvents);
    // Both lines in one search: the plug-in has to be given the item directly before its request
    // for the menu is noted as done.
    EXPECT_TRUE(journalHas("menu.item own kind=0 label=Automate enabled=1 action=7\n"
                           "context_menu.menu own 1 -> 1\n"))
        << base::core::testing::readWholeFile(journalPath);
    EXPECT_TRUE(contains(output, "Plugin host process exited with code: 0")) << output;
}
