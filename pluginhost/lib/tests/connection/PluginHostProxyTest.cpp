// The client end's bookkeeping: which requests leave in which batch, what awaits a
// reply and who hears of it; then the in-process connection to a real PluginHost.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/core/SmartPtr.h"
#include "plugin/client/LocalPluginHostProxy.h"
#include "plugin/host/PluginHost.h"
#include "plugin/messages/ContextMenuInfo.h"
#include "plugin/messages/PluginHostVoidReply.h"
#include "plugin/messages/replies/PluginUnloadedReply.h"
#include "plugin/messages/requests/EditorWindowRequests.h"
#include "support/ClientTestSupport.h"
#include "support/TestSupport.h"

using base::core::SmartPtr;

namespace {

// Keeps every batch it is asked to write as the type names of its requests.
class RecordingProxy : public PluginHostProxy {
public:
    // The bookkeeping tests read the log as soon as processResponses returns, which works only
    // while a proxy built with nullptr handles responses on the calling thread.
    RecordingProxy() : PluginHostProxy(nullptr) {}

    int32_t getProcessId() override { return 0; }
    bool isInProcess() override { return false; }
    SmartPtr<PluginAudioContext> createAudioContext(int32_t, PluginIOState&, int32_t) override { return nullptr; }
    PluginHost* getLocalPluginHost() override { return nullptr; }

    // Answers a request the way a host would.
    void reply(PluginHostRequest* request, PluginHostReply* reply)
    {
        // The reply is tied to its request before the batch is handed over, because the proxy
        // finds the awaiting handler through that request. Tests can therefore answer in a
        // different order from the one in which they asked.
        reply->setRequest(request);
        // The raw reply passes into a SmartPtr here, so callers hand over a freshly allocated one
        // and must not use it afterwards.
        processResponses({SmartPtr<PluginHostResponse>(reply)});
    }

    // One inner vector per sendRequests call, so a comparison covers both the order of the
    // requests and where one batch ends and the next begins.
    std::vector<std::vector<std::string>> mBatches;
    // Flat across batches: an index counts requests, not batches. The references keep the requests
    // alive, so a test can inspect or answer them long after they were sent.
    std::vector<SmartPtr<PluginHostRequest>> mSent;

protected:
    void sendRequests(std::vector<SmartPtr<PluginHostRequest>> const& requests) override
    {
        std::vector<std::string> names;
        for (SmartPtr<PluginHostRequest> const& request : requests) {
            names.push_back(request->getTypeName());
            mSent.push_back(request);
        }
        // Added even when no names were collected, so a write of an empty batch would show up as
        // an extra entry and fail the comparison.
        mBatches.push_back(names);
    }
};

// Carries no request, only an instance id, so it tests the path to the listener registered for
// that id rather than to a reply handler.
SmartPtr<PluginHostResponse> modified(int32_t instanceId)
{
    auto* notification = new PluginModifiedNotification();
    notification->setPluginInstanceId(instanceId);
    return SmartPtr<PluginHostResponse>(notification);
}

using Batches = std::vector<std::vector<std::string>>;
char const* const KEYS = "SetIsComputerKeyboardNoteInputEnabledRequest";
char const* const OBSERVED = "MiniCurveDisplayIsObservedRequest";

} // namespace

TEST(PluginHostProxyTest, requestsLeaveInTheBatchTheirKindAsksFor)
{
    // The whole list of batches is compared after the calls have run, so an expected value of {}
    // states that nothing was written, even though a request may still be pending.
    struct Case {
        char const* name;
        std::function<void(RecordingProxy&)> requests;
        Batches expected;
    };
    std::vector<Case> const cases{
        {"two deferred and a ping: one batch of three",
         [](RecordingProxy& p) {
             p.setIsComputerKeyboardNoteInputEnabled(true);
             p.miniCurveDisplayIsObserved(3, true);
             p.ping(nullptr);
         },
         {{KEYS, OBSERVED, "PingRequest"}}},
        {"two deferred and a shutdown: two batches",
         [](RecordingProxy& p) {
             // Two requests of the same kind are both kept, in order; the later value does not
             // replace the earlier one. The shutdown then pushes them out first and follows in its
             // own batch.
             p.setIsComputerKeyboardNoteInputEnabled(true);
             p.setIsComputerKeyboardNoteInputEnabled(false);
             p.shutdown();
         },
         {{KEYS, KEYS}, {"ShutdownRequest"}}},
        {"a deferred request alone is not written", [](RecordingProxy& p) { p.miniCurveDisplayFetchData(1); }, {}},
        {"a debug action takes the deferred ones along",
         [](RecordingProxy& p) {
             p.miniCurveDisplayFetchData(1);
             p.invokeDebugAction(1, "enable-tracing");
         },
         {{"MiniCurveDisplayFetchDataRequest", "InvokeDebugActionPluginRequest"}}},
        {"destroy and unload go alone",
         [](RecordingProxy& p) {
             // The destroy first writes the pending keyboard request, then itself. The unload
             // finds nothing pending, so it adds a single batch. The final liveness check is
             // deferred and nothing follows to carry it, which is why it is absent from the
             // expected batches.
             p.setIsComputerKeyboardNoteInputEnabled(true);
             p.destroyPluginInstance(2);
             p.unloadPlugin(4, nullptr);
             p.checkIsResponding(nullptr);
         },
         {{KEYS}, {"DestroyPluginInstanceRequest"}, {"UnloadPluginRequest"}}},
        {"the process-wide flush writes what was deferred",
         [](RecordingProxy& p) {
             p.miniCurveDisplayIsObserved(1, false);
             // A static call that is not told about the proxy, so it has to reach it by itself.
             // The second call finds nothing pending and must not write an empty batch.
             PluginHostProxy::flushAllDeferredRequests();
             PluginHostProxy::flushAllDeferredRequests();
         },
         {{OBSERVED}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own proxy, since both recorded batches and requests still pending
        // would otherwise run into the next comparison.
        SmartPtr<RecordingProxy> proxy(new RecordingProxy());
        c.requests(*proxy);
        EXPECT_EQ(proxy->mBatches, c.expected);
    }
}

TEST(PluginHostProxyTest, theEditorRequestsWaitForTheNextFlushAndAnOpenCarriesOnlyAUsableSize)
{
    // The rows sit on the edges of the accepted range: 10 and 16000 pass, 9 and 16001 do not. One
    // bad side discards both, so 9 x 600 arrives as -1 x -1 with the size marked unknown. A usable
    // size that the caller calls unknown is dropped in the same way.
    struct Case {
        bool sizeKnown;
        int32_t width, height;
        bool expectedKnown;
        int32_t expectedWidth, expectedHeight;
    } const cases[] = {
        {true, 10, 16000, true, 10, 16000},
        {true, 9, 600, false, -1, -1},
        {true, 800, 16001, false, -1, -1},
        {false, 800, 600, false, -1, -1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        SmartPtr<RecordingProxy> proxy(new RecordingProxy());
        // The parent handle is 2 to the power of 33, so passing it through 32 bits anywhere would
        // lose it. The x position of -5 must survive as it is: the limits on the size do not apply
        // to the position.
        proxy->openGUI(2, int64_t{1} << 33, "Title", true, -5, 7, c.sizeKnown, c.width, c.height, 1.25, 0, 0, 1920,
                       1080);
        proxy->showGUI(2);
        proxy->hideGUI(2);
        proxy->setWindowTitle(2, "Other");
        proxy->closeGUI(2);
        proxy->activateAppGUI();
        proxy->deactivateAppGUI();
        EXPECT_TRUE(proxy->mBatches.empty());
        proxy->ping(nullptr);
        EXPECT_EQ(proxy->mBatches,
                  (Batches{{"OpenGUIRequest", "ShowGUIRequest", "HideGUIRequest", "SetWindowTitleRequest",
                            "CloseGUIRequest", "ActivateAppGUIRequest", "DeactivateAppGUIRequest", "PingRequest"}}));
        // Index 0 is the open, because deferred requests keep the order of their calls. The
        // assertion after the cast has to stop the test, as the lines below dereference the
        // pointer.
        auto* open = dynamic_cast<OpenGUIRequest*>(proxy->mSent.at(0).get());
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->getPluginInstanceId(), 2);
        EXPECT_EQ(open->_parentWindowHandle, int64_t{1} << 33);
        EXPECT_TRUE(open->_isWindowPositionKnown);
        EXPECT_EQ(open->_x, -5);
        EXPECT_EQ(open->_y, 7);
        EXPECT_EQ(open->_isWindowSizeKnown, c.expectedKnown);
        EXPECT_EQ(open->_width, c.expectedWidth);
        EXPECT_EQ(open->_height, c.expectedHeight);
        EXPECT_EQ(open->_displayScalingFactor, 1.25);
        EXPECT_EQ(open->_displayWidth, 1920);
        // The fourth request of the single batch, after open, show and hide.
        auto* title = dynamic_cast<SetWindowTitleRequest*>(proxy->mSent.at(3).get());
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->getValue().getStdString(), "Other");
    }
}

TEST(PluginHostProxyTest, theProjectLocationIsMovedIntoItsRequest)
{
    SmartPtr<RecordingProxy> proxy(new RecordingProxy());
    std::vector<PluginProjectLocationElement> elements(2);
    proxy->setPluginProjectLocation(1, elements);
    // The caller's vector is emptied by the call, so a caller that still needs the elements must
    // copy them beforehand.
    EXPECT_TRUE(elements.empty());
    EXPECT_EQ(proxy->getPendingRequestCount(), 1u);
}

// A proxy without a host, whose listener logs with the reply handlers.
class PluginHostProxyBookkeepingTest : public ::testing::Test {
protected:
    // The listener is registered as a plain pointer; the fixture's own reference is what surely
    // keeps it alive during a test.
    void listenTo(int32_t instanceId) { proxy->registerNotificationListener(instanceId, listener.get()); }

    // Declared first and so destroyed last: the listener and the reply handlers write to this log,
    // and some handlers may still be held by the proxy when a test ends.
    ClientEventLog log;
    SmartPtr<RecordingProxy> proxy{new RecordingProxy()};
    SmartPtr<RecordingListener> listener{new RecordingListener(log)};
};

TEST_F(PluginHostProxyBookkeepingTest, destroyCancelsTheInstancesAwaitedRequestsAndForgetsItsListener)
{
    listenTo(5);
    // Unloads and pings are written at once, so the three requests are at indexes 0, 1 and 2 of
    // mSent, where the replies below pick them up.
    proxy->unloadPlugin(5, new RecordingReplyHandler(log, "unload 5"));
    proxy->unloadPlugin(6, new RecordingReplyHandler(log, "unload 6"));
    proxy->ping(new RecordingReplyHandler(log, "ping"));
    ASSERT_EQ(proxy->mSent.size(), 3u);

    // The handler is told of the cancellation before this call returns. Only the request for
    // instance 5 goes: the awaited count falls from 3 to 2, and the destroy request is not counted
    // itself.
    proxy->destroyPluginInstance(5);
    EXPECT_EQ(log.events(), std::vector<std::string>{"unload 5: cancelled"});
    EXPECT_EQ(proxy->getAwaitedRequestCount(), 2u);

    // The late reply of the cancelled request and a notification of the destroyed
    // instance are dropped; the others are answered.
    proxy->processResponses({modified(5)});
    proxy->reply(proxy->mSent[0].get(), new PluginUnloadedReply(5));
    // The ping is answered before the older unload of 6, which shows that replies are matched by
    // request and not by position.
    proxy->reply(proxy->mSent[2].get(), new PluginHostVoidReply());
    proxy->reply(proxy->mSent[1].get(), new PluginUnloadedReply(6));
    EXPECT_EQ(log.events(), (std::vector<std::string>{"unload 5: cancelled", "ping: reply PluginHostVoidReply",
                                                      "unload 6: reply PluginUnloadedReply"}));
    EXPECT_EQ(proxy->getAwaitedRequestCount(), 0u);
}

TEST_F(PluginHostProxyBookkeepingTest, aLivenessCheckIsCompleteWithTheNextBatchOfAnyKind)
{
    listenTo(3);
    // The check is deferred and leaves with the ping, so it is mSent[0] and the ping is mSent[1].
    proxy->checkIsResponding(new RecordingReplyHandler(log, "check"));
    proxy->ping(new RecordingReplyHandler(log, "ping"));

    // This batch answers neither request, yet its arrival completes the check. The handler gets no
    // reply object, hence "reply none", and it hears before the notification in the same batch is
    // passed on.
    proxy->processResponses({modified(3)});
    // Its own reply comes later and is dropped.
    proxy->reply(proxy->mSent[0].get(), new PluginHostVoidReply());
    EXPECT_EQ(log.events(), (std::vector<std::string>{"check: reply none", "modified 3"}));
    // The one still awaited is the ping, which needs its own reply.
    EXPECT_EQ(proxy->getAwaitedRequestCount(), 1u);
}

// The in-process connection: the host's main loop on this thread, the client on
// another, responses handled on an executor of their own.
TEST(PluginHostProxyTest, anInProcessHostAnswersOnTheExecutorThreadAndShutsItsLoopDown)
{
    ensureDisplay();
    SmartPtr<PluginHost> host = PluginHost::create();
    ClientEventLog log;
    SerialExecutor executor;
    SmartPtr<LocalPluginHostProxy> proxy(new LocalPluginHostProxy(host.get(), &executor));
    EXPECT_TRUE(proxy->isInProcess());
    EXPECT_EQ(proxy->getProcessId(), getpid());
    EXPECT_EQ(proxy->getLocalPluginHost(), host.get());
    // The "Received" lines searched for below depend on tracing being on.
    host->setTrace(true);

    std::vector<std::string> events;
    // Both threads run inside the capture, so the output is complete only after the loop has ended
    // and the client has been joined.
    std::string const output = captureFd(1, [&] {
        std::thread client([&] {
            proxy->setIsComputerKeyboardNoteInputEnabled(true);
            proxy->unloadPlugin(5, new RecordingReplyHandler(log, "unload"));
            proxy->destroyPluginInstance(5);
            // Deferred: it leaves with the ping, and the batch that answers them completes it.
            proxy->checkIsResponding(new RecordingReplyHandler(log, "check"));
            proxy->ping(new RecordingReplyHandler(log, "ping"));
            // Waits for all three outcomes before asking for the shutdown, so that the loop is not
            // ended while an answer is outstanding.
            events = log.waitFor(3);
            proxy->shutdown();
        });
        host->run(); // until the shutdown request ends the loop
        // Joining makes it safe to read events on this thread; destroying the thread object
        // unjoined would terminate the process.
        client.join();
    });
    EXPECT_EQ(events, (std::vector<std::string>{"unload: cancelled", "check: reply none",
                                                "ping: reply PluginHostVoidReply"}));
    // Holds one thread per logged event, in the same order. Entry 0 belongs to the cancellation,
    // which does not come from a response, so only entries 1 and 2 are compared with the
    // executor's thread.
    std::vector<std::thread::id> const threads = log.threads();
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[1], executor.getThreadId());
    EXPECT_EQ(threads[2], executor.getThreadId());
    EXPECT_TRUE(host->isComputerKeyboardNoteInputEnabled());
    // The unload took the deferred request along in a batch of its own.
    EXPECT_NE(output.find("PluginHost: Received 1 request:\n"
                          "    SetIsComputerKeyboardNoteInputEnabledRequest()\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("PluginHost: Received 2 requests:\n"
                          "    CheckIsRespondingRequest()\n"
                          "    PingRequest()\n"),
              std::string::npos)
        << output;

    // Releasing the proxy detaches its handler: the host answers nobody any more. The
    // executor's last closure may hold the last reference until it has been destroyed.
    proxy = nullptr;
    // Must come after the release above and before the check below: only once the queued closures
    // are gone can the proxy be destroyed and its handler detached.
    executor.drain();
    EXPECT_EQ(host->getHandler(), nullptr);
}

// The answer to a host thread's menu question is handed to it directly: the same menu,
// neither queued nor written.
TEST(PluginHostProxyTest, anInProcessMenuAnswerGoesStraightToTheWaitingHostThread)
{
    ensureDisplay();
    SmartPtr<PluginHost> host = PluginHost::create();
    SmartPtr<LocalPluginHostProxy> proxy(new LocalPluginHostProxy(host.get(), nullptr));
    SmartPtr<ContextMenuInfo> const menu(new ContextMenuInfo());
    // The slot is opened before the answer is given, so that the answer has somewhere to go.
    host->openSynchronousAnswerSlot();
    proxy->createdContextMenu(1, menu);
    EXPECT_EQ(proxy->getPendingRequestCount(), 0u);
    // One thread plays both parts here, so the wait can return only because the answer has already
    // been stored. Comparing pointers shows that the menu itself was passed on, not a copy.
    EXPECT_EQ(host->waitForSynchronousAnswer().get(), menu.get());
}
