#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin/PluginAudioThreadContextManager.h"
#include "plugin/RemotePluginHostProxyHandler.h"
#include "support/TestEngine.h"
#include "support/TestSupport.h"

// The engine connection's host end, with the host-side audio buffers of the tests in
// place of the remote audio threads' contexts.
class EngineHandler : public RemotePluginHostProxyHandler {
public:
    using RemotePluginHostProxyHandler::RemotePluginHostProxyHandler;
    base::core::SmartPtr<PluginAudioContext> createAudioContext(PluginInstance& instance, PluginIOState& state) override
    {
        return base::core::SmartPtr<PluginAudioContext>(new HostSideAudioContext(instance.getMaxBlockSize(), state));
    }
};

// The host end for `host` on the engine's pipes, not started yet; null when it did not
// connect.
inline base::core::SmartPtr<EngineHandler> connectEngineHandler(PluginHost& host, TestEngine& engine)
{
    engine.startAccepting();
    base::core::SmartPtr<EngineHandler> handler(new EngineHandler(
        host, base::core::String(engine.getConnectionName().c_str()), 1,
        base::core::String(engine.getSharedMemoryName().c_str())));
    return engine.finishAccepting() ? handler : nullptr;
}

// The printed responses of a batch: "instance id: printed form" for a notification,
// "reply <request id>" for a reply.
inline std::vector<std::string> printedOf(std::optional<TestEngine::Batch> const& batch)
{
    std::vector<std::string> printed;
    if (batch) {
        for (TestEngine::Response const& response : *batch) {
            printed.push_back(response.notification
                                  ? std::to_string(response.instanceId) + ": " + response.printed
                                  : "reply " + std::to_string(response.requestId));
        }
    }
    return printed;
}

// A host of this process on the real engine connection, read by the test engine.
class InProcessEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureDisplay();
        mHost = PluginHost::create();
        mHandler = connectEngineHandler(*mHost, mEngine);
        ASSERT_NE(mHandler.get(), nullptr);
        mHandler->start();
    }

    void TearDown() override
    {
        mHandler->stopRequestReader();
        mHandler = nullptr;
        mHost = nullptr;
        PluginAudioThreadContextManager::shutdown();
    }

    // Runs the host's loop on this thread while `driver` plays the engine (and the
    // engine's audio thread) on another; the loop ends when the driver returns.
    void drive(std::function<void()> const& driver)
    {
        std::thread thread([&] {
            driver();
            mHost->postToMainThread([this] { mHost->setQuit(); });
        });
        mHost->run();
        thread.join();
    }

    // Runs `body` on the main thread inside a host event and waits for it.
    void onMainThread(std::function<void()> const& body)
    {
        std::atomic<bool> done{false};
        mHost->postToMainThread([&] {
            body();
            done = true;
        });
        while (!done) {
            std::this_thread::yield();
        }
    }

    // The printed responses of the next batch.
    std::vector<std::string> nextPrinted() { return printedOf(mEngine.nextBatch()); }

    base::core::SmartPtr<PluginHost> mHost;
    TestEngine mEngine;
    base::core::SmartPtr<EngineHandler> mHandler;
};
