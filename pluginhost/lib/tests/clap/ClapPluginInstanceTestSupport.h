#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/ThreadPool.h"
#include "base/core/ThreadPoolThread.h"
#include "clap/ClapPluginInstance.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"
#include "plugin/plugins/PluginApi.h"
#include "support/EngineBlockRecords.h"
#include "support/TestSupport.h"
#include "support/clap/TestClapJournal.h"

// CLAP instances of the CLAP test plug-in in a host of this process, on a recording
// connection with a thread pool and the first audio block of one audio thread; every
// instance a test made is destroyed after it. Shared by the test files of the instance
// (one suite across them, so one fixture type).
class ClapPluginInstanceTest : public RecordingHostTest {
protected:
    using Block = SharedAudioBlock;
    using Records = SharedAudioRecords;
    using Lines = std::vector<std::string>;

    using Input = EngineInput;
    using Change = EngineChange;

    static inline std::string const EFFECT = "tonvik.test.effect";

    void SetUp() override
    {
        RecordingHostTest::SetUp();
        ASSERT_TRUE(mJournal.isOpen());
        mJournal.clear();
        PluginAudioThreadContextManager::initServer(1);
        mBlock = PluginAudioThreadContextManager::getInstance()->getBlock(0);
        mHost->setThreadPool(std::make_shared<base::core::ThreadPool>(base::core::String("TestPool"), 4, 4));
    }

    void TearDown() override
    {
        destroyTestInstances(*mHost, mInstances);
        runPosted();
        RecordingHostTest::TearDown();
        PluginAudioThreadContextManager::shutdown();
    }

    base::core::SmartPtr<PluginInstance> createRaw(std::string const& id, int32_t instanceId = 1,
                                                   std::string const& path = std::string())
    {
        return mHost->createPluginInstance({instanceId, PluginApi::CLAP,
                                            base::core::String((path.empty() ? mPath : path).c_str()),
                                            base::core::String(id.c_str()), 48000, 64, false, 0, base::core::String(),
                                            base::core::String()});
    }

    ClapPluginInstance& created(std::string const& id, int32_t instanceId = 1, std::string const& path = std::string())
    {
        base::core::SmartPtr<PluginInstance> instance = createRaw(id, instanceId, path);
        mInstances.emplace_back(dynamic_cast<ClapPluginInstance*>(instance.get()));
        return *mInstances.back();
    }

    // As the create request leaves it; the initial notifications are forgotten.
    ClapPluginInstance& finished(std::string const& id, int32_t instanceId = 1, std::string const& path = std::string())
    {
        ClapPluginInstance& instance = created(id, instanceId, path);
        finishCreation(instance, *mHandler);
        sent();
        return instance;
    }

    Lines sent() { return takeSentResponses(*mHandler); }

    void runPosted() { mHost->runPendingActions(); }

    Lines journal(std::string const& prefix = std::string()) const { return mJournal.linesStartingWith(prefix); }

    // Runs `body` on an audio thread of its own and waits for it.
    static void onAudioThread(std::function<void()> const& body) { std::thread(body).join(); }

    void setInputs(std::vector<Input> const& inputs) { writeEngineInputs(mBlock, inputs); }
    void setChanges(std::vector<Change> const& changes) { writeEngineChanges(mBlock, changes); }

    // Starts processing on an audio thread, as the audio context's start command does.
    void startProcessing(ClapPluginInstance& instance)
    {
        instance.getAudioContext()->setAudioThreadIndex(0);
        onAudioThread([&] { instance.startProcessingFromAudioThread(); });
    }

    // One block of 64 frames on an audio thread; the block's result.
    int32_t processBlock(ClapPluginInstance& instance, bool inputActive = false)
    {
        instance.getAudioContext()->setAudioThreadIndex(0);
        Block::write<int32_t>(mBlock + Block::OUTPUT_EVENT_COUNT, 0);
        int32_t result = -1;
        onAudioThread([&] { result = instance.processAudio(64, inputActive); });
        return result;
    }

    int32_t outputCount() const { return Block::read<int32_t>(mBlock + Block::OUTPUT_EVENT_COUNT); }
    uint8_t const* output(int32_t index) const { return mBlock + Block::OUTPUT_EVENTS + index * Block::EVENT_SIZE; }

    std::string const mPath = testBinaryDirectory() + "/TestClapPlugin.clap";
    TestClapJournal mJournal{mPath};
    uint8_t* mBlock = nullptr;
    std::vector<base::core::SmartPtr<ClapPluginInstance>> mInstances;
};
