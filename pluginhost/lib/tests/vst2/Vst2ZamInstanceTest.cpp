// Real VST2 plug-ins (the installed i386 zam and DPF libraries) as instances in a host of
// this process: what they tell of themselves, their buses, notes reaching synths at
// their offsets and the host's tempo reaching a tempo-synced delay.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginAudioBus.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/plugins/PluginMetadata.h"
#include "support/TestSupport.h"
#include "support/vst2/Vst2TestBlocks.h"
#include "vst2/Vst2Plugin.h"
#include "vst2/Vst2PluginInstance.h"
#include "vst2/Vst2PluginMetadata.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

using Block = SharedAudioBlock;
using Records = SharedAudioRecords;

// True for whatever exists at the path, since stat looks up the name without opening or loading
// it.
bool installed(std::string const& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

class Vst2ZamInstanceTest : public RecordingHostTest {
protected:
    void SetUp() override
    {
        // A 64-bit process cannot load i386 libraries, so the pointer size is tested along with
        // the file. Only ZamComp is looked up; its presence stands for that of the other plug-ins
        // the tests name.
        if (sizeof(void*) != 4 || !installed("/usr/lib/vst/ZamComp-vst.so")) {
            GTEST_SKIP() << "the installed VST2 plug-ins are i386 libraries";
        }
        RecordingHostTest::SetUp();
        // One block is set up for one audio thread. Index 0 here and the thread index 0 given in
        // processing() must agree, or the tests would fill a block that the instance does not
        // process.
        PluginAudioThreadContextManager::initServer(1);
        mBlock = PluginAudioThreadContextManager::getInstance()->getBlock(0);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown after a skipped SetUp too. The skip returns before the base
        // SetUp has run, so there is no host and nothing to take down.
        if (!mHost) {
            return;
        }
        // The instances go first, while the host and the shared audio block still exist; the
        // thread contexts are shut down last.
        destroyTestInstances(*mHost, mInstances);
        mHost->runPendingActions();
        RecordingHostTest::TearDown();
        PluginAudioThreadContextManager::shutdown();
    }

    // Created, activated and processing, as the engine leaves a new instance.
    Vst2PluginInstance& processing(std::string const& name, int32_t blockSize = 256)
    {
        std::string const path = "/usr/lib/vst/" + name + "-vst.so";
        // The id is the count of instances made so far plus one. Entries stay in mInstances until
        // TearDown, so a test that destroys an instance and makes another gets ids 1 and 2, not 1
        // twice.
        SmartPtr<PluginInstance> created = mHost->createPluginInstance(
            {static_cast<int32_t>(mInstances.size()) + 1, PluginApi::VST2, String(path.c_str()), String(), 44100,
             blockSize, false, 0, String(), String()});
        mInstances.emplace_back(dynamic_cast<Vst2PluginInstance*>(created.get()));
        Vst2PluginInstance& instance = *mInstances.back();
        finishCreation(instance, *mHandler);
        instance.getAudioContext()->setAudioThreadIndex(0);
        // Processing starts on a thread other than the test's own. The join makes the call
        // complete before the instance is returned and keeps the captured reference valid.
        std::thread([&] { instance.startProcessingFromAudioThread(); }).join();
        return instance;
    }

    void processBlock(Vst2PluginInstance& instance, int32_t frames)
    {
        // A fresh thread for each block, joined at once, so the output channels can be read as
        // soon as this returns.
        std::thread([&] { instance.processAudio(frames, true); }).join();
    }

    float* channel(uint32_t area, int32_t index) const { return blockChannel(mBlock, area, index); }

    // The channels are shared memory that outlives an instance. Without this, samples left by an
    // earlier plug-in could be taken for the sound of the next one.
    void clearChannels()
    {
        for (int32_t c = 0; c < 8; ++c) {
            std::memset(channel(Block::INPUT_CHANNELS, c), 0, Block::CHANNEL_BYTES);
            std::memset(channel(Block::OUTPUT_CHANNELS, c), 0, Block::CHANNEL_BYTES);
        }
    }

    uint8_t* mBlock = nullptr;
    std::vector<SmartPtr<Vst2PluginInstance>> mInstances;
};

} // namespace

TEST_F(Vst2ZamInstanceTest, zamCompDescribesItselfAndGetsFallbackBuses)
{
    Vst2PluginInstance& instance = processing("ZamComp");
    EXPECT_EQ(instance.getPluginId().getStdString(), "1514360144");
    EXPECT_EQ(instance.getVersion().getStdString(), "262400");
    EXPECT_EQ(instance.getCategoryName().getStdString(), "Effect");
    EXPECT_EQ(instance.getCategories(), std::vector<int32_t>{0});
    EXPECT_EQ(instance.getParameters().size(), 8u);
    std::vector<SmartPtr<PluginAudioBus>> inputs;
    std::vector<SmartPtr<PluginAudioBus>> outputs;
    instance.getAudioInputBuses(inputs);
    instance.getAudioOutputBuses(outputs);
    // After the @ stands the first channel and after the x the number of channels: "Stereo In@0x2"
    // is channels 0 and 1.
    EXPECT_EQ(busesOf(inputs), "Stereo In@0x2m;");
    EXPECT_EQ(busesOf(outputs), "Mono Out@0x1m;");

    // The metadata is read from a temporary instance of its own.
    Plugin* plugin = mHost->getPlugin(PluginApi::VST2, String("/usr/lib/vst/ZamComp-vst.so"));
    ASSERT_NE(plugin, nullptr);
    SmartPtr<PluginMetadata> metadata = plugin->createMetadata(String());
    auto const& vst2 = dynamic_cast<Vst2PluginMetadata const&>(*metadata);
    EXPECT_EQ(vst2.getId().getStdString(), "1514360144");
    EXPECT_EQ(vst2.getSubCategory().getStdString(), "Effect");
    EXPECT_EQ(vst2.getInputCount(), 2);
    EXPECT_EQ(vst2.getOutputCount(), 1);
}

TEST_F(Vst2ZamInstanceTest, threeBandSplitterOffersBothGroupingsOfItsOutputs)
{
    Vst2PluginInstance& instance = processing("3BandSplitter");
    std::vector<SmartPtr<PluginAudioBus>> outputs;
    // Six output channels are offered twice, as three pairs and as six single channels, so the
    // buses overlap: channel 3 belongs to both "Stereo Out 2" and "Mono Out 4".
    instance.getAudioOutputBuses(outputs);
    EXPECT_EQ(busesOf(outputs), "Stereo Out 1@0x2m;Stereo Out 2@2x2;Stereo Out 3@4x2;Mono Out 1@0x1;Mono Out 2@1x1;"
                                "Mono Out 3@2x1;Mono Out 4@3x1;Mono Out 5@4x1;Mono Out 6@5x1;");
}

TEST_F(Vst2ZamInstanceTest, synthsSoundFromTheOffsetOfTheirNote)
{
    for (std::string const name : {"Kars", "Nekobi"}) {
        SCOPED_TRACE(name);
        Vst2PluginInstance& instance = processing(name);
        EXPECT_EQ(instance.getCategoryName().getStdString(), "Synth");
        EXPECT_EQ(instance.getCategories(), std::vector<int32_t>{1});
        EXPECT_TRUE(instance.hasEventInput());
        // Both synths are checked for their category and event input, but only Kars is played.
        if (name != "Kars") {
            continue;
        }
        EXPECT_FALSE(instance.hasEditor());
        clearChannels();
        writeQuietBlock(mBlock, 120.0);
        writeNoteOn(mBlock, 100, 69, 1.0f);
        processBlock(instance, 256);
        // The event count lives in the shared block, so it is set back to zero to keep the note
        // from staying listed there.
        Block::write<int32_t>(mBlock + Block::INPUT_EVENT_COUNT, 0);
        // Stays -1 when the whole block is silent, which fails the comparison below just as a
        // sound that starts too early or too late does.
        int32_t first = -1;
        for (int32_t i = 0; i < 256 && first < 0; ++i) {
            if (channel(Block::OUTPUT_CHANNELS, 0)[i] != 0.0f) {
                first = i;
            }
        }
        EXPECT_EQ(first, 100);
    }
}

TEST_F(Vst2ZamInstanceTest, zamDelayEchoesAfterOneBeatOfTheHostsTempo)
{
    // Each tempo gets a new instance, so no echo of the first run is left in the delay of the
    // second.
    for (double const tempo : {120.0, 60.0}) {
        SCOPED_TRACE(tempo);
        Vst2PluginInstance& instance = processing("ZamDelay");
        int32_t sync = -1;
        for (SmartPtr<PluginParameterInfo> const& parameter : instance.getParameters()) {
            if (parameter->mName.getStdString() == "Sync BPM") {
                sync = parameter->mPluginIndex;
            }
        }
        // Stops the test when the name was not found, before -1 could be used as a parameter
        // index.
        ASSERT_GE(sync, 0);
        instance.getEffect()->setParameter(instance.getEffect(), sync, 1.0f);
        clearChannels();
        writeQuietBlock(mBlock, tempo);
        int32_t echo = -1;
        // 200 blocks of 256 are 51200 samples, enough to reach the later of the two echoes at
        // 44100.
        for (int32_t number = 0; number < 200 && echo < 0; ++number) {
            // A single impulse at the very first sample. It has to be overwritten with zero in
            // later blocks, because the input channel keeps its content between them.
            channel(Block::INPUT_CHANNELS, 0)[0] = number == 0 ? 1.0f : 0.0f;
            processBlock(instance, 256);
            for (int32_t i = 0; i < 256 && echo < 0; ++i) {
                int32_t const at = number * 256 + i;
                // Output up to sample 1000 is not counted, so the impulse passing straight through
                // is not mistaken for its echo.
                if (at > 1000 && std::fabs(channel(Block::OUTPUT_CHANNELS, 0)[i]) > 1e-4f) {
                    echo = at;
                }
            }
        }
        // One beat lasts 60 / tempo seconds: at 44100 samples per second that is 22050 samples for
        // 120 BPM, found at offset 34 of block 86, and 44100 for 60 BPM.
        EXPECT_EQ(echo, tempo == 120.0 ? 22050 : 44100);
        mHost->destroyPluginInstance(instance);
    }
}
