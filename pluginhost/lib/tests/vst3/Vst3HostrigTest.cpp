// VST3 instances in a real Hostrig process, driven over the real pipes and the shared
// audio memory as the engine drives them: the VST3 test plug-in with its output
// parameter changes and a refused creation context, and in i386 every installed VST3
// bundle created, processed for 200 blocks with transport and parameter records, and
// destroyed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"
#include "plugin/instance/PluginAudioBus.h"
#include "plugin/instance/PluginIOState.h"
#include "support/EngineBlockRecords.h"
#include "support/RemoteHostFixture.h"
#include "support/vst3/TestVst3Plugin.h"

using base::core::SmartPtr;

namespace {

using Block = SharedAudioBlock;
using Records = SharedAudioRecords;
using AudioThreadCommand::START;
using AudioThreadCommand::STOP;
// The fixture, the process() calls and the transport position all use this one size, so changing
// it here keeps them in step.
constexpr int32_t FRAMES = 256;

int32_t channelCount(PluginIOState::Buses const& buses)
{
    // The sum runs over all buses of one direction, so two stereo buses give 4 and a plug-in
    // without buses gives 0.
    int32_t count = 0;
    for (SmartPtr<PluginAudioBus> const& bus : buses) {
        count += bus->getChannelCount();
    }
    return count;
}

// The installed VST3 bundles, sorted.
std::vector<std::string> installedVst3Bundles()
{
    std::vector<std::string> paths;
    // A missing or unreadable directory leaves the list empty, which the bundle test treats as a
    // reason to skip, not as a failure.
    if (DIR* directory = opendir("/usr/lib/vst3")) {
        while (dirent* entry = readdir(directory)) {
            std::string const name = entry->d_name;
            if (name.ends_with(".vst3")) {
                paths.push_back("/usr/lib/vst3/" + name);
            }
        }
        closedir(directory);
    }
    // readdir() promises no order, and the bundle test numbers its instances by position, so
    // sorting keeps the ids the same from run to run.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A host process on the engine connection with one remote audio thread.
class Vst3HostrigTest : public RealHostrigTest {
protected:
    Vst3HostrigTest() : RealHostrigTest(1, FRAMES) {}

    // Transport of block `number`, no events, and `changes` parameter records (list
    // indices 0 up, when the instance has that many parameters).
    void writeBlock(int32_t number, int32_t parameters)
    {
        uint8_t* transport = mBlock + Block::TRANSPORT;
        // Clearing the whole area first means that transport fields not written below read as zero
        // rather than as leftovers in the shared memory.
        std::memset(transport, 0, Block::TRANSPORT_SIZE);
        Block::write<double>(transport + Records::TRANSPORT_SAMPLE_RATE, 44100.0);
        Block::write<double>(transport + Records::TRANSPORT_TEMPO, 120.0);
        // The factor 2.0 is beats per second at the tempo of 120 written above, so tempo, factor
        // and sample rate must change together. Block 10 starts at sample 2560, which is 2560 * 2
        // / 44100, or about 0.116 beats.
        Block::write<double>(transport + Records::TRANSPORT_POSITION_BEATS, number * FRAMES * 2.0 / 44100.0);
        Block::write<int64_t>(transport + Records::TRANSPORT_POSITION_SAMPLES, int64_t{number} * FRAMES);
        Block::write<uint32_t>(transport + Records::TRANSPORT_FLAGS, Records::TRANSPORT_PLAYING);
        Block::write<uint16_t>(transport + Records::TRANSPORT_TSIG_NUMERATOR, 4);
        Block::write<uint16_t>(transport + Records::TRANSPORT_TSIG_DENOMINATOR, 4);
        // The block is reused for each call, so both event counts are reset here to keep an
        // earlier block's count from being read again.
        Block::write<int32_t>(mBlock + Block::INPUT_EVENT_COUNT, 0);
        Block::write<int32_t>(mBlock + Block::OUTPUT_EVENT_COUNT, 0);
        // Every tenth block moves the first parameters a little around their middle.
        int32_t const records = number % 10 == 0 ? std::min(parameters, 4) : 0;
        for (int32_t i = 0; i < records; ++i) {
            uint8_t* record = mBlock + Block::PARAMETER_CHANGES + i * Block::PARAMETER_CHANGE_SIZE;
            std::memset(record, 0, Block::PARAMETER_CHANGE_SIZE);
            // Records are only written when number is a multiple of 10, so number % 20 is 0 or 10
            // and the value alternates: 0.4 in block 0, 0.5 in block 10, 0.4 again in block 20.
            Block::write<double>(record + Block::CHANGE_VALUE, 0.4 + 0.01 * (number % 20));
            Block::write<uint16_t>(record + Block::CHANGE_PARAMETER, static_cast<uint16_t>(i));
            // Offsets rise with the index, and with at most four records the last is 48, well
            // inside the 256 frames.
            Block::write<uint16_t>(record + Block::CHANGE_OFFSET, static_cast<uint16_t>(i * 16));
        }
        // The count is written even when it is 0; otherwise the nine blocks between changes would
        // present the old records again.
        Block::write<int32_t>(mBlock + Block::PARAMETER_CHANGE_COUNT, records);
    }

};

} // namespace

TEST_F(Vst3HostrigTest, theTestPluginIsCreatedProcessedAndDestroyed)
{
    // A process receives its environment when it starts, so the variable has to be set before
    // launch(). Removing it straight afterwards keeps it away from hosts that later tests start.
    ASSERT_EQ(setenv("TONVIK_TEST_VST3_CLASSES", "outparam|Fx|separate/outparam=1:0.75", 1), 0);
    launch();
    unsetenv("TONVIK_TEST_VST3_CLASSES");
    std::optional<TestEngine::Response> created = create(1, testVst3BundlePath(), testVst3ClassId("outparam"));
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(created->success) << created->errorMessage << mEngine.output();
    EXPECT_EQ(channelCount(ioStateOf(*created).getOutputBuses()), 2);

    ASSERT_EQ(mEngine.command(0, START, 0, 1), 5);
    // Only block 0 carries parameter records, two of them. The status must be exactly 1 here,
    // while the other tests accept 0 to 2.
    for (int32_t number = 0; number < 3; ++number) {
        writeBlock(number, 2);
        int32_t const status = mEngine.process(0, 0, 1, FRAMES, true);
        EXPECT_EQ(status, 1);
    }
    ASSERT_EQ(mEngine.command(0, STOP, 0, 1), 5);
    destroy(1);
    // Checking after destroy() also covers reports collected during teardown.
    EXPECT_EQ(mMisbehaviour, "");
}

TEST_F(Vst3HostrigTest, theTestPluginsClassesRunInARealHost)
{
    // A case with an error text never reaches the misbehaviour check, so setting both fields would
    // leave the second one untested.
    struct Case {
        std::string key;
        std::string error;     // of the create reply; empty: created
        std::string misbehaves; // a text of the reports the class must cause; empty: none
    };
    std::vector<Case> const cases = {
        {"single", "", ""},
        {"separate", "", ""},
        {"fallback", "", ""},
        {"monostereo", "", ""},
        {"surround", "", ""},
        {"eventbuses", "", ""},
        {"outevents", "", ""},
        {"badnotes", "", "invalid velocity: 100"},
        {"gainred", "", ""},
        {"extensions", "", ""},
        {"programs", "", ""},
        {"midimap", "", ""},
        {"audioedits", "", "performEdit"},
        {"ownedits", "", ""},
        {"failcreate", ": kResultFalse", ""},
        {"failinit", "Could not initialize component: kResultFalse", ""},
        {"failquery", "Could not query component for the  IAudioProcessor interface", ""},
    };
    // One host serves all the cases, so each class also runs after the instances of the earlier
    // ones have come and gone.
    launch();
    int32_t instanceId = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.key);
        // The id advances for refused creations too, so no id is used twice in this host.
        ++instanceId;
        // Without this, the report expected from "badnotes" would still be there when "gainred"
        // checks for an empty text.
        mMisbehaviour.clear();
        std::optional<TestEngine::Response> created = create(instanceId, testVst3BundlePath(), testVst3ClassId(c.key));
        ASSERT_TRUE(created.has_value());
        if (!c.error.empty()) {
            EXPECT_FALSE(created->success);
            EXPECT_NE(created->errorMessage.find(c.error), std::string::npos) << created->errorMessage;
            // A refused creation leaves no instance to start, process or destroy.
            continue;
        }
        ASSERT_TRUE(created->success) << created->errorMessage << mEngine.output();
        int32_t const outputs = std::min(channelCount(ioStateOf(*created).getOutputBuses()), 128);
        ASSERT_EQ(mEngine.command(0, START, 0, instanceId), 5);
        // Twenty blocks include two with parameter records, 0 and 10, so both values that
        // writeBlock() produces are sent.
        for (int32_t number = 0; number < 20; ++number) {
            writeBlock(number, 2);
            int32_t const status = mEngine.process(0, 0, instanceId, FRAMES, true);
            ASSERT_GE(status, 0);
            ASSERT_LE(status, 2);
            ASSERT_TRUE(outputsAreFinite(mBlock, outputs, FRAMES)) << "block " << number;
        }
        ASSERT_EQ(mEngine.command(0, STOP, 0, instanceId), 5);
        // Reports from the audio thread leave with the host's idle pass.
        for (int32_t ping = 0; !c.misbehaves.empty() && mMisbehaviour.find(c.misbehaves) == std::string::npos; ++ping) {
            // The loop ends as soon as the expected text has arrived and is not entered for
            // classes that expect none. The limit turns a report that never comes into a failure
            // instead of an endless wait.
            ASSERT_LT(ping, 100000) << mMisbehaviour;
            RequestBatchBytes batch;
            // Each ping has its own id, from 100000 up, so waiting for its reply cannot be
            // satisfied by the reply to an earlier ping.
            int32_t const requestId = 100000 + ping;
            batch.request(EngineRequestType::PING).int32(requestId);
            mEngine.write(batch.bytes(), false);
            ASSERT_TRUE(replyTo(requestId).has_value());
        }
        destroy(instanceId);
        if (c.misbehaves.empty()) {
            EXPECT_EQ(mMisbehaviour, "");
        } else {
            EXPECT_NE(mMisbehaviour.find(c.misbehaves), std::string::npos) << mMisbehaviour;
        }
    }
}

TEST_F(Vst3HostrigTest, aCreationContextKindOutsideTheTableIsAnErrorReply)
{
    launch();
    for (int32_t kind : {9, -1}) {
        // Kind 9 uses instance id 1 and kind -1 uses id 2. Both go to the same host, so the second
        // reply also shows that it still answers after the first refusal.
        std::optional<TestEngine::Response> created =
            create(kind == 9 ? 1 : 2, testVst3BundlePath(), testVst3ClassId("extensions"), kind);
        ASSERT_TRUE(created.has_value());
        EXPECT_FALSE(created->success);
        EXPECT_NE(created->errorMessage.find("creation context"), std::string::npos) << created->errorMessage;
    }
}

TEST_F(Vst3HostrigTest, everyInstalledBundleIsCreatedProcessedAndDestroyed)
{
    std::vector<std::string> const paths = installedVst3Bundles();
    // Pointer size tells whether this test was built for 32 bits. The skip comes before launch(),
    // so no host is started for nothing.
    if (sizeof(void*) != 4 || paths.empty()) {
        GTEST_SKIP() << "the installed VST3 bundles are i386 modules";
    }
    launch();
    int32_t instanceId = 0;
    for (std::string const& path : paths) {
        SCOPED_TRACE(path);
        ++instanceId;
        std::optional<TestEngine::Response> created = create(instanceId, path);
        ASSERT_TRUE(created.has_value());
        ASSERT_TRUE(created->success) << created->errorMessage << mEngine.output();
        PluginIOState const& state = ioStateOf(*created);
        int32_t const inputs = std::min(channelCount(state.getInputBuses()), 128);
        int32_t const outputs = std::min(channelCount(state.getOutputBuses()), 128);
        ASSERT_EQ(mEngine.command(0, START, 0, instanceId), 5);
        // 200 blocks are 51200 frames, about 1.16 seconds at 44100 Hz, and 20 of them carry up to
        // four parameter records.
        for (int32_t number = 0; number < 200; ++number) {
            writeBlock(number, 4);
            // Inputs must be in the shared block before process() is called, as the plug-in's
            // output is checked for this same block.
            writeSineInputs(mBlock, inputs, number, FRAMES);
            int32_t const result = mEngine.process(0, 0, instanceId, FRAMES, true);
            ASSERT_GE(result, 0);
            ASSERT_LE(result, 2);
            ASSERT_TRUE(outputsAreFinite(mBlock, outputs, FRAMES)) << "block " << number;
        }
        ASSERT_EQ(mEngine.command(0, STOP, 0, instanceId), 5);
        destroy(instanceId);
    }
    // The text is not cleared between bundles, so a report from any of them fails the test here,
    // after the loop. The path trace has ended by then, leaving only the collected text to
    // identify the bundle.
    EXPECT_EQ(mMisbehaviour, "");
}
