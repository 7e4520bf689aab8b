#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/core/String.h"
#include "plugin/PluginAudioThreadContextManager.h"
#include "plugin/PluginHost.h"
#include "plugin/RemotePluginHostProxyHandler.h"
#include "plugin/messages/replies/CreatePluginInstanceReply.h"
#include "TestEngine.h"
#include "TestFormat.h"
#include "TestSupport.h"

// The fields of one CreatePluginInstanceRequest as the engine writes them.
struct CreateArguments {
    int32_t requestId = 1;
    int32_t instanceId = 1;
    uint8_t apiType = 2;
    std::string location = testBinaryDirectory() + "/libhostrig_test_clap.so";
    std::string pluginId = "test.stereo";
    std::string preset;
    std::string undoFile;
    uint32_t undoState = 0;
    bool recover = false;
    int32_t sampleRate = 44100;
    int32_t maxBlockSize = 256;
    bool realtime = true;
    int32_t audioThreadIndex = -1;
    int32_t adapterValue = 0; // the creation-context kind
};

inline RequestBatchBytes& appendCreate(RequestBatchBytes& batch, CreateArguments const& arguments)
{
    return batch.request(EngineRequestType::CREATE)
        .int32(arguments.requestId)
        .int32(arguments.instanceId)
        .byte(arguments.apiType)
        .string(arguments.location)
        .string(arguments.pluginId)
        .string(arguments.preset)
        .string(arguments.undoFile)
        .int32(static_cast<int32_t>(arguments.undoState))
        .byte(arguments.recover ? 1 : 0)
        .int32(arguments.sampleRate)
        .int32(arguments.maxBlockSize)
        .byte(arguments.realtime ? 1 : 0)
        .int32(arguments.adapterValue)
        .string("")
        .string("")
        .int32(arguments.audioThreadIndex);
}

// Writes one create request (registering its reply's reader and worker pipe first; a
// thread already serving its pipe connects no new one, `acceptWorker` false).
inline void sendCreate(TestEngine& engine, CreateArguments const& arguments, bool acceptWorker = true)
{
    engine.expectReply(
        arguments.requestId,
        [](base::core::InputStream& in) {
            return base::core::SmartPtr<PluginHostReply>(new CreatePluginInstanceReply(in));
        },
        acceptWorker ? arguments.audioThreadIndex : -1);
    RequestBatchBytes batch;
    engine.write(appendCreate(batch, arguments).bytes(), false);
}

// A host of this process on the real engine connection (pipes, shared memory and the
// remote audio threads), its main loop run by drive() while a driver plays the engine.
class RemoteHostTest : public ::testing::Test {
protected:
    explicit RemoteHostTest(int32_t audioThreadCount = 2) : mEngine(audioThreadCount) {}

    void SetUp() override
    {
        ensureDisplay();
        TestPluginApi::registerAll();
        mHost = PluginHost::create();
        mHandler = mEngine.connectHandler(*mHost);
        ASSERT_NE(mHandler.get(), nullptr);
        mHandler->start();
    }

    void TearDown() override
    {
        mHandler->stopRequestReader();
        // The audio threads end when their pipes close; the handler joins them.
        mEngine.closePipe();
        mHandler = nullptr;
        mHost = nullptr;
        PluginAudioThreadContextManager::shutdown();
    }

    void drive(std::function<void()> const& driver) { driveHostLoop(*mHost, driver); }

    // The test-format instance of an id; null when there is none. Any thread.
    TestFormatInstance* instance(int32_t id) const
    {
        return static_cast<TestFormatInstance*>(mHost->getPluginInstance(id));
    }

    // Creates an instance; true when the reply says so.
    bool create(CreateArguments const& arguments)
    {
        sendCreate(mEngine, arguments);
        TestEngine::Batch const batch = next();
        return !batch.empty() && batch[0].success;
    }

    // The next batch, which the test expects to come.
    TestEngine::Batch next()
    {
        std::optional<TestEngine::Batch> batch = mEngine.nextBatch();
        EXPECT_TRUE(batch.has_value());
        return batch.value_or(TestEngine::Batch());
    }

    TestEngine mEngine;
    base::core::SmartPtr<PluginHost> mHost;
    base::core::SmartPtr<RemotePluginHostProxyHandler> mHandler;
};
