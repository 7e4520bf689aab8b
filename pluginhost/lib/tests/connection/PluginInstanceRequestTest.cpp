// How an instance request runs around the instance's pending state changes, with an
// instance whose state changes become named responses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/core/StringBuilder.h"
#include "plugin/messages/PluginHostVoidReply.h"
#include "plugin/messages/requests/DestroyPluginInstanceRequest.h"
#include "plugin/messages/requests/InvokeDebugActionPluginRequest.h"
#include "plugin/messages/requests/MiniCurveDisplayIsObservedRequest.h"
#include "plugin/plugins/PluginException.h"
#include "support/TestSupport.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

// Each pending change leaves as a response named after it when the changes are
// processed, as the instance model's state-change processing does with notifications.
class ChangingInstance : public TestFormatInstance {
public:
    // Only the id varies. The other values repeat those the fixture passes to
    // createPluginInstance.
    ChangingInstance(PluginHost& host, Plugin* plugin, int32_t id)
        : TestFormatInstance(
              host, plugin,
              {id, PluginApi::CLAP, String("changing"), String("id"), 44100, 256, false, 0, String(), String()},
              TestPluginBehaviour())
    {
    }

    void processPluginStateChanges() override
    {
        // Counts each call, including those that find nothing pending and those that throw.
        ++mProcessingCount;
        std::vector<std::string> changes;
        // Swapping empties the pending list before anything can fail. A change is therefore taken
        // up once only, and a "fails" entry does not make the next round of processing throw
        // again.
        changes.swap(mPending);
        // A plug-in that fails while its changes are processed.
        if (std::find(changes.begin(), changes.end(), "fails") != changes.end()) {
            // Thrown before the loop below, so none of the changes taken in this round are sent.
            throw PluginException(String("fails again"));
        }
        for (std::string const& change : changes) {
            // Only queued here. What shares a batch is decided by when the handler writes, which
            // is what the tests read from mBatches.
            getPluginHost()->getHandler()->queueResponse(SmartPtr<PluginHostResponse>(new TestResponse(change)));
        }
    }
    // Adds a pending change rather than a response, so it leaves only if changes are processed
    // after the request has run.
    void invokeDebugAction(String const& name) override { mPending.push_back("changed by " + name.getStdString()); }
    // Records the value without announcing a change, so this request causes no response of its
    // own.
    void setMiniCurveDisplayIsObserved(bool observed) override { mObserved.push_back(observed); }

    std::vector<std::string> mPending;
    int mProcessingCount = 0;
    std::vector<bool> mObserved;
};

class ChangingPlugin : public Plugin {
public:
    explicit ChangingPlugin(PluginApi& api) : mApi(api) {}
    void closeLibrary() override {}
    SmartPtr<PluginInstance> createInstance(PluginInstanceArgs const& args) override
    {
        // Takes just the id from the arguments and attaches the instance to the current host, so a
        // host must exist before an instance is created.
        return SmartPtr<PluginInstance>(new ChangingInstance(*PluginHost::getInstance(), this, args.instanceId));
    }
    bool getPluginIds(std::vector<String>&) override { return false; }
    String getPath() const override { return String("changing"); }
    PluginApi& getPluginApi() const override { return mApi; }
    SmartPtr<PluginMetadata> createMetadata(String const&) override { return nullptr; }
    void* getLibraryHandle() const override { return nullptr; }

private:
    // Not owned: the api object has to outlive the plugins it creates.
    PluginApi& mApi;
};

class ChangingPluginApi : public PluginApi {
public:
    // The same format id as in the fixture's arguments, which is how the host arrives at this api
    // when it creates the instance.
    int32_t getFormatId() const override { return CLAP; }
    char const* getName() const override { return "CLAP"; }
    // Ignores the path, so "changing" need not exist on disk.
    SmartPtr<Plugin> loadPluginFile(PluginHost*, String const&) override { return SmartPtr<Plugin>(new ChangingPlugin(*this)); }
    char const* getPresetFileExtension() const override { return nullptr; }
};

// An instance request that answers; its work announces a change.
class AnsweringRequest : public PluginInstanceRequest {
public:
    AnsweringRequest(PluginHostProxyHandler* handler, int32_t instanceId, bool processBeforeReply)
        : PluginInstanceRequest(handler), mProcessBeforeReply(processBeforeReply)
    {
        // Set directly because the request is built in code; it selects the instance handed to
        // runOnPluginInstance.
        _pluginInstanceId = instanceId;
    }
    char const* getTypeName() const override { return "AnsweringRequest"; }
    bool expectsReply() const override { return true; }
    // Decides which of the two leaves first: with true "during" precedes the reply, with false it
    // follows it.
    bool processesStateChangesBeforeReply() const override { return mProcessBeforeReply; }
    void runOnPluginInstance(PluginInstance& instance) override
    {
        // The cast holds because the fixture's plugin creates nothing but ChangingInstance. The
        // change is announced before the reply, so when the reply still goes first, that is due to
        // the flag and not to the order of these lines.
        static_cast<ChangingInstance&>(instance).mPending.push_back("during");
        replyVoid();
    }

private:
    bool mProcessBeforeReply;
};

// An instance request whose work announces a change and then fails; it may have
// replied already.
class FailingRequest : public PluginInstanceRequest {
public:
    FailingRequest(PluginHostProxyHandler* handler, bool expectsReply, bool repliesFirst, std::string change)
        : PluginInstanceRequest(handler), mExpectsReply(expectsReply), mRepliesFirst(repliesFirst), mChange(std::move(change))
    {
        // The id of the instance that SetUp creates.
        _pluginInstanceId = 3;
    }
    char const* getTypeName() const override { return "FailingRequest"; }
    bool expectsReply() const override { return mExpectsReply; }
    void runOnPluginInstance(PluginInstance& instance) override
    {
        // The order matters: an early reply is queued before the failure, and the change is
        // already pending when the exception leaves, so the error handling has to deal with both.
        if (mRepliesFirst) {
            replyVoid();
        }
        static_cast<ChangingInstance&>(instance).mPending.push_back(mChange);
        throw PluginException(String("boom"));
    }

private:
    bool mExpectsReply;
    bool mRepliesFirst;
    std::string mChange;
};

class PluginInstanceRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureDisplay();
        // Must precede createPluginInstance, which needs a registered api for the format.
        PluginApi::registerPluginApi(&mApi);
        mHost = PluginHost::create();
        mHandler = SmartPtr<RecordingHandler>(new RecordingHandler(mHost.get()));
        mInstance = mHost->createPluginInstance(
            {3, PluginApi::CLAP, String("changing"), String("id"), 44100, 256, false, 0, String(), String()});
    }

    void TearDown() override
    {
        // Undoes SetUp backwards: the instance is destroyed while its host and handler still
        // exist, the handler is detached before the host is released, and the api is unregistered
        // last because the plugin refers to it.
        mHost->destroyPluginInstance(*mInstance);
        mInstance = nullptr;
        mHandler->detachFromHost();
        mHandler = nullptr;
        mHost = nullptr;
        PluginApi::unregisterPluginApi(&mApi);
    }

    ChangingInstance& instance() { return static_cast<ChangingInstance&>(*mInstance); }

    // Takes over the raw request and runs it on the calling thread, without an event loop, so the
    // tests can check the results as soon as it returns.
    void run(PluginHostRequest* request) { mHost->runAction(SmartPtr<PluginHostAction>(request)); }

    ChangingPluginApi mApi;
    SmartPtr<PluginHost> mHost;
    SmartPtr<RecordingHandler> mHandler;
    SmartPtr<PluginInstance> mInstance;
};

} // namespace

TEST_F(PluginInstanceRequestTest, changesBeforeTheRequestLeaveFirstAndThoseItCausesRightAfter)
{
    instance().mPending.push_back("before");
    auto* request = new InvokeDebugActionPluginRequest(mHandler.get());
    request->setPluginInstanceId(3);
    request->setDebugActionName(String("x"));
    run(request);
    // Both changes share one batch although they were processed in two rounds, one before the
    // request and one after it.
    EXPECT_EQ(mHandler->mBatches, (std::vector<std::vector<std::string>>{{"before", "changed by x"}}));

    auto* observed = new MiniCurveDisplayIsObservedRequest(mHandler.get());
    observed->setPluginInstanceId(3);
    observed->setValue(true);
    run(observed);
    EXPECT_EQ(instance().mObserved, std::vector<bool>{true});
    // Two rounds for each of the two requests, 2 x 2 = 4. The rounds count even when nothing is
    // pending, as before the second request.
    EXPECT_EQ(instance().mProcessingCount, 4);
}

TEST_F(PluginInstanceRequestTest, aReplyFollowsTheChangesUnlessTheRequestSaysOtherwise)
{
    // Each run starts with one earlier change. It leads the batch in both cases, as the flag only
    // moves the changes made by the request itself.
    instance().mPending.push_back("before");
    run(new AnsweringRequest(mHandler.get(), 3, true));
    instance().mPending.push_back("before");
    run(new AnsweringRequest(mHandler.get(), 3, false));
    // The handler records a reply together with the description of its request, in which the
    // instance id appears in decimal and in hexadecimal.
    std::string const reply = "PluginHostVoidReply() to request AnsweringRequest(pluginInstanceId: 3 0x00000003)";
    EXPECT_EQ(mHandler->mBatches,
              (std::vector<std::vector<std::string>>{{"before", "during", reply}, {"before", reply, "during"}}));
}

TEST_F(PluginInstanceRequestTest, aDestroyRequestDoesNotProcessChanges)
{
    instance().mPending.push_back("never sent");
    auto* destroy = new DestroyPluginInstanceRequest(mHandler.get());
    destroy->setPluginInstanceId(3);
    // The object must stay alive after the host has dropped it, because its counter is read below.
    SmartPtr<PluginInstance> keep = mInstance;
    EXPECT_NE(captureFd(1, [&] { run(destroy); }).find("PluginHost: Destroying plugin with id 3"), std::string::npos);
    // Zero means that changes were processed neither before nor after the request; "never sent"
    // simply stays pending.
    EXPECT_EQ(instance().mProcessingCount, 0);
    EXPECT_TRUE(mHandler->mBatches.empty());
    EXPECT_EQ(mHost->getPluginInstance(3), nullptr);
    // Created again for TearDown.
    mInstance = mHost->createPluginInstance(
        {3, PluginApi::CLAP, String("changing"), String("id"), 44100, 256, false, 0, String(), String()});
}

TEST_F(PluginInstanceRequestTest, aFailedRequestIsAnsweredOnceWithItsErrorAndLoggedOnce)
{
    // The changes of a failed request are not processed after it; the idle tick takes
    // them up, or the error reply of a request that expects one sends them first.
    std::string const request = " to request FailingRequest(pluginInstanceId: 3 0x00000003)";
    // The exception's text "boom" is wrapped with the type name of the request, and the whole is
    // then followed by the request it answers.
    std::string const error = "PluginHostErroyReply(errorMessage: \"Could not run FailingRequest: boom\")" + request;
    using Batches = std::vector<std::vector<std::string>>;
    struct Case {
        char const* what;
        bool expectsReply;
        bool repliesFirst;
        char const* change;
        Batches sent;
    };
    // In the second row the early reply counts as the answer, so neither an error reply nor
    // "during" is sent. In the third, processing the changes throws "fails again", but the error
    // reply still carries the first failure, "boom". In the last, no reply is due, so "during"
    // stays pending as well.
    std::vector<Case> const cases{
        {"the error reply follows the changes", true, false, "during", {{"during", error}}},
        {"a reply queued before the failure stays the only one", true, true, "during",
         {{"PluginHostVoidReply()" + request}}},
        {"the changes fail as well: the error reply still goes", true, false, "fails", {{error}}},
        {"no reply expected: nothing is sent", false, false, "during", {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        mHandler->mBatches.clear();
        // The second row leaves "during" pending. Without this it would be sent ahead of the next
        // request and spoil that row's batches.
        instance().mPending.clear();
        std::string const log =
            captureFd(1, [&] { run(new FailingRequest(mHandler.get(), c.expectsReply, c.repliesFirst, c.change)); });
        EXPECT_EQ(mHandler->mBatches, c.sent);
        std::string const logged = "PluginHost: Request FailingRequest(pluginInstanceId: 3 0x00000003) failed: boom";
        EXPECT_NE(log.find(logged), std::string::npos) << log;
        // The first and the last occurrence are at the same position only if the line was logged
        // exactly once.
        EXPECT_EQ(log.find(logged), log.rfind(logged)) << log;
    }
    // The last row also leaves its change behind; it is dropped so that TearDown starts with
    // nothing pending.
    instance().mPending.clear();
}
