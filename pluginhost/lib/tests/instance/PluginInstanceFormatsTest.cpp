// What the instance base promises whatever the format, checked on one table of the
// CLAP, VST2 and VST3 test plug-ins and the test format in a host of this process:
// the plug-in is shut down once, a block with active input keeps the engine
// processing, an endless tail asks for processing on every activation after the
// creation, and a finished creation holds a bus snapshot of the plug-in's buses with
// its audio context. What only one format does stays in that format's own tests.
#include <gtest/gtest.h>

#include <dlfcn.h>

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
#include "clap/ClapPluginApi.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginAudioBus.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/plugins/PluginApi.h"
#include "support/EngineBlockRecords.h"
#include "support/TestFormat.h"
#include "support/TestSupport.h"
#include "support/TextCount.h"
#include "support/clap/TestClapJournal.h"
#include "support/vst2/TestVst2Controls.h"
#include "support/vst2/Vst2TestBlocks.h"
#include "support/vst3/TestVst3Plugin.h"
#include "vst2/Vst2PluginApi.h"
#include "vst3/Vst3PluginApi.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

// One format's test plug-in: the plug-in ids of the behaviours the table asks for,
// and how the plug-in's own journal counts its shutdowns.
struct Format {
    char const* name;
    // Registers the format's adapter and makes an instance as the create request does.
    std::function<SmartPtr<PluginInstance>(PluginHost&, int32_t, std::string const&)> create;
    std::string stereo;       // one stereo bus each way
    std::string endsOutput;   // answers "the output has ended" for a quiet block
    std::string endlessTail;  // reports an endless tail; empty for a format without tails
    // The shutdowns the plug-in saw, counted once the instance is gone; null where the
    // plug-in's journal goes with it (a second shutdown then shows as a use after free).
    std::function<int()> shutdowns;
};

class PluginInstanceFormatsTest : public RecordingHostTest {
protected:
    void SetUp() override
    {
        RecordingHostTest::SetUp();
        PluginAudioThreadContextManager::initServer(1);
        mBlock = PluginAudioThreadContextManager::getInstance()->getBlock(0);
        mHost->setThreadPool(std::make_shared<base::core::ThreadPool>(String("TestPool"), 4, 4));
        ASSERT_TRUE(mClapJournal.isOpen());
        ASSERT_TRUE(mVst3Journal.isOpen());
        mClapJournal.clear();
        mVst3Journal.clear();
        mVst2Library = dlopen((testBinaryDirectory() + "/TestVst2Plugin.so").c_str(), RTLD_NOW);
        ASSERT_NE(mVst2Library, nullptr) << dlerror();
        mVst2Configure = reinterpret_cast<TestVst2ConfigureProc>(dlsym(mVst2Library, "testVst2Configure"));
        ASSERT_NE(mVst2Configure, nullptr);
    }

    void TearDown() override
    {
        destroyTestInstances(*mHost, mInstances);
        mHost->runPendingActions();
        RecordingHostTest::TearDown();
        PluginAudioThreadContextManager::shutdown();
        if (mVst2Library != nullptr) {
            mVst2Configure(nullptr);
            dlclose(mVst2Library);
        }
    }

    std::vector<Format> formats()
    {
        std::string const clap = testBinaryDirectory() + "/TestClapPlugin.clap";
        std::string const vst2 = testBinaryDirectory() + "/TestVst2Plugin.so";
        auto const withApi = [](PluginApi& api, int32_t format, std::string path, bool idIsVst3Class) {
            return [&api, format, path, idIsVst3Class](PluginHost& host, int32_t id, std::string const& plugin) {
                PluginApi::registerPluginApi(&api);
                std::string const pluginId = idIsVst3Class ? testVst3ClassId(plugin) : plugin;
                return host.createPluginInstance({id, format, String(path.c_str()), String(pluginId.c_str()), 48000, 64,
                                                  false, 0, String(), String()});
            };
        };
        // The VST2 test plug-in's behaviour is the configuration of the effects made next.
        auto const vst2Create = [this, create = withApi(Vst2PluginApi::get(), PluginApi::VST2, vst2, false)](
                                    PluginHost& host, int32_t id, std::string const& config) {
            mVst2Configure(config.c_str());
            return create(host, id, "");
        };
        std::vector<SmartPtr<TestFormatInstance>>* testInstances = &mTestFormatInstances;
        return {
            {"test format",
             [testInstances](PluginHost& host, int32_t id, std::string const& plugin) {
                 testInstances->push_back(TestFormat::create(host, id, plugin));
                 return SmartPtr<PluginInstance>(testInstances->back().get());
             },
             "test.stereo", "test.stereo", "",
             [testInstances] { return static_cast<int>(testInstances->back()->callsNamed("shutdown").size()); }},
            {"CLAP", withApi(ClapPluginApi::get(), PluginApi::CLAP, clap, false), "tonvik.test.effect",
             "tonvik.test.effect/status=4", "",
             [this] { return static_cast<int>(countOf(joinedLines(mClapJournal.lines()), "destroy main")); }},
            {"VST2", vst2Create, "", "tail=1", "tail=-1", nullptr},
            {"VST3", withApi(Vst3PluginApi::getInstance(), PluginApi::VST3, testVst3BundlePath(), true), "single",
             "single", "infinitetail",
             [this] { return static_cast<int>(countOf(joinedLines(mVst3Journal.lines()), "component.terminate main")); }},
        };
    }

    // A finished instance of the format, as the create request leaves it; what it sent
    // so far is forgotten.
    PluginInstance& finished(Format const& format, std::string const& plugin)
    {
        SmartPtr<PluginInstance> instance = format.create(*mHost, ++mLastId, plugin);
        EXPECT_NE(instance, nullptr) << format.name << " " << plugin;
        mInstances.push_back(instance);
        finishCreation(*instance, *mHandler);
        sent();
        return *instance;
    }

    std::vector<std::string> sent() { return takeSentResponses(*mHandler); }

    void startProcessing(PluginInstance& instance)
    {
        instance.getAudioContext()->setAudioThreadIndex(0);
        onThread("audio", [&] { instance.startProcessingFromAudioThread(); });
    }

    // One quiet block of 64 frames on an audio thread; the block's result.
    int32_t processBlock(PluginInstance& instance, bool inputActive)
    {
        writeQuietBlock(mBlock, 120.0);
        int32_t result = -1;
        onThread("audio", [&] { result = instance.processAudio(64, inputActive); });
        return result;
    }

    uint8_t* mBlock = nullptr;
    void* mVst2Library = nullptr;
    TestVst2ConfigureProc mVst2Configure = nullptr;
    int32_t mLastId = 0;
    TestClapJournal mClapJournal{testBinaryDirectory() + "/TestClapPlugin.clap"};
    TestVst3Journal mVst3Journal;
    std::vector<SmartPtr<PluginInstance>> mInstances;
    std::vector<SmartPtr<TestFormatInstance>> mTestFormatInstances;
};

std::vector<int32_t> channelCounts(PluginIOState::Buses const& buses)
{
    std::vector<int32_t> counts;
    for (SmartPtr<PluginAudioBus> const& bus : buses) {
        counts.push_back(bus->getChannelCount());
    }
    return counts;
}

} // namespace

TEST_F(PluginInstanceFormatsTest, theHostShutsThePluginDownOnceAndNoBlockReachesItAfterwards)
{
    for (Format const& format : formats()) {
        SCOPED_TRACE(format.name);
        PluginInstance& instance = finished(format, format.stereo);
        startProcessing(instance);
        processBlock(instance, true);
        mHost->destroyPluginInstance(instance);
        EXPECT_EQ(instance.getState(), PluginInstance::STATE_SHUT_DOWN);
        EXPECT_EQ(instance.getAudioContext(), nullptr);
        EXPECT_EQ(processBlock(instance, true), 0);
        // The instance's own end reaches the plug-in no more.
        mInstances.clear();
        if (format.shutdowns) {
            EXPECT_EQ(format.shutdowns(), 1);
        }
    }
}

TEST_F(PluginInstanceFormatsTest, aBlockWithActiveInputKeepsTheEngineProcessing)
{
    for (Format const& format : formats()) {
        SCOPED_TRACE(format.name);
        PluginInstance& instance = finished(format, format.endsOutput);
        startProcessing(instance);
        EXPECT_EQ(processBlock(instance, false), 0) << "the plug-in's output has ended";
        EXPECT_EQ(processBlock(instance, true), 1);
        EXPECT_EQ(processBlock(instance, false), 0);
    }
}

TEST_F(PluginInstanceFormatsTest, anEndlessTailKeepsProcessingAndAsksForItOnEveryActivationAfterTheCreation)
{
    for (Format const& format : formats()) {
        if (format.endlessTail.empty()) {
            continue;
        }
        SCOPED_TRACE(format.name);
        PluginInstance& instance = finished(format, format.endlessTail);
        startProcessing(instance);
        EXPECT_EQ(processBlock(instance, false), 1);
        EXPECT_EQ(processBlock(instance, false), 1);
        onThread("audio", [&] { instance.stopProcessingFromAudioThread(); });
        for (int round = 0; round < 2; ++round) {
            instance.deactivate();
            instance.activate();
            EXPECT_EQ(countOf(joinedLines(sent()), "PluginProcessRequest"), 1u) << "round " << round;
        }
    }
}

TEST_F(PluginInstanceFormatsTest, theFinishedCreationHoldsABusSnapshotWithItsAudioContext)
{
    for (Format const& format : formats()) {
        SCOPED_TRACE(format.name);
        PluginInstance& instance = finished(format, format.stereo);
        PluginIOState* const state = instance.getIOState();
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(channelCounts(state->getInputBuses()), std::vector<int32_t>{2});
        EXPECT_EQ(channelCounts(state->getOutputBuses()), std::vector<int32_t>{2});
        EXPECT_EQ(state->getLatency(), instance.getLatency());
        std::vector<SmartPtr<PluginAudioBus>> inputs;
        std::vector<SmartPtr<PluginAudioBus>> outputs;
        instance.getAudioInputBuses(inputs);
        instance.getAudioOutputBuses(outputs);
        EXPECT_EQ(busesOf(state->getInputBuses()), busesOf(inputs)) << "the snapshot is the plug-in as it is";
        EXPECT_EQ(busesOf(state->getOutputBuses()), busesOf(outputs));
        ASSERT_NE(instance.getAudioContext(), nullptr);
        EXPECT_EQ(instance.getAudioContext(), state->getAudioContext());
        EXPECT_EQ(instance.getAudioContext()->getInputChannels().size(), 2u);
        EXPECT_EQ(instance.getAudioContext()->getOutputChannels().size(), 2u);
    }
}
