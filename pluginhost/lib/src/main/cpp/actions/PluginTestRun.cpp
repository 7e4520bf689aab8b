// The test run of the "test" and "test-local" actions: discovery, one life cycle per
// plug-in on the test run thread, a rendering thread per plug-in, and the summary.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>

#include "base/core/ConditionVariable.h"
#include "base/core/Exception.h"
#include "base/core/IOException.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/LockGuard.h"
#include "base/core/Mutex.h"
#include "base/core/StandardStreams.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "base/core/Thread.h"
#include "plugin/actions/PluginTests.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"
#include "plugin/client/RemotePluginHostProxy.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginInstanceState.h"
#include "plugin/messages/PluginHostReply.h"
#include "plugin/messages/replies/CreatePluginInstanceReply.h"
#include "plugin/plugins/Plugin.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/plugins/PluginException.h"

using base::core::FilePath;
using base::core::LocalFileSystem;
using base::core::LockGuard;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

constexpr int32_t kSampleRate = 44100;
constexpr int32_t kBlockSize = 256;

// Set once the run must stop (a shutdown signal, a main loop that failed); never
// cleared. Any thread.
std::atomic<bool> sInterrupted{false};

// How long a plug-in in a child host may take before it counts as hung, in seconds;
// 0 for no limit. A call that hangs in this process cannot be ended, so an in-process
// run has none.
struct TimeLimits {
    int32_t processSeconds = 0; // one process block
    int32_t requestSeconds = 0; // any other request, starting and stopping processing included
};

// The limits of a run in child hosts; the environment may shorten them (the tests
// of hung plug-ins do, to keep their runs short).
TimeLimits readSandboxedTimeLimits()
{
    auto read = [](char const* name, int32_t fallback) {
        bool found = false;
        String const text = base::core::getEnvVar(name, &found);
        if (!found) {
            return fallback;
        }
        try {
            int32_t const seconds = text.asInt32(10);
            return seconds > 0 ? seconds : fallback;
        } catch (base::core::Exception const&) {
            return fallback;
        }
    };
    return TimeLimits{read("HOSTRIG_TEST_PROCESS_LIMIT", 10), read("HOSTRIG_TEST_REQUEST_LIMIT", 60)};
}

// A wait of the run outlasted its limit: the plug-in is taken as hung.
class PluginTimeoutException : public PluginException {
public:
    explicit PluginTimeoutException(int32_t seconds)
        : PluginException(
              String(StringBuilder("Plug-in did not answer within ").append(seconds).append(" seconds")))
    {
    }
};

class TestInterruptedException : public PluginException {
public:
    TestInterruptedException() : PluginException(String("Test interrupted")) {}
};

void printLine(String const& text)
{
    base::core::getOut()->writeLine(text);
}

// Every awaited answer of the whole process comes through this one handler; the test
// run waits for each answer before it sends the next request that expects one. It is
// also where the test run waits for its audio thread, and where every wait of the run
// learns that the plug-in is hung (the audio thread's current call, or the awaited
// answer, outlasted its limit) or that the run is interrupted.
class TestReplyHandler : public PluginHostAsyncReplyHandler {
public:
    void onCancelled() override {}

    void onReply(PluginHostReply* reply) override
    {
        LockGuard guard(mMutex);
        mHasReply = true;
        mIsError = false;
        mReply = reply;
        mCondition.broadcast();
    }

    void onError(String const& message) override
    {
        LockGuard guard(mMutex);
        mHasReply = true;
        mIsError = true;
        mErrorMessage = message;
        mReply = nullptr;
        mCondition.broadcast();
    }

    // Test run thread, before a plug-in's first request. An answer still waiting
    // belongs to the plug-in before, whose killed host answered its last request late.
    void beginPlugin(TimeLimits const& limits)
    {
        LockGuard guard(mMutex);
        mLimits = limits;
        mHasReply = false;
        mIsError = false;
        mReply = nullptr;
        mAudioRunning = false;
        mAudioCallStart = -1;
    }

    // Test run thread, before it starts the audio thread.
    void audioThreadStarting()
    {
        LockGuard guard(mMutex);
        mAudioRunning = true;
    }

    // Test audio thread, around each call that the plug-in answers.
    void beginAudioCall(bool isProcessBlock)
    {
        LockGuard guard(mMutex);
        mAudioCallStart = base::core::monotonicTimeMillis();
        mAudioCallLimit = isProcessBlock ? mLimits.processSeconds : mLimits.requestSeconds;
        // A waiter without a time of its own must learn when to check this call.
        if (mAudioCallLimit > 0) {
            mCondition.broadcast();
        }
    }

    void endAudioCall()
    {
        LockGuard guard(mMutex);
        mAudioCallStart = -1;
    }

    // Test audio thread, last.
    void audioThreadEnded()
    {
        LockGuard guard(mMutex);
        mAudioRunning = false;
        mAudioCallStart = -1;
        mCondition.broadcast();
    }

    // Any thread, after sInterrupted was set.
    void wakeForInterrupt()
    {
        LockGuard guard(mMutex);
        mCondition.broadcast();
    }

    SmartPtr<PluginHostReply> waitForReply()
    {
        printLine("Waiting for reply...");
        SmartPtr<PluginHostReply> reply;
        {
            LockGuard guard(mMutex);
            int64_t const deadline = deadlineAfter(mLimits.requestSeconds);
            waitUntil(guard, [this] { return mHasReply; }, -1, deadline, mLimits.requestSeconds);
            mHasReply = false;
            if (mIsError) {
                mIsError = false;
                throw PluginException(mErrorMessage);
            }
            reply = std::move(mReply);
            mReply = nullptr;
        }
        if (!reply) {
            printLine("Didn't get a reply");
            return reply;
        }
        PluginHostReply const& received = *reply;
        char const* name = typeid(received).name();
        if (*name == '*') {
            ++name;
        }
        printLine(String(StringBuilder("Got reply of type ").append(name)));
        return reply;
    }

    // Until the audio thread has ended; the join that follows does not block.
    void waitForAudioThread()
    {
        LockGuard guard(mMutex);
        waitUntil(guard, [this] { return !mAudioRunning; }, -1, -1, 0);
    }

    // The run's pacing: a pause that a hung audio call or an interruption ends early.
    void pause(double seconds)
    {
        LockGuard guard(mMutex);
        int64_t const until = base::core::monotonicTimeMillis() + static_cast<int64_t>(seconds * 1000.0);
        waitUntil(guard, [] { return false; }, until, -1, 0);
    }

private:
    static int64_t deadlineAfter(int32_t seconds)
    {
        return seconds > 0 ? base::core::monotonicTimeMillis() + int64_t{seconds} * 1000 : -1;
    }

    // Waits with the mutex held until `done` holds or the time `until` comes (-1:
    // never); throws when the run is interrupted, when `deadline` (-1: none) passes
    // (the limit `limitSeconds` was outlasted) or when the audio thread's current call
    // outlasts its limit.
    template <class Done>
    void waitUntil(LockGuard& guard, Done const& done, int64_t until, int64_t deadline, int32_t limitSeconds)
    {
        for (;;) {
            if (sInterrupted.load()) {
                throw TestInterruptedException();
            }
            if (done()) {
                return;
            }
            int64_t const now = base::core::monotonicTimeMillis();
            int64_t wakeAt = until;
            auto earliest = [&wakeAt](int64_t time) { wakeAt = wakeAt < 0 ? time : std::min(wakeAt, time); };
            if (deadline >= 0) {
                if (now >= deadline) {
                    throw PluginTimeoutException(limitSeconds);
                }
                earliest(deadline);
            }
            if (mAudioCallStart >= 0 && mAudioCallLimit > 0) {
                int64_t const callDeadline = mAudioCallStart + int64_t{mAudioCallLimit} * 1000;
                if (now >= callDeadline) {
                    throw PluginTimeoutException(mAudioCallLimit);
                }
                earliest(callDeadline);
            }
            if (until >= 0 && now >= until) {
                return;
            }
            if (wakeAt < 0) {
                mCondition.wait(guard);
            } else {
                mCondition.waitUntil(guard, wakeAt);
            }
        }
    }

    SmartPtr<PluginHostReply> mReply;
    bool mHasReply = false;
    bool mIsError = false;
    String mErrorMessage;
    TimeLimits mLimits;            // of the plug-in under test
    bool mAudioRunning = false;    // its audio thread has been started and has not ended
    int64_t mAudioCallStart = -1;  // when the audio thread's current plug-in call began; -1 for none
    int32_t mAudioCallLimit = 0;   // that call's limit in seconds; 0 for none
    base::core::ConditionVariable mCondition;
    base::core::Mutex mMutex;
};

TestReplyHandler& getTestReplyHandler()
{
    // Never released: answers may still arrive on a response thread at exit.
    static SmartPtr<TestReplyHandler>* const handler = new SmartPtr<TestReplyHandler>(new TestReplyHandler());
    return **handler;
}

class TestRemotePluginHostProxyManager : public RemotePluginHostProxyManager {
public:
    void onPluginHostDied(RemotePluginHostProxy&, String const& reason) override
    {
        base::core::getError()->writeLine(String(StringBuilder("Remote plugin process died : ").append(reason)));
    }
};

TestRemotePluginHostProxyManager& getTestProxyManager()
{
    static SmartPtr<TestRemotePluginHostProxyManager>* const manager =
        new SmartPtr<TestRemotePluginHostProxyManager>(new TestRemotePluginHostProxyManager());
    return **manager;
}

// Renders half a second of silence through an instance's audio context.
class TestAudioThread : public base::core::Thread {
public:
    TestAudioThread(SmartPtr<PluginAudioContext> const& context, bool* completed)
        : base::core::Thread("Test audio thread"), mContext(context), mCompleted(completed)
    {
    }

    String const& getErrorText() const { return mErrorText; }

protected:
    void run() override
    {
        // Also when rendering fails: the test run waits for this.
        struct EndReport {
            ~EndReport() { getTestReplyHandler().audioThreadEnded(); }
        } const endReport;
        render();
    }

private:
    // Each plug-in call is timed, so that the test run sees a hung one.
    template <class Call>
    static void timed(bool isProcessBlock, Call const& call)
    {
        TestReplyHandler& handler = getTestReplyHandler();
        handler.beginAudioCall(isProcessBlock);
        struct CallEnd {
            TestReplyHandler& handler;
            ~CallEnd() { handler.endAudioCall(); }
        } const callEnd{handler};
        call();
    }

    void render()
    {
        printLine("Running test audio engine");
        PluginAudioContext& context = *mContext;
        int32_t const blockSize = context.getBlockSize();
        double const blockSeconds = blockSize / 44100.0;
        // Every failure from the first binding on ends rendering here: a dead child
        // host fails any command, the clean-up's included.
        try {
            context.setAudioThreadIndex(0);
            uint8_t* transport = context.getTransport();
            using Block = SharedAudioBlock;
            using Records = SharedAudioRecords;
            Block::write<double>(transport + Records::TRANSPORT_SAMPLE_RATE, 44100.0);
            Block::write<double>(transport + Records::TRANSPORT_TEMPO, 120.0);
            Block::write<double>(transport + Records::TRANSPORT_POSITION_BEATS, 0.0);
            Block::write<double>(transport + Records::TRANSPORT_POSITION_SECONDS, 0.0);
            Block::write<int64_t>(transport + Records::TRANSPORT_POSITION_SAMPLES, 0);
            Block::write<uint16_t>(transport + Records::TRANSPORT_TSIG_NUMERATOR, 4);
            Block::write<uint16_t>(transport + Records::TRANSPORT_TSIG_DENOMINATOR, 4);
            for (float* channel : context.getInputChannels()) {
                if (channel) {
                    std::fill(channel, channel + blockSize, 0.0F);
                }
            }
            context.clearAudioThreadIndex();

            context.setAudioThreadIndex(0);
            timed(false, [&context] { context.startProcessing(); });
            context.setProcessing(true);
            context.clearAudioThreadIndex();

            int32_t const count = static_cast<int32_t>(0.5 / blockSeconds);
            for (int32_t i = 0; i < count; ++i) {
                context.setAudioThreadIndex(0);
                if (context.getEventsNeedSorting()) {
                    context.sortEvents();
                }
                timed(true, [&context, blockSize] { context.process(blockSize, true, false); });
                transport = context.getTransport();
                context.clearAudioThreadIndex();
                Block::write<double>(transport + Records::TRANSPORT_POSITION_SECONDS,
                                     Block::read<double>(transport + Records::TRANSPORT_POSITION_SECONDS) +
                                         blockSeconds);
                Block::write<int64_t>(transport + Records::TRANSPORT_POSITION_SAMPLES,
                                      Block::read<int64_t>(transport + Records::TRANSPORT_POSITION_SAMPLES) +
                                          blockSize);
            }

            context.setAudioThreadIndex(0);
            timed(false, [&context] { context.stopProcessing(); });
            context.setProcessing(false);
            context.clearAudioThreadIndex();
            *mCompleted = true;
        } catch (base::core::Exception const& e) {
            mErrorText = String(StringBuilder("Error rendering audio: ").append(e.getMessage()));
            base::core::getError()->writeLine(mErrorText);
            stopAfterFailure();
        }
    }

    // A command needs a bound audio thread; when none can be had the host is gone
    // and has nothing left to stop.
    void stopAfterFailure()
    {
        PluginAudioContext& context = *mContext;
        try {
            if (context.getAudioThreadIndex() < 0) {
                context.setAudioThreadIndex(0);
            }
            timed(false, [&context] { context.stopProcessing(); });
        } catch (base::core::Exception const&) {
        }
        try {
            context.clearAudioThreadIndex();
        } catch (base::core::Exception const&) {
        }
        context.setProcessing(false);
    }

    SmartPtr<PluginAudioContext> mContext;
    bool* mCompleted;
    String mErrorText;
};

class TestRunThread : public base::core::Thread {
public:
    TestRunThread(PluginHost* host, TestProxyProvider* provider, std::vector<PluginTestEntry> const* entries,
                  FilePath const& workingDirectory, TestResults* results)
        : base::core::Thread("Test run thread"),
          mHost(host),
          mProvider(provider),
          mEntries(entries),
          mWorkingDirectory(workingDirectory),
          mResults(results),
          mSandboxedLimits(readSandboxedTimeLimits())
    {
    }

protected:
    void run() override
    {
        std::vector<PluginTestEntry> const entries = *mEntries;
        for (PluginTestEntry const& entry : entries) {
            if (sInterrupted.load()) {
                break;
            }
            testPlugin(entry);
        }
        mHost->requestShutdown();
    }

private:
    void testPlugin(PluginTestEntry const& entry)
    {
        printLine(String(StringBuilder("\n\n").append(std::string(68, '-').c_str()).append("\n")));
        printLine(String(StringBuilder("Testing plugin ").append(entry.path)));
        SmartPtr<PluginHostProxy> proxy;
        try {
            proxy = mProvider->createProxy();
        } catch (base::core::Exception const& e) {
            addPluginError(mResults->failed, entry,
                           String(StringBuilder("Could not create a plugin host proxy: ").append(e.getMessage())));
            return;
        }
        TestReplyHandler& handler = getTestReplyHandler();
        handler.beginPlugin(proxy->isInProcess() ? TimeLimits{} : mSandboxedLimits);
        SmartPtr<PluginHostAsyncReplyHandler> const replyHandler(&handler);
        SmartPtr<TestAudioThread> audioThread;
        // Outside the try block: a failure's handler joins the audio thread, which may
        // still set it.
        bool completed = false;
        int32_t instanceId = -1;
        try {
            printLine("Creating plug-in instance");
            SmartPtr<TestingNotificationListener> listener(new TestingNotificationListener(entry, mResults));
            instanceId = proxy->createPluginInstance(entry.pluginApi->getFormatId(), entry.path, entry.pluginId,
                                                     String(), String(), 0, false, kSampleRate, kBlockSize, false, 0,
                                                     String("Dummy"), String("Dummy"), replyHandler, listener.get());
            proxy->flushPendingRequests();
            SmartPtr<PluginHostReply> const reply = handler.waitForReply();
            auto* created = dynamic_cast<CreatePluginInstanceReply*>(reply.get());
            // Everything after this step needs the instance's layout.
            if (!created || !created->getIOState()) {
                throw PluginException("Didn't get a reply");
            }
            printLine("Successfully created plug-in instance");
            printLine(created->asString());

            SmartPtr<PluginAudioContext> const context =
                proxy->createAudioContext(instanceId, *created->getIOState(), kBlockSize);
            audioThread = new TestAudioThread(context, &completed);
            handler.audioThreadStarting();
            audioThread->start();

            bool const hasGUI = created->hasGUI();
            if (hasGUI) {
                printLine("Opening plug-in GUI");
                proxy->openGUI(instanceId, 0, String("Test"), false, 0, 0, false, 0, 0, 1.0, 0, 0, 1024, 1024);
                proxy->flushPendingRequests();
                printLine("Plugin GUI is open");
                handler.pause(0.5);
            }

            char const* extension = entry.pluginApi->getPresetFileExtension();
            FilePath presetPath = mWorkingDirectory;
            presetPath.appendChild(
                String(StringBuilder("test-preset.").append(extension ? extension : "clap-preset")));
            handler.pause(0.1);
            printLine("Saving preset");
            proxy->savePreset(instanceId, LocalFileSystem::filePathToNative(presetPath), replyHandler);
            proxy->flushPendingRequests();
            handler.waitForReply();

            int32_t const programCount =
                created->getInstanceState()
                    ? static_cast<int32_t>(created->getInstanceState()->getPrograms().size())
                    : 0;
            for (int32_t i = 0; i < programCount; ++i) {
                handler.pause(0.05);
                printLine(String(StringBuilder("Setting current program number ").append(i)));
                proxy->setCurrentProgram(instanceId, i);
                proxy->flushPendingRequests();
            }

            handler.waitForAudioThread();
            audioThread->join();
            String const audioError = audioThread->getErrorText();
            audioThread = nullptr;

            if (hasGUI) {
                printLine("Closing plug-in GUI");
                proxy->closeGUI(instanceId);
                proxy->flushPendingRequests();
                printLine("Plugin GUI is closed");
            }
            destroyInstance(*proxy, instanceId);
            instanceId = -1;
            printLine("Plugin instance destroyed");

            if (completed) {
                mResults->passed.push_back(entry);
                printLine(String(StringBuilder(entry.path).append(" passed!")));
            } else {
                getOrAddPluginErrors(entry, mResults->failed)
                    .errors.push_back(String(StringBuilder("Error rendering audio :").append(audioError)));
            }
        } catch (base::core::Exception const& e) {
            // A child host that the same signal ended may have failed the wait first.
            bool const interrupted = sInterrupted.load();
            String const message = interrupted ? String("Test interrupted") : e.getMessage();
            base::core::getError()->writeLine(String(StringBuilder("Could not test plug-in: ").append(message)));
            addPluginError(mResults->failed, entry, message);
            // Nothing but the end of its child host ends a hung plug-in's call, the
            // audio thread's included.
            if (interrupted || dynamic_cast<PluginTimeoutException const*>(&e) != nullptr) {
                if (auto* remote = dynamic_cast<RemotePluginHostProxy*>(proxy.get())) {
                    remote->pluginHostDied(message, true);
                }
            }
            if (audioThread) {
                printLine("Test failed waiting for test audio engine to complete");
                audioThread->join();
                audioThread = nullptr;
            }
            // The in-process host outlives this plug-in's test: a failed instance must
            // not stay in it. A child host ends with its proxy.
            if (instanceId > 0 && proxy->isInProcess()) {
                try {
                    destroyInstance(*proxy, instanceId);
                } catch (base::core::Exception const&) {
                }
            }
        }
        // The child host ends here, before the next plug-in's starts: the proxy's last
        // reference may otherwise go later, on its response thread.
        if (!proxy->isInProcess()) {
            proxy->shutdown();
        }
    }

    void destroyInstance(PluginHostProxy& proxy, int32_t instanceId)
    {
        printLine("Destroying plug-in instance");
        SmartPtr<PluginHostAsyncReplyHandler> const replyHandler(&getTestReplyHandler());
        proxy.destroyPluginInstance(instanceId);
        proxy.flushPendingRequests();
        proxy.ping(replyHandler);
        proxy.flushPendingRequests();
        getTestReplyHandler().waitForReply();
    }

    PluginHost* mHost;
    TestProxyProvider* mProvider;
    std::vector<PluginTestEntry> const* mEntries;
    FilePath mWorkingDirectory;
    TestResults* mResults;
    TimeLimits mSandboxedLimits; // of the plug-ins tested in child hosts
};

// The identity of a directory, so that links back into the tree are walked once.
using DirectoryKey = std::pair<dev_t, ino_t>;

void collect(FilePath const& path, std::vector<PluginTestEntry>& entries, TestResults& results,
             std::set<DirectoryKey>& walked)
{
    PluginApi* const format = Plugin::getApiTypeForPath(path.getName());
    String const native = LocalFileSystem::filePathToNative(path);
    if (!format) {
        LocalFileSystem& files = LocalFileSystem::getInstance();
        if (!files.isDirectory(path)) {
            return;
        }
        struct stat status {};
        if (stat(native.getStdString().c_str(), &status) != 0 || !walked.insert({status.st_dev, status.st_ino}).second) {
            return;
        }
        std::vector<FilePath> children;
        try {
            files.listChildPaths(path, children);
        } catch (base::core::Exception const& e) {
            addPluginError(results.failed, PluginTestEntry{native, String(), nullptr}, e.getMessage());
            return;
        }
        for (FilePath const& child : children) {
            collect(child, entries, results, walked);
        }
        return;
    }
    try {
        SmartPtr<Plugin> const plugin = format->loadPluginFile(PluginHost::getInstance(), native);
        std::vector<String> ids;
        plugin->getPluginIds(ids);
        if (ids.empty()) {
            entries.push_back(PluginTestEntry{native, String(), format});
        }
        for (String const& id : ids) {
            entries.push_back(PluginTestEntry{native, id, format});
        }
    } catch (base::core::Exception const& e) {
        addPluginError(results.failed, PluginTestEntry{native, String(), format}, e.getMessage());
    }
}

} // namespace

SmartPtr<PluginHostProxy> SandboxedTestProxyProvider::createProxy()
{
    return RemotePluginHostProxy::create(nullptr, &getTestProxyManager(), mProgramPath, String("PluginTest"),
                                         kSampleRate, kBlockSize, true);
}

SmartPtr<PluginHostProxy> LocalTestProxyProvider::createProxy()
{
    if (!mProxy) {
        mProxy = new LocalPluginHostProxy(PluginHost::getInstance(), nullptr);
    }
    return mProxy;
}

void collectPluginFiles(FilePath const& path, std::vector<PluginTestEntry>& entries, TestResults& results)
{
    std::set<DirectoryKey> walked;
    collect(path, entries, results, walked);
}

int32_t runPluginTests(TestProxyProvider& provider, FilePath const& path)
{
    PluginAudioThreadContextManager::initServer(1);
    TestResults results;
    SmartPtr<PluginHost> const host = PluginHost::create();
    FilePath const workingDirectory = LocalFileSystem::filePathFromNative(LocalFileSystem::getCurrentNativePath());
    std::vector<PluginTestEntry> entries;
    collectPluginFiles(path, entries, results);

    SmartPtr<TestRunThread> const thread(
        new TestRunThread(host.get(), &provider, &entries, workingDirectory, &results));
    thread->start();
    try {
        host->run();
    } catch (base::core::Exception const& e) {
        // The loop cannot go on (a plug-in may have closed its descriptors): the run
        // ends with what it has.
        base::core::getError()->writeLine(String(StringBuilder("Error running plug-in host: ").append(e.getMessage())));
        interruptPluginTests();
    }
    thread->join();

    writeTestSummary(results, *base::core::getOut());
    try {
        FilePath resultsPath = workingDirectory;
        resultsPath.appendChild(String("test-results.txt"));
        SmartPtr<base::core::OutputStream> const out =
            LocalFileSystem::getInstance().createOutputStream(resultsPath, nullptr);
        writeTestSummary(results, *out);
        out->close();
    } catch (base::core::IOException const& e) {
        base::core::getError()->writeLine(String(StringBuilder("Error saving test results: ").append(e.getMessage())));
    }
    // An exit status is one byte: 256 failures must not read as success. Nor may a run
    // that did not test everything.
    int32_t const failed = std::min<int32_t>(static_cast<int32_t>(results.failed.size()), 255);
    return sInterrupted.load() ? std::max(failed, 1) : failed;
}

void interruptPluginTests()
{
    sInterrupted.store(true);
    getTestReplyHandler().wakeForInterrupt();
}
