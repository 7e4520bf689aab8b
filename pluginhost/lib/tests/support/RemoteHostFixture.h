#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestEngine.h"
#include "TestFormat.h"
#include "TestSupport.h"
#include "base/core/String.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/connection/RemotePluginHostProxyHandler.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/messages/replies/CreatePluginInstanceReply.h"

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
// Lets the engine read the reply to a create request it is about to write.
inline void expectCreateReply(TestEngine& engine, CreateArguments const& arguments, bool acceptWorker = true)
{
    engine.expectReply(
        arguments.requestId,
        [](base::core::InputStream& in) {
            return base::core::SmartPtr<PluginHostReply>(new CreatePluginInstanceReply(in));
        },
        acceptWorker ? arguments.audioThreadIndex : -1);
}

inline void sendCreate(TestEngine& engine, CreateArguments const& arguments, bool acceptWorker = true)
{
    expectCreateReply(engine, arguments, acceptWorker);
    RequestBatchBytes batch;
    engine.write(appendCreate(batch, arguments).bytes(), false);
}

// Reads batches until the reply to `requestId` came (none when the pipe ended); the
// misbehaviour notifications met on the way are appended, printed, to `misbehaviour`.
inline std::optional<TestEngine::Response> replyNotingMisbehaviour(TestEngine& engine, int32_t requestId,
                                                                   std::string& misbehaviour)
{
    for (;;) {
        std::optional<TestEngine::Batch> batch = engine.nextBatch();
        if (!batch) {
            return std::nullopt;
        }
        std::optional<TestEngine::Response> reply;
        for (TestEngine::Response const& response : *batch) {
            if (response.notification && response.printed.find("PluginMisbehaving") != std::string::npos) {
                misbehaviour += response.printed + "\n";
            }
            if (!response.notification && response.requestId == requestId) {
                reply = response;
            }
        }
        if (reply) {
            return reply;
        }
    }
}

// Destroys an instance and pings the host after it; the reply to the ping (none when the
// pipe ended), the misbehaviour met on the way appended to `misbehaviour`.
inline std::optional<TestEngine::Response> destroyAndPing(TestEngine& engine, int32_t instanceId, int32_t pingId,
                                                          std::string& misbehaviour)
{
    RequestBatchBytes batch;
    batch.request(EngineRequestType::DESTROY).int32(instanceId);
    batch.request(EngineRequestType::PING).int32(pingId);
    engine.write(batch.bytes(), false);
    return replyNotingMisbehaviour(engine, pingId, misbehaviour);
}

// Ends a host process as the engine does: the remote audio thread of worker pipe 0, when
// one connected, leaves its pipe before the host is told to shut down.
inline void shutDownHost(TestEngine& engine)
{
    if (engine.getWorker(0) != nullptr) {
        engine.writeWorker(0, {AudioThreadCommand::EXIT});
    }
    engine.write(RequestBatchBytes().request(EngineRequestType::SHUTDOWN).bytes());
}

// A real host process on the engine connection with one remote audio thread; the
// instances it makes are of one format (`apiType`) at 44.1 kHz, `frames` frames a block.
class RealHostrigTest : public ::testing::Test {
protected:
    RealHostrigTest(uint8_t apiType, int32_t frames) : mApiType(apiType), mFrames(frames) {}

    void SetUp() override { ensureDisplay(); }

    void TearDown() override
    {
        if (!mLaunched) {
            return;
        }
        shutDownHost(mEngine);
        EXPECT_EQ(mEngine.waitForExit(), 0) << mEngine.output();
    }

    void launch()
    {
        mLaunched = mEngine.launchHost();
        ASSERT_TRUE(mLaunched) << mEngine.output();
        mBlock = mEngine.getBlock(0);
    }

    // The reply to `requestId`; the misbehaviour reports met on the way are kept.
    std::optional<TestEngine::Response> replyTo(int32_t requestId)
    {
        return replyNotingMisbehaviour(mEngine, requestId, mMisbehaviour);
    }

    std::optional<TestEngine::Response> create(int32_t instanceId, std::string const& path,
                                               std::string const& pluginId = "", int32_t contextKind = 0)
    {
        CreateArguments arguments;
        arguments.requestId = instanceId * 10;
        arguments.instanceId = instanceId;
        arguments.apiType = mApiType;
        arguments.location = path;
        arguments.pluginId = pluginId;
        arguments.sampleRate = 44100;
        arguments.maxBlockSize = mFrames;
        arguments.audioThreadIndex = 0;
        arguments.adapterValue = contextKind;
        // The first create starts the audio thread; the others find it.
        sendCreate(mEngine, arguments, !mStarted);
        std::optional<TestEngine::Response> reply = replyTo(arguments.requestId);
        // The request started the audio thread, whether the creation succeeded or not.
        mStarted = mStarted || reply.has_value();
        return reply;
    }

    PluginIOState const& ioStateOf(TestEngine::Response const& reply) const
    {
        return *static_cast<CreatePluginInstanceReply&>(*reply.reply).getIOState();
    }

    void destroy(int32_t instanceId)
    {
        std::optional<TestEngine::Response> pinged =
            destroyAndPing(mEngine, instanceId, instanceId * 10 + 1, mMisbehaviour);
        ASSERT_TRUE(pinged.has_value());
        EXPECT_TRUE(pinged->success);
    }

    uint8_t const mApiType;
    int32_t const mFrames;
    TestEngine mEngine{1};
    uint8_t* mBlock = nullptr;
    bool mLaunched = false;
    bool mStarted = false;
    std::string mMisbehaviour;
};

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
