// The host end of the engine connection inside this process, so that the main
// thread can be held inside an action the way a plug-in's modal loop holds it.
#include <gtest/gtest.h>

#include "base/core/String.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/connection/RemotePluginHostProxyHandler.h"
#include "support/TestEngine.h"
#include "support/TestSupport.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

using namespace EngineRequestType;

std::vector<int32_t> requestIds(std::optional<TestEngine::Batch> const& batch)
{
    std::vector<int32_t> ids;
    if (batch) {
        for (TestEngine::Response const& response : *batch) {
            ids.push_back(response.success ? response.requestId : -response.requestId);
        }
    }
    return ids;
}

} // namespace

TEST(RemotePluginHostProxyHandlerTest, aLivenessCheckAloneInItsBatchIsAnsweredWhileAnotherActionRuns)
{
    ensureDisplay();
    SmartPtr<PluginHost> host = PluginHost::create();
    TestEngine engine;
    SmartPtr<RemotePluginHostProxyHandler> handler = engine.connectHandler(*host);
    ASSERT_TRUE(handler);
    handler->start();

    std::optional<TestEngine::Batch> answeredWhileBusy;
    runHostLoop(*host, [&] {
        engine.write(RequestBatchBytes().request(PING).int32(1).bytes());
        engine.write(RequestBatchBytes().request(CHECK_IS_RESPONDING).int32(2).request(CHECK_IS_RESPONDING).int32(3).bytes());
        engine.write(RequestBatchBytes().request(CHECK_IS_RESPONDING).int32(4).bytes());
        // The reader posts the batches in order, so once the last one is answered the
        // two before it have reached the main thread and wait.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!answeredWhileBusy && std::chrono::steady_clock::now() < deadline) {
            host->getEventLoop().wait(50);
            answeredWhileBusy = engine.nextBatch(std::chrono::milliseconds(0));
        }
    });
    EXPECT_EQ(requestIds(answeredWhileBusy), std::vector<int32_t>{4});
    // Once the outer action ended, the deferred ones ran in order.
    EXPECT_EQ(requestIds(engine.nextBatch()), std::vector<int32_t>{1});
    EXPECT_EQ(requestIds(engine.nextBatch()), (std::vector<int32_t>{2, 3}));

    handler->stopRequestReader();
    handler = nullptr;
    PluginAudioThreadContextManager::shutdown();
}

TEST(RemotePluginHostProxyHandlerDeathTest, aShutdownThatTheMainThreadDoesNotRunEndsTheProcessWithOne)
{
    // Forked, not re-run: a re-run child would start an X server of its own, which
    // would outlive it.
    GTEST_FLAG_SET(death_test_style, "fast");
    ensureDisplay();
    EXPECT_EXIT(
        {
            dup2(2, 1); // the log lines, where the death test looks
            SmartPtr<PluginHost> host = PluginHost::create();
            TestEngine engine;
            SmartPtr<RemotePluginHostProxyHandler> handler = engine.connectHandler(*host);
            handler->start();
            engine.write(RequestBatchBytes().request(31).bytes());
            // The main thread never comes back to its loop: the reader's wait runs out.
            std::this_thread::sleep_for(std::chrono::seconds(60));
            std::exit(3);
        },
        ::testing::ExitedWithCode(1),
        "PluginHost: Did not shutdown cleanly within 10 seconds - exiting...(.|\n)*PluginHost: exiting with code 1");
}
