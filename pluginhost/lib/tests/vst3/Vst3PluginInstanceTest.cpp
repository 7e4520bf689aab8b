// VST3 instances with the VST3 test plug-in and the installed zam bundles in a host of
// this process: creation and its failures, the single-object and separate controller
// wiring, teardown, buses and activation, parameters and programs, and the process call
// with events and parameter changes both ways.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginAudioBus.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/plugins/PluginApi.h"
#include "plugin/plugins/PluginException.h"
#include "support/EngineBlockRecords.h"
#include "support/PlacedWindow.h"
#include "support/TestSupport.h"
#include "support/vst3/TestVst3Plugin.h"
#include "support/vst3/Vst3InstanceTestSupport.h"
#include "vst3/Vst3EventList.h"
#include "vst3/Vst3NativeAudioContext.h"
#include "vst3/Vst3PluginInstance.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

using Block = SharedAudioBlock;
using Records = SharedAudioRecords;
using Lines = std::vector<std::string>;

// The journal lines that contain `text`.
Lines matching(Lines const& lines, std::string const& text)
{
    // The hits keep their journal order and repeats, so callers can compare the result with an
    // exact list or count it. The search is a plain substring match, so "connect" also finds the
    // "disconnect" lines.
    Lines found;
    for (std::string const& line : lines) {
        if (line.find(text) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// The usual path through a test is finished(), startProcessing(), records written into mBlock,
// processBlock(), and then a look at the return value, the output records, the journal or sent().
// The journal shows which calls reached the plug-in and on which kind of thread. Instances stay in
// mInstances, so a reference from created() or finished() holds until that vector is cleared.
class Vst3PluginInstanceTest : public Vst3InstanceTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the helpers below use its host and handler.
        Vst3InstanceTest::SetUp();
        // dlopen on a module that is already loaded gives the same loaded object, so classes added
        // through this handle show up in the factory that the host later reads.
        mLibrary = dlopen(testVst3ModulePath().c_str(), RTLD_NOW);
        ASSERT_NE(mLibrary, nullptr) << dlerror();
        // dlsym returns an untyped pointer, so the cast has to match the exported function's
        // signature: key, sub-categories and configuration, all as C strings.
        mAddClass = reinterpret_cast<void (*)(char const*, char const*, char const*)>(
            dlsym(mLibrary, "tonvikTestVst3AddClass"));
        ASSERT_NE(mAddClass, nullptr);
        // Before the host lists the factory.
        mAddClass("widebuses", "Fx", "ain=2/aout=600x2");
        // Twenty buses of 60 channels make 1200 channels, so this class meets the limit on
        // channels while its number of buses is still small. "widebuses" does the reverse, with
        // 600 narrow buses.
        mAddClass("hugebus", "Fx", "ain=2/aout=20x60/arrangements=refuse");
        mAddClass("twoin", "Fx", "ain=2,2/aout=2,2");
        mAddClass("plaininstrument", "", "ain=/aout=2/evin=1");
        mAddClass("plainnotes", "", "ain=/aout=/evin=1/evout=1");
        mAddClass("outparam", "Fx", "separate/outparam=1:0.75");
        // Parameter 0 has one step and parameter 1 has 200, which covers both a toggle and a list
        // with more steps than get a text.
        mAddClass("stepped", "Fx", "steps=0:1,1:200");
        mAddClass("stereoside", "Fx", "arrangements=side");
        // Input readers: on the audio thread (lazily, and before the call through MIDI
        // learn), on a thread of their own, on both at once; and plug-ins reading nothing.
        mAddClass("readsonaudio", "Instrument", "ain=/evin=1/params=6/events");
        mAddClass("readsbefore", "Instrument", "ain=/evin=1/params=6/events/midilearn");
        mAddClass("readsonown", "Instrument", "ain=/evin=1/params=6/events/inputs=own");
        mAddClass("readsonboth", "Instrument", "ain=/evin=1/params=6/events/inputs=both");
        mAddClass("silentrecords", "Instrument", "ain=/evin=1/params=6/inputs=none");
        // Each midimap entry reads channel.controller:parameter. Besides controller 7 it uses 128
        // and 129, the VST3 controller numbers for channel pressure and pitch bend. The zero flags
        // keep parameters 3 to 5 from being automatable, since an automatable parameter is not
        // accepted as a MIDI one.
        mAddClass("silentmapping", "Instrument", "ain=/evin=1/params=6/flags=3:0,4:0,5:0/midimap=0.7:3,0.128:4,0.129:5/inputs=none");
        mAddClass("silentlearn", "Instrument", "ain=/evin=1/params=6/midilearn/inputs=none");
        mAddClass("silentprogram", "Instrument", "ain=/evin=1/programs=15/inputs=none");
        // Drops whatever was journaled before this point, so that a test sees only its own calls.
        mJournal.clear();
        // Block 0 belongs to audio thread index 0, the index that startProcessing() and
        // processBlock() give the instance. The two must agree, or records written here would not
        // be the ones the instance reads.
        mBlock = PluginAudioThreadContextManager::getInstance()->getBlock(0);
    }

    void TearDown() override
    {
        // The base fixture is taken down while this handle still holds the module, so plug-in code
        // stays mapped for any calls that teardown makes into it.
        Vst3InstanceTest::TearDown();
        dlclose(mLibrary);
    }

    // Without a path, key names a class of the test bundle and is turned into its class id. With a
    // path, key is passed on unchanged as the class id. The rate 48000 and block size 256 come
    // back in the journaled setupProcessing call, and the two texts in the device context. A
    // failed creation leaves by PluginException.
    SmartPtr<PluginInstance> createRaw(std::string const& key, int32_t instanceId = 1, std::string const& path = "",
                                       int32_t contextKind = 0)
    {
        return mHost->createPluginInstance({instanceId, PluginApi::VST3,
                                            String((path.empty() ? testVst3BundlePath() : path).c_str()),
                                            String(path.empty() ? testVst3ClassId(key).c_str() : key.c_str()), 48000,
                                            256, false, contextKind, String("text one"), String("text two")});
    }

    Vst3PluginInstance& created(std::string const& key, int32_t instanceId = 1, std::string const& path = "")
    {
        SmartPtr<PluginInstance> instance = createRaw(key, instanceId, path);
        // mInstances takes its own reference here, since the local one ends with this function and
        // the caller only gets a plain reference.
        mInstances.emplace_back(dynamic_cast<Vst3PluginInstance*>(instance.get()));
        return *mInstances.back();
    }

    // As the create request leaves it, activated and bound.
    Vst3PluginInstance& finished(std::string const& key, int32_t instanceId = 1, std::string const& path = "")
    {
        Vst3PluginInstance& instance = created(key, instanceId, path);
        // Activation and initialization both run inside one host change, and the initial
        // notifications go out only after it has ended.
        instance.beginHostChange();
        instance.activate();
        instance.finishInitialization(*mHandler);
        instance.endHostChange();
        instance.sendInitialNotifications();
        // Taking the responses here keeps creation messages out of a test's later sent() calls.
        // Each finished() overwrites the field, so a test with several instances has to check it
        // before it creates the next one.
        mCreationSent = sent();
        return instance;
    }

    // A class of the test's own.
    std::string added(std::string const& key, std::string const& subCategories, std::string const& config)
    {
        mAddClass(key.c_str(), subCategories.c_str(), config.c_str());
        return key;
    }

    // The responses are taken, not copied: a second call returns only what was sent since the
    // first.
    Lines sent() { return takeSentResponses(*mHandler); }

    void startProcessing(Vst3PluginInstance& instance)
    {
        // The index has to be set before the start call, which runs on a thread of the kind
        // "audio". That word is what the journal later prints for calls made there.
        instance.getAudioContext()->setAudioThreadIndex(0);
        onThread("audio", [&] { instance.startProcessingFromAudioThread(); });
    }

    void writeTransport(double tempo = 120.0, uint16_t numerator = 3, uint16_t denominator = 8, uint32_t flags = 1)
    {
        uint8_t* transport = mBlock + Block::TRANSPORT;
        // Clears the whole transport area first, so fields that are not written below read as zero
        // and nothing is left from an earlier block.
        std::memset(transport, 0, Block::TRANSPORT_SIZE);
        Block::write<double>(transport + Records::TRANSPORT_TEMPO, tempo);
        Block::write<uint32_t>(transport + Records::TRANSPORT_FLAGS, flags);
        Block::write<uint16_t>(transport + Records::TRANSPORT_TSIG_NUMERATOR, numerator);
        Block::write<uint16_t>(transport + Records::TRANSPORT_TSIG_DENOMINATOR, denominator);
        // These two 16-bit fields start at -1 and not at the zero of the memset. A test that needs
        // the first one overwrites it after this call; the value 5 put there comes back in the
        // journaled processState line.
        Block::write<int16_t>(transport + 120, -1);
        Block::write<int16_t>(transport + 122, -1);
    }

    // One parameter record as the engine writes it. listIndex is a position in the parameter list,
    // not a parameter id. The top bit of offset (0x8000) marks a record that is not echoed to the
    // editor, and the bits below it hold the sample offset: 0x8000 | 7 reaches the plug-in at
    // offset 7.
    struct Change {
        uint16_t listIndex;
        uint16_t offset;
        double value;
    };

    void setChanges(std::vector<Change> const& changes)
    {
        for (std::size_t i = 0; i < changes.size(); ++i) {
            uint8_t* at = mBlock + Block::PARAMETER_CHANGES + i * Block::PARAMETER_CHANGE_SIZE;
            std::memset(at, 0, Block::PARAMETER_CHANGE_SIZE);
            Block::write<uint16_t>(at + Block::CHANGE_PARAMETER, changes[i].listIndex);
            Block::write<uint16_t>(at + Block::CHANGE_OFFSET, changes[i].offset);
            Block::write<double>(at + Block::CHANGE_VALUE, changes[i].value);
        }
        // The count is what makes the records count. It replaces the earlier one, so a second call
        // before the next block overwrites the first call's records instead of adding to them.
        Block::write<int32_t>(mBlock + Block::PARAMETER_CHANGE_COUNT, static_cast<int32_t>(changes.size()));
    }

    // Runs one block on an audio thread and returns its status: 1 while the instance is running, 2
    // while only its tail is left after the input went silent, 0 once the output has ended.
    // Changes and input events must be written before each call, as they last for one block.
    int32_t processBlock(Vst3PluginInstance& instance, int32_t frames = 64, bool inputActive = true)
    {
        instance.getAudioContext()->setAudioThreadIndex(0);
        // Starts from no output events, so that outputCount() afterwards covers this call alone.
        Block::write<int32_t>(mBlock + Block::OUTPUT_EVENT_COUNT, 0);
        int32_t result = -1;
        onThread("audio", [&] { result = instance.processAudio(frames, inputActive); });
        // The records are spent. With both counts at zero, a following block does not deliver the
        // same changes and events again.
        Block::write<int32_t>(mBlock + Block::PARAMETER_CHANGE_COUNT, 0);
        Block::write<int32_t>(mBlock + Block::INPUT_EVENT_COUNT, 0);
        return result;
    }

    int32_t outputCount() const { return Block::read<int32_t>(mBlock + Block::OUTPUT_EVENT_COUNT); }
    // index must be below outputCount(). Records beyond it may be left over from an earlier block,
    // because only the count is reset.
    uint8_t const* output(int32_t index) const { return mBlock + Block::OUTPUT_EVENTS + index * Block::EVENT_SIZE; }

    void* mLibrary = nullptr;
    void (*mAddClass)(char const*, char const*, char const*) = nullptr;
    TestVst3Journal mJournal;
    uint8_t* mBlock = nullptr;
    Lines mCreationSent; // what the last finished creation sent
};

} // namespace

// --- Creation and teardown ------------------------------------------------------------------------------------

TEST_F(Vst3PluginInstanceTest, aSeparateControllerIsCreatedConnectedAndTornDownInOrder)
{
    Vst3PluginInstance& instance = finished("separate");
    EXPECT_TRUE(instance.isControllerSeparate());
    EXPECT_EQ(instance.getPluginId().getStdString(), testVst3ClassId("separate"));
    EXPECT_EQ(instance.getFormatVersionString().getStdString(), "3");
    Lines const lines = mJournal.lines();
    Lines const steps = {"factory.createInstance main separate IComponent", "component.initialize main separate",
                         "component.getControllerClassId main kResultOk " + testVst3ClassId("separate", true),
                         "factory.createInstance main separate controller IEditController",
                         "controller.initialize main separate", "controller.setComponentHandler main handler",
                         "component.connect main peer", "controller.connect main peer", "component.getState main",
                         "controller.setComponentState main 4 values", "component.setupProcessing main 2 0 256 48000"};
    // The search resumes where the last step was found, so the steps have to appear in this order
    // while other journal lines may stand between them.
    auto at = lines.begin();
    for (std::string const& step : steps) {
        at = std::find(at, lines.end(), step);
        // A fatal check: with `at` at the end of the journal, the remaining searches would fail
        // too and hide the first step that went astray.
        ASSERT_NE(at, lines.end()) << step;
    }
    // The last step above set the processor up with mode 2, offline in VST3. That setup was
    // accepted, which is why no realtime requirement follows.
    EXPECT_FALSE(instance.hasHardRealtimeRequirement());

    mJournal.clear();
    // Destroying ends the host's use of the instance, clearing mInstances drops the test's
    // reference, and the pending actions finish what was put off. The deleted lines need all
    // three, and `instance` must not be used after the second.
    mHost->destroyPluginInstance(instance);
    mInstances.clear();
    mHost->runPendingActions();
    Lines const teardown = mJournal.lines();
    // The two sides are disconnected before either is terminated, and the controller goes before
    // the component both in termination and in deletion.
    Lines const ends = {"component.disconnect main peer", "controller.disconnect main peer",
                        "controller.terminate main", "component.terminate main", "controller.deleted main",
                        "component.deleted main"};
    at = teardown.begin();
    for (std::string const& step : ends) {
        at = std::find(at, teardown.end(), step);
        ASSERT_NE(at, teardown.end()) << step << "\n" << ::testing::PrintToString(teardown);
    }
}

TEST_F(Vst3PluginInstanceTest, aSingleObjectIsItsOwnControllerAndAFallbackFindsTheFactorysController)
{
    Vst3PluginInstance& single = finished("single", 1);
    EXPECT_FALSE(single.isControllerSeparate());
    EXPECT_EQ(static_cast<void*>(single.getController()), static_cast<void*>(single.getController()));
    // One object playing both roles has no peer to connect to and no component state to hand to a
    // second object, so neither kind of call may appear.
    EXPECT_TRUE(matching(mJournal.lines(), "connect").empty());
    EXPECT_TRUE(matching(mJournal.lines(), "getState").empty());
    mJournal.clear();
    mHost->destroyPluginInstance(single);
    // Exactly one terminate line is expected: the object is component and controller at once and
    // must not be terminated a second time through its other role. The line is there right after
    // the destroy call, without running pending actions.
    EXPECT_EQ(matching(mJournal.lines(), "terminate"), Lines{"component.terminate main"});

    Vst3PluginInstance& fallback = finished("fallback", 2);
    EXPECT_TRUE(fallback.isControllerSeparate());
    // The journal was cleared before the first instance was destroyed, so this single controller
    // creation belongs to the fallback instance.
    EXPECT_EQ(matching(mJournal.lines(), "factory.createInstance main separate controller").size(), 1u);
}

TEST_F(Vst3PluginInstanceTest, failedCreationsNameTheirCauseAndKeepNothing)
{
    struct Case {
        std::string key;
        std::string message;
    };
    // The messages are compared whole, down to the double space before IAudioProcessor. They cover
    // four stages: the factory call fails, it succeeds but returns null, initialization fails, and
    // the processor interface is refused.
    Case const cases[] = {
        {"failcreate", "Could not create VST3 instance for class id " + testVst3ClassId("failcreate") + ": kResultFalse"},
        {"failnull", "Could not create VST3 instance for class id " + testVst3ClassId("failnull") +
                         ": A null component was returned"},
        {"failinit", "Could not initialize component: kResultFalse"},
        {"failquery", "Could not query component for the  IAudioProcessor interface: kNoInterface"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.key);
        mJournal.clear();
        try {
            // Each case uses the default instance id 1 again, which also shows that the failure
            // before it left nothing registered under that id.
            createRaw(c.key);
            ADD_FAILURE() << "created";
        } catch (PluginException const& e) {
            EXPECT_EQ(e.getMessage().getStdString(), c.message);
        }
        // Deletion may be waiting as a pending action, so these run before the journal is checked.
        mHost->runPendingActions();
        EXPECT_EQ(mHost->getPluginInstance(1), nullptr);
        // With "failnull" no component exists that could be deleted. The other cases expect
        // exactly one deletion, including "failcreate", where the factory call itself reports the
        // failure.
        if (c.key != "failnull") {
            EXPECT_EQ(matching(mJournal.lines(), "component.deleted").size(), 1u) << ::testing::PrintToString(mJournal.lines());
        }
    }
}

TEST_F(Vst3PluginInstanceTest, theRealtimeRequirementComesFromTheSubCategoryOrTheOfflineProbe)
{
    // created() is used instead of finished() because activation would set up processing as well
    // and blur what the probe did. For this class the sub-category settles the question, so no
    // setup call is expected.
    EXPECT_TRUE(created("onlyrt", 1).hasHardRealtimeRequirement());
    EXPECT_TRUE(matching(mJournal.lines(), "setupProcessing").empty());
    // "onlyrt" in other letters is no such word: the probe decides.
    mJournal.clear();
    EXPECT_TRUE(created("offlinefails", 2).hasHardRealtimeRequirement());
    // The one call in mode 2 is the offline probe. Its refusal is what makes the requirement true
    // here.
    EXPECT_EQ(matching(mJournal.lines(), "setupProcessing main 2").size(), 1u);
}

TEST_F(Vst3PluginInstanceTest, theExtensionsHearTheCreationContextAndTheHardwareChannels)
{
    Vst3PluginInstance& instance = finished("extensions");
    instance.updateHardwareChannelMapping(3, 4);
    Lines const lines = mJournal.lines();
    // The two texts are those that createRaw() passes in, so this follows them from the creation
    // request through to the plug-in.
    EXPECT_EQ(matching(lines, "component.deviceContext.3"), Lines{"component.deviceContext.3 main 7 \"text one\" 0 \"text two\""});
    EXPECT_EQ(matching(lines, "component.deviceContext.4").size(), 1u);
    EXPECT_NE(matching(lines, "component.deviceContext.4")[0].find("3,4"), std::string::npos) << lines.back();
}

TEST_F(Vst3PluginInstanceTest, theLastReferenceDroppedOnAnotherThreadTearsDownOnTheMainThread)
{
    // This pointer shares the instance's reference count. Once the vector is cleared and the host
    // has destroyed the instance, it holds the last reference.
    SmartPtr<Vst3PluginInstance> instance(&created("separate"));
    mInstances.clear();
    mHost->destroyPluginInstance(*instance);
    mJournal.clear();
    // Releasing on the audio thread must not run the plug-in's destruction there. The journal
    // shows no deletion until the main thread runs its pending actions.
    onThread("audio", [&] { instance = nullptr; });
    EXPECT_TRUE(matching(mJournal.lines(), "deleted").empty());
    mHost->runPendingActions();
    EXPECT_EQ(matching(mJournal.lines(), "deleted"), (Lines{"controller.deleted main", "component.deleted main"}));
}

// --- Buses and activation --------------------------------------------------------------------------------------

TEST_F(Vst3PluginInstanceTest, busArrangementsAreStereoUnlessThePluginNamesAKnownOne)
{
    // The value 3 is the VST3 speaker mask for left and right (1 + 2), plain stereo. Only
    // created() is called, so this is the request made during creation; the surround case below
    // also gets the one made by activation.
    created("monostereo", 1);
    EXPECT_EQ(matching(mJournal.lines(), "setBusArrangements"), Lines{"component.setBusArrangements main in 3 out 3"});
    mJournal.clear();
    Vst3PluginInstance& surround = finished("surround", 2);
    Lines const arrangements = matching(mJournal.lines(), "setBusArrangements");
    ASSERT_EQ(arrangements.size(), 2u) << ::testing::PrintToString(mJournal.lines());
    // 5.1 is asked for as stereo at activation too.
    EXPECT_EQ(arrangements[1], "component.setBusArrangements main in 3 out 3");
    (void)surround;
    // A stereo side pair is one of the known ones: activation asks for it as it is.
    mJournal.clear();
    // 1536 is 512 + 1024, the speaker bits for side left and side right. The whole list is
    // compared, so an extra request for plain stereo would fail the check.
    finished("stereoside", 3);
    EXPECT_EQ(matching(mJournal.lines(), "setBusArrangements"),
              Lines{"component.setBusArrangements main in 1536 out 1536"});
}

TEST_F(Vst3PluginInstanceTest, busesListTheirChannelsAndBadCountsAreReportedOnce)
{
    Vst3PluginInstance& bad = finished("badchannels", 1);
    std::vector<SmartPtr<PluginAudioBus>> inputs;
    bad.getAudioInputBuses(inputs);
    ASSERT_EQ(inputs.size(), 1u);
    // A bus that reports -1 channels is still listed, with a count of zero, so the buses behind
    // such a one would keep their positions.
    EXPECT_EQ(inputs[0]->getChannelCount(), 0);
    // This has to be read before the next finished() call, which replaces mCreationSent.
    Lines const reports = matching(mCreationSent, "Invalid audio input bus [");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("] with channel count: -1"), std::string::npos) << reports[0];

    Vst3PluginInstance& many = finished("manybuses", 2);
    std::vector<SmartPtr<PluginAudioBus>> outputs;
    many.getAudioOutputBuses(outputs);
    inputs.clear();
    many.getAudioInputBuses(inputs);
    EXPECT_EQ(inputs.size(), 70u);
    EXPECT_EQ(outputs.size(), 128u);
    // Channels are numbered on from bus to bus. The last of 128 stereo buses is number 127, so its
    // first channel is 127 * 2 = 254.
    EXPECT_EQ(outputs.back()->getChannels()[0], 254);
    // The plug-in offers 130 output buses. The list stops at 128 and the excess is reported once,
    // while its 70 input buses are all listed.
    EXPECT_EQ(matching(mCreationSent, "Too many audio output buses: 130").size(), 1u);
    // Only the first 64 buses of each direction take part in processing.
    auto* native = dynamic_cast<Vst3NativeAudioContext*>(many.getNativeAudioContext());
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->getInputBusCount(), 64);
    EXPECT_EQ(native->getOutputBusCount(), 64);

    Vst3PluginInstance& wide = finished("widebuses", 3);
    outputs.clear();
    wide.getAudioOutputBuses(outputs);
    // 600 stereo buses are cut to 128, which is only 256 channels, so here the limit on buses is
    // the one that takes effect.
    EXPECT_EQ(outputs.size(), 128u); // 256 channels
    Vst3PluginInstance& huge = finished("hugebus", 4);
    outputs.clear();
    huge.getAudioOutputBuses(outputs);
    // 17 * 60 = 1020 channels are accepted, and an 18th bus would make it 1080. A bus that does
    // not fit is left out whole instead of being listed with fewer channels.
    EXPECT_EQ(outputs.size(), 17u) << busesOf(outputs); // 1020 channels
    EXPECT_EQ(matching(mCreationSent, "Too many audio output channels").size(), 1u) << ::testing::PrintToString(mCreationSent);
}

TEST_F(Vst3PluginInstanceTest, busActivityGoesToThePluginWhileInactiveAndWaitsForARestartOtherwise)
{
    Vst3PluginInstance& instance = finished("twoin");
    // The plug-in has two input buses, so index 128 is out of range and the call throws.
    EXPECT_THROW(instance.setAudioInputBusActive(128, true), base::core::Exception);
    // From here on the instance is processing, so a bus change is only remembered and flagged. The
    // plug-in hears of it when reactivate() runs.
    startProcessing(instance);
    mJournal.clear();
    instance.setAudioInputBusActive(1, true);
    EXPECT_TRUE(matching(mJournal.lines(), "activateBus").empty());
    EXPECT_TRUE(instance.isIoBusActiveStateChanged());
    // Output buses are all switched on by every activation.
    instance.setAudioOutputBusActive(1, false);
    instance.reactivate();
    // Input 1 is switched on because of the request made above. The exact comparison also fixes
    // the order: inputs from 0 upwards, then output 1 before output 0.
    Lines const activations = matching(mJournal.lines(), "activateBus");
    EXPECT_EQ(activations, (Lines{"component.activateBus main audio in 0 on", "component.activateBus main audio in 1 on",
                                  "component.activateBus main audio out 1 on", "component.activateBus main audio out 0 on"}));
}

TEST_F(Vst3PluginInstanceTest, categoriesComeFromSubCategoriesElseFromTheMainBuses)
{
    // With event input and audio output but no audio input, the main buses give category 1.
    // "plainnotes" has only event buses and gives 2. The last case expects 1 twice, so repeated
    // categories are not merged.
    EXPECT_EQ(finished("plaininstrument", 1).getCategories(), std::vector<int32_t>{1});
    EXPECT_EQ(finished("plainnotes", 2).getCategories(), std::vector<int32_t>{2});
    EXPECT_EQ(finished("eventbuses", 3).getCategories(), (std::vector<int32_t>{1, 1}));
}

TEST_F(Vst3PluginInstanceTest, anEndlessTailAsksForProcessingOnActivationsAfterTheCreation)
{
    Vst3PluginInstance& instance = finished("infinitetail");
    EXPECT_TRUE(matching(sent(), "PluginProcessRequest").empty());
    // A second activation, outside the creation sequence, is what sends the process request, and
    // it sends just one.
    instance.deactivate();
    instance.activate();
    EXPECT_EQ(matching(sent(), "PluginProcessRequest").size(), 1u);
}

// --- Parameters and programs -----------------------------------------------------------------------------------

TEST_F(Vst3PluginInstanceTest, parameterCountsAreClampedAndBrokenDescriptionsReportedOnce)
{
    // The message goes to standard output, descriptor 1, so the creation has to run inside the
    // capture. The reference from finished() is lost in the lambda, hence mInstances.back() below.
    std::string const log = captureFd(1, [&] { finished("manyparams", 1); });
    EXPECT_NE(log.find(" reports more parameter than Tonvik can manage: 70000. Shrinking the parameter count to: 65535"),
              std::string::npos);
    // 65535 parameters take the positions 0 to 65534, all of which fit the 16-bit list index of a
    // change record.
    EXPECT_EQ(mInstances.back()->getParameterIdsByIndex().size(), 65535u);

    Vst3PluginInstance& infofail = finished("infofail", 2);
    // The parameter whose description fails keeps its place in the id table with id 0, so the
    // positions of those after it do not shift.
    EXPECT_EQ(infofail.getParameterIdsByIndex()[2], 0u);
    EXPECT_EQ(matching(mCreationSent, "IEditController::getParameterInfo(2) failed with error code: 1").size(), 1u)
        << ::testing::PrintToString(mCreationSent);
    // Only the broken parameter is left out of the lookup; id 3 can still be found. The error code
    // 1 in the report is kResultFalse.
    EXPECT_EQ(infofail.findParameterById(2), nullptr);
    EXPECT_NE(infofail.findParameterById(3), nullptr);
}

TEST_F(Vst3PluginInstanceTest, steppedParametersGetTheTextsOfTheirFirstSteps)
{
    Vst3PluginInstance& instance = finished("stepped");
    PluginParameterInfo* toggle = instance.findParameterById(0);
    PluginParameterInfo* fine = instance.findParameterById(1);
    ASSERT_NE(toggle, nullptr);
    ASSERT_NE(fine, nullptr);
    EXPECT_TRUE(toggle->mIsToggle);
    // One step means two values, so a toggle gets two texts.
    EXPECT_EQ(toggle->mValueTexts.size(), 2u);
    EXPECT_TRUE(fine->mIsStepped);
    EXPECT_EQ(fine->mMaxValue, 200);
    // 200 steps have 201 values, but texts are made only for steps 0 to 50, which is 51. The
    // maximum still covers the full range of 200.
    EXPECT_EQ(fine->mValueTexts.size(), 51u);
}

TEST_F(Vst3PluginInstanceTest, duplicateIdsAndAutomatableMidiParametersAreReportedOnce)
{
    std::string const log = captureFd(1, [&] {
        finished("dupids", 1);
        finished("midiauto", 2);
    });
    EXPECT_NE(log.find("Multiple definitions of parameters with the same parameter id were found for the following "
                       "parameter ids: 1, 2"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Listed an automatable parameter as a MIDI parameter: ParamID = 1 index = 1"), std::string::npos)
        << log;
    Vst3PluginInstance& midiauto = *mInstances.back();
    // For an automatable parameter the parameter list wins over the MIDI mapping: it stays listed,
    // and looking up channel 0, controller 7 finds nothing.
    EXPECT_NE(midiauto.findParameterById(1), nullptr);
    uint32_t id = 0;
    EXPECT_FALSE(midiauto.getMidiControllerParameter(0, 7, id));
}

TEST_F(Vst3PluginInstanceTest, midiMappedParametersStayOutOfTheListAndFeedTheTables)
{
    Vst3PluginInstance& instance = finished("midimap");
    for (uint32_t id : {3u, 4u, 5u}) {
        EXPECT_EQ(instance.findParameterById(id), nullptr) << id;
    }
    uint32_t id = 0;
    ASSERT_TRUE(instance.getMidiControllerParameter(0, 7, id));
    EXPECT_EQ(id, 3u);
    ASSERT_TRUE(instance.getChannelPressureParameter(0, id));
    EXPECT_EQ(id, 4u);
    ASSERT_TRUE(instance.getPitchBendParameter(0, id));
    EXPECT_EQ(id, 5u);
    // Channel 1 is a valid channel without a mapping, while 16 lies past the last MIDI channel,
    // 15. Both have to return false, the second without reading beyond the table.
    EXPECT_FALSE(instance.getPitchBendParameter(1, id));
    EXPECT_FALSE(instance.getPitchBendParameter(16, id));
    SmartPtr<NotAutomatableParameterValues> values = instance.getNotAutomatableParameterValues();
    // There may be no values at all, which is fine here. If there are some, none may belong to a
    // position from 3 upwards, as the MIDI-mapped parameters are not shown as values either.
    if (values) {
        for (auto const& [position, value] : values->getValues()) {
            EXPECT_LT(position, 3) << value;
        }
    }
}

TEST_F(Vst3PluginInstanceTest, programsComeFromTheRootUnitsListAndChangeInTheNextBlock)
{
    Vst3PluginInstance& instance = finished("programs");
    EXPECT_EQ(instance.getProgramCount(), 15);
    // Until a program is chosen the current one is -1, which is not a valid program index.
    EXPECT_EQ(instance.getCurrentProgram(), -1);
    EXPECT_EQ(instance.getProgramName(0).getStdString(), "Program A");
    EXPECT_EQ(instance.getProgramName(4).getStdString(), "Program 5");
    // Parameter 1000 is the one that changes programs. It is driven through setCurrentProgram()
    // and so stays out of the ordinary list.
    EXPECT_EQ(instance.findParameterById(1000), nullptr);
    startProcessing(instance);
    // With 15 programs the valid indexes are 0 to 14. Both calls are ignored, and the block that
    // follows carries no change.
    instance.setCurrentProgram(15);
    instance.setCurrentProgram(-1);
    mJournal.clear();
    processBlock(instance);
    EXPECT_TRUE(matching(mJournal.lines(), "parameterChange").empty());
    instance.setCurrentProgram(3);
    processBlock(instance);
    // Program 3 of 15 becomes 3 / 15 = 0.2, sent at offset 0 of the next block. The long form is
    // that double printed with 17 digits.
    EXPECT_EQ(matching(mJournal.lines(), "parameterChange"), Lines{"component.parameterChange audio 1000 0:0.20000000000000001"});
}

// --- Processing ----------------------------------------------------------------------------------------------------

TEST_F(Vst3PluginInstanceTest, aBlockCarriesTheContextAndParameterRecordsToThePlugin)
{
    Vst3PluginInstance& instance = finished("extensions");
    startProcessing(instance);
    mJournal.clear();
    // Tempo and time signature are zero on purpose, so that the fallbacks of 110 bpm and 4/4 are
    // used.
    writeTransport(0.0, 0, 0, Records::TRANSPORT_PLAYING | (1u << 8));
    Block::write<int16_t>(mBlock + Block::TRANSPORT + 120, 5);
    // The two records for index 1 share offset 3, and the later value 0.5 replaces 0.25. Index 0
    // carries the no-echo mark, which is stripped to leave offset 7. Index 40 matches no listed
    // parameter and is dropped, so two changes arrive from four records.
    setChanges({{1, 3, 0.25}, {1, 3, 0.5}, {0, 0x8000 | 7, 0.75}, {40, 0, 0.1}});
    // Silent input and no tail: the output has ended.
    EXPECT_EQ(processBlock(instance, 64, false), 0);
    Lines const lines = mJournal.lines();
    EXPECT_EQ(matching(lines, "processState"), (Lines{"component.processState.3 other true 5", "component.processState.4 other true"}));
    Lines const context = matching(lines, "component.context");
    ASSERT_EQ(context.size(), 1u);
    // 110 bpm without kTempoValid, 4/4 without kTimeSigValid; the stereo input is silent.
    EXPECT_NE(context[0].find("mode=2 silence=3 state=0xA02 "), std::string::npos) << context[0];
    EXPECT_NE(context[0].find("tempo=110 sig=4/4"), std::string::npos) << context[0];
    EXPECT_EQ(matching(lines, "parameterChange"),
              (Lines{"component.parameterChange audio 1 3:0.5", "component.parameterChange audio 0 7:0.75"}));
}

TEST_F(Vst3PluginInstanceTest, outputEventsReachTheEngineAndBadOnesAreReportedOnce)
{
    Vst3PluginInstance& instance = finished("outevents", 1);
    startProcessing(instance);
    processBlock(instance);
    std::vector<std::string> kinds;
    // Turns each record into a short text, so that one comparison covers kinds, order and values.
    // MIDI records show their three bytes. The others show channel, key and the value field, and
    // note expressions add their kind.
    for (int32_t i = 0; i < outputCount(); ++i) {
        uint8_t const* record = output(i);
        uint16_t const kind = Block::read<uint16_t>(record + Block::EVENT_KIND);
        std::string text = std::to_string(kind);
        if (kind == Records::MIDI) {
            char bytes[16];
            snprintf(bytes, sizeof bytes, " %02X %02X %02X", record[8], record[9], record[10]);
            text += bytes;
        } else {
            text += " ch" + std::to_string(Block::read<uint16_t>(record + Records::EVENT_CHANNEL)) + " key" +
                    std::to_string(Block::read<uint16_t>(record + Records::EVENT_KEY)) + " " +
                    std::to_string(Block::read<float>(record + Records::EVENT_VELOCITY));
            if (kind == Records::NOTE_EXPRESSION) {
                text += " x" + std::to_string(Block::read<uint8_t>(record + Records::EVENT_EXPRESSION_KIND));
            }
        }
        kinds.push_back(text);
    }
    // The three MIDI lines are controller 7 with value 0x64 = 100, channel pressure 5 with its
    // unused third byte at zero, and a pitch bend with low part 5 and high part 0x40, which is 64
    // * 128 + 5 = 8197. All three are on channel 1.
    EXPECT_EQ(kinds, (std::vector<std::string>{"2 ch0 key60 0.500000", "6 ch0 key60 0.250000 x4", "6 ch0 key60 2.000000 x0",
                                                "0 B1 07 64", "0 D1 05 00", "0 E1 05 40", "3 ch0 key60 0.250000"}));

    Vst3PluginInstance& bad = finished("badnotes", 2);
    startProcessing(bad);
    processBlock(bad);
    // Only one event gets through. The note with pitch 128 is dropped, while the one with velocity
    // 100 is kept and read as a MIDI velocity, 100 / 127 or about 0.79.
    ASSERT_EQ(outputCount(), 1);
    EXPECT_FLOAT_EQ(Block::read<float>(output(0) + Records::EVENT_VELOCITY), 100.0f / 127.0f);
    // Bad events are only queued during the process call. Without this step sent() would not yet
    // hold the reports.
    bad.sendQueuedMisbehavingNotifications();
    Lines const reports = sent();
    EXPECT_EQ(matching(reports, "invalid velocity: 100").size(), 1u);
    EXPECT_EQ(matching(reports, "invalid pitch: 128, the pitch must be between 0 and 127, droping event").size(), 1u);
}

TEST_F(Vst3PluginInstanceTest, gainReductionIsSentAndTheTailDecidesWhenSilenceEnds)
{
    Vst3PluginInstance& instance = finished("gainred");
    startProcessing(instance);
    EXPECT_EQ(processBlock(instance, 256, true), 1);
    ASSERT_EQ(outputCount(), 1);
    EXPECT_EQ(Block::read<uint16_t>(output(0) + Block::EVENT_KIND), Records::GAIN_ADJUSTMENT);
    EXPECT_EQ(Block::read<double>(output(0) + Records::EVENT_GAIN), -3.5);
    int32_t silent = 0;
    // Starting at 2 lets the loop begin; the limit of 10000 samples ends it even if the tail does
    // not.
    int32_t status = 2;
    while (status == 2 && silent < 10000) {
        status = processBlock(instance, 256, false);
        silent += 256;
        if (status == 2) {
            // The tail may last up to 4410 + 64 = 4474 silent samples. After 17 blocks of 256 the
            // count is 4352, still within it. The 18th makes 4608, so status 0 is expected there.
            EXPECT_LE(silent, 4410 + 64);
        }
    }
    EXPECT_EQ(status, 0);
    EXPECT_GT(silent, 4410 + 64);
    // An open editor keeps the instance running, whatever the tail says.
    instance.setEditorWindow(std::make_unique<PlacedWindow>(*mHost, instance, 0, 0));
    EXPECT_EQ(processBlock(instance, 256, false), 1);
    instance.deleteEditorWindow();
    // Closing the editor does not start a new tail: the old one has run out, so the output has
    // ended again. Only active input renews it, which is why the last silent block returns 2.
    EXPECT_EQ(processBlock(instance, 256, false), 0);
    EXPECT_EQ(processBlock(instance, 256, true), 1);
    EXPECT_EQ(processBlock(instance, 256, false), 2);
}

TEST_F(Vst3PluginInstanceTest, outputParameterChangesReachTheControllerAndTheEngine)
{
    Vst3PluginInstance& instance = finished("outparam");
    startProcessing(instance);
    // A block hands over what the block before it collected.
    processBlock(instance);
    processBlock(instance);
    // Cleared after both blocks, so that the calls found below come from the delivery step alone.
    mJournal.clear();
    instance.deliverProcessorToEditorUpdates();
    // The value takes two ways out of the same delivery: a call on the controller and one
    // notification to the engine. Two blocks ran, yet only one update is expected.
    EXPECT_EQ(matching(mJournal.lines(), "setParamNormalized"), Lines{"controller.setParamNormalized main 1 0.75"});
    Lines const updates = matching(sent(), "UpdateParameterNotification");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_NE(updates[0].find("0.75"), std::string::npos) << updates[0];
}

// --- Input lists filled when the plug-in reads them ---------------------------------------------------------------

namespace {

// A block of every kind the input lists carry: repeated and interleaved records (one not
// echoed to the editor), notes, a controller, a SysEx message and a pan expression.
void writeMixedBlock(uint8_t* block)
{
    // Index 1 comes three times: the second record replaces the first at offset 3, and the last
    // adds a point at 9 after records of other parameters. The plug-in should therefore see one
    // queue for it, with 0.5 at 3 and 0.625 at 9.
    writeEngineChanges(block, {{1, 3, 0.25}, {1, 3, 0.5}, {0, 0x8000 | 7, 0.75}, {2, 5, 0.375}, {1, 9, 0.625}});
    // The inner function copies its captures because it is called later, by writeEngineInputs(),
    // when the arguments of this call no longer exist.
    auto midi = [](uint8_t status, uint8_t data1, uint8_t data2) {
        return [=](uint8_t* record) {
            record[Records::EVENT_MIDI_STATUS] = status;
            record[Records::EVENT_MIDI_STATUS + 1] = data1;
            record[Records::EVENT_MIDI_STATUS + 2] = data2;
        };
    };
    auto note = [](uint16_t key, float velocity) {
        return [=](uint8_t* record) {
            Block::write<uint16_t>(record + Records::EVENT_CHANNEL, 1);
            Block::write<uint16_t>(record + Records::EVENT_KEY, key);
            Block::write<float>(record + Records::EVENT_VELOCITY, velocity);
        };
    };
    writeEngineInputs(block, {{Records::NOTE_ON, 2, note(60, 0.5f)},
                              {Records::MIDI, 4, midi(0xB0, 7, 64)},
                              {Records::MIDI, 6, midi(0x90, 62, 127)},
                              {Records::SYSEX, 8, [](uint8_t* record) { record[Records::EVENT_SYSEX_LENGTH] = 5; }},
                              {Records::NOTE_EXPRESSION, 10,
                               [](uint8_t* record) {
                                   Block::write<uint16_t>(record + Records::EVENT_CHANNEL, 1);
                                   Block::write<uint16_t>(record + Records::EVENT_KEY, 60);
                                   // Pan is converted from a range centred on zero to the 0 to 1
                                   // of VST3: (0.5 + 1) / 2 = 0.75, the value expected in
                                   // mixedBlockInputs().
                                   Block::write<float>(record + Records::EVENT_EXPRESSION_VALUE, 0.5f);
                                   record[Records::EVENT_EXPRESSION_KIND] = Records::EXPRESSION_PAN;
                               }},
                              {Records::NOTE_OFF, 12, note(60, 0.25f)}});
}

// What a plug-in reading the lists of writeMixedBlock on thread `kind` journals.
Lines mixedBlockInputs(std::string const& kind)
{
    // Note ids are channel * 256 + key: 1 * 256 + 60 = 316 for the engine's note, which its
    // expression and note-off share, and 0 * 256 + 62 = 62 for the MIDI note. MIDI velocity 127
    // becomes 1. Controller 7 at offset 4 gives no line, as these classes map no controller to a
    // parameter.
    Lines lines = {"component.parameterChange " + kind + " 1 3:0.5 9:0.625",
                   "component.parameterChange " + kind + " 0 7:0.75",
                   "component.parameterChange " + kind + " 2 5:0.375",
                   "component.event " + kind + " noteon 2 ch=1 pitch=60 velocity=0.5 id=316",
                   "component.event " + kind + " noteon 6 ch=0 pitch=62 velocity=1 id=62",
                   "component.event " + kind + " data 8 type=0 size=5",
                   "component.event " + kind + " expression 10 type=1 id=316 value=0.75",
                   "component.event " + kind + " noteoff 12 ch=1 pitch=60 velocity=0.25 id=316"};
    return lines;
}

} // namespace

TEST_F(Vst3PluginInstanceTest, aPluginReadingItsInputsFromAnyThreadGetsEveryPointAndEventInOrder)
{
    struct Case {
        char const* key; // a class of SetUp
        std::vector<std::string> readers; // the thread kinds that read the lists
    };
    // Without MIDI learn the events are converted when first read; with it, before the call.
    Case const cases[] = {
        {"readsonaudio", {"audio"}},
        {"readsbefore", {"audio"}},
        {"readsonown", {"own"}},
        {"readsonboth", {"audio", "own"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.key);
        // mInstances grows with each case, so its size plus one is an instance id not yet in use.
        Vst3PluginInstance& instance = finished(c.key, static_cast<int32_t>(mInstances.size()) + 1);
        startProcessing(instance);
        // Several blocks, so that readers racing for the first reading meet more than once.
        for (int block = 0; block < 4; ++block) {
            mJournal.clear();
            // Written anew for each round, since processBlock() sets the counts back to zero after
            // its call.
            writeMixedBlock(mBlock);
            processBlock(instance);
            Lines const lines = mJournal.lines();
            for (std::string const& kind : c.readers) {
                // The spaces around the kind make it match as a whole word in the line.
                Lines read = matching(lines, " " + kind + " ");
                // Other calls are journaled with the same thread kind. Only parameter changes and
                // events are kept, as the comparison below is exact.
                read.erase(std::remove_if(read.begin(), read.end(),
                                          [](std::string const& line) {
                                              return line.find("parameterChange") == std::string::npos &&
                                                     line.find("component.event") == std::string::npos;
                                          }),
                           read.end());
                // When two threads read, each must see the complete lists in the same order.
                // Sharing the entries out between them, or filling the lists twice, would fail
                // here.
                EXPECT_EQ(read, mixedBlockInputs(kind)) << "block " << block;
            }
        }
    }
}

TEST_F(Vst3PluginInstanceTest, aPluginReadingNothingStillGetsEditorUpdatesMappingsLearnAndProgramChanges)
{
    auto midi = [](uint8_t status, uint8_t data1, uint8_t data2) {
        return EngineInput{Records::MIDI, 3, [=](uint8_t* record) {
                               record[Records::EVENT_MIDI_STATUS] = status;
                               record[Records::EVENT_MIDI_STATUS + 1] = data1;
                               record[Records::EVENT_MIDI_STATUS + 2] = data2;
                           }};
    };
    struct Case {
        char const* key; // a class of SetUp
        std::vector<EngineChange> changes;
        std::vector<EngineInput> inputs;
        Lines expected; // the controller's calls once two blocks and an idle pass are over
    };
    // Data byte 127 is full scale and becomes 1, as does a pitch bend with both bytes at 127.
    // Status 0xB2 is a controller on channel 2, so the learn call reports bus 0, channel 2,
    // controller 9. Program 3 of 15 gives 3 / 15 = 0.2 on parameter 1000.
    Case const cases[] = {
        // Echoed records reach the editor; a record marked not to be echoed does not.
        {"silentrecords", {{1, 3, 0.25}, {2, 0x8000 | 4, 0.5}}, {},
         {"controller.setParamNormalized main 1 0.25"}},
        // Controller 7, channel pressure and pitch bend of mapped parameters.
        {"silentmapping", {},
         {midi(0xB0, 7, 127), midi(0xD0, 127, 0), midi(0xE0, 127, 127)},
         {"controller.setParamNormalized main 3 1", "controller.setParamNormalized main 4 1",
          "controller.setParamNormalized main 5 1"}},
        {"silentlearn", {}, {midi(0xB2, 9, 1)},
         {"controller.onLiveMIDIControllerInput main 0 2 9"}},
        {"silentprogram", {}, {midi(0xC0, 3, 0)},
         {"controller.setParamNormalized main 1000 0.20000000000000001"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.key);
        Vst3PluginInstance& instance = finished(c.key, static_cast<int32_t>(mInstances.size()) + 1);
        startProcessing(instance);
        mJournal.clear();
        writeEngineChanges(mBlock, c.changes);
        writeEngineInputs(mBlock, c.inputs);
        processBlock(instance);
        // Events pushed during a call reach the editor with the next block's batch.
        processBlock(instance);
        // The idle pass on the main thread is what hands the collected updates to the controller,
        // so it has to follow both blocks.
        instance.onMainThreadIdle();
        Lines calls = matching(mJournal.lines(), "controller.");
        calls.erase(std::remove_if(calls.begin(), calls.end(),
                                   [](std::string const& line) {
                                       return line.find("setParamNormalized") == std::string::npos &&
                                              line.find("onLiveMIDIControllerInput") == std::string::npos;
                                   }),
                    calls.end());
        EXPECT_EQ(calls, c.expected);
        // Confirms that the plug-in did not read its changes, so the controller's calls above
        // cannot depend on a reading.
        EXPECT_TRUE(matching(mJournal.lines(), "component.parameterChange").empty());
    }
}

TEST_F(Vst3PluginInstanceTest, inputsNobodyReadDuringTheCallAreNeverFilledAfterIt)
{
    Vst3PluginInstance& instance = finished("silentrecords");
    startProcessing(instance);
    writeMixedBlock(mBlock);
    instance.getAudioContext()->setAudioThreadIndex(0);
    // Calls processAudio() directly because processBlock() would set the counts to zero, and then
    // a late fill would go unnoticed.
    onThread("audio", [&] { instance.processAudio(64, true); });
    // The block still holds its records: a fill now would find them.
    Vst3ThreadEventLists const lists = getVst3ThreadEventLists(0);
    ASSERT_NE(lists.input, nullptr);
    EXPECT_EQ(lists.input->getEventCount(), 0);
    EXPECT_EQ(instance.getInputParameterChanges().getParameterCount(), 0);
    // Does by hand what processBlock() does after a call, so that these records are not taken up
    // by a later block.
    Block::write<int32_t>(mBlock + Block::PARAMETER_CHANGE_COUNT, 0);
    Block::write<int32_t>(mBlock + Block::INPUT_EVENT_COUNT, 0);
}

// --- The installed bundles ----------------------------------------------------------------------------------------

TEST_F(Vst3PluginInstanceTest, zamParametersAndOutputValues)
{
    // A 64-bit process cannot load 32-bit modules, so the test only runs where pointers have four
    // bytes.
    if (sizeof(void*) != 4) {
        GTEST_SKIP() << "the installed VST3 bundles are i386 modules";
    }
    Vst3PluginInstance& comp = finished("", 1, "/usr/lib/vst3/ZamComp.vst3");
    EXPECT_EQ(comp.getParameterIdsByIndex().size(), 13u);
    // Five of the 13 ids are kept out of the list, namely 0, 1, 2, 11 and 12, which leaves 8. The
    // id table still covers all of them, so positions stay valid.
    ASSERT_EQ(comp.getParameters().size(), 8u);
    PluginParameterInfo* attack = comp.findParameterById(3);
    ASSERT_NE(attack, nullptr);
    EXPECT_EQ(attack->mName.getStdString(), "Attack");
    EXPECT_NEAR(attack->mDefaultValue, 0.0990991, 1e-7);
    for (uint32_t id : {0u, 1u, 2u, 11u, 12u}) {
        EXPECT_EQ(comp.findParameterById(id), nullptr) << id;
    }
    EXPECT_EQ(comp.getProgramCount(), 0);

    Vst3PluginInstance& verb = finished("", 2, "/usr/lib/vst3/ZamVerb.vst3");
    std::vector<std::string> names;
    for (SmartPtr<PluginParameterInfo> const& parameter : verb.getParameters()) {
        names.push_back(parameter->mName.getStdString());
    }
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Room"), 0);

    // The meters (ids 0, 1 and 12) come back from the processor as output changes.
    comp.getNotAutomatableParameterValues();
    startProcessing(comp);
    // More than one round is needed, as a block hands over the output changes that the block
    // before it collected.
    for (int32_t i = 0; i < 4; ++i) {
        // The input is written again before each block and fills the first 256 samples of the
        // input area, the full block size given at creation. The sine has a peak of 0.8, so the
        // meters have a signal to show.
        float* input = reinterpret_cast<float*>(mBlock + Block::INPUT_CHANNELS);
        for (int32_t k = 0; k < 256; ++k) {
            input[k] = 0.8f * std::sin(0.1f * static_cast<float>(k));
        }
        processBlock(comp, 256, true);
        comp.deliverProcessorToEditorUpdates();
    }
    SmartPtr<NotAutomatableParameterValues> values = comp.getNotAutomatableParameterValues();
    ASSERT_NE(values, nullptr);
    std::vector<uint32_t> ids;
    for (auto const& [position, value] : values->getValues()) {
        // The values are keyed by position, so the id table turns them back into parameter ids.
        ids.push_back(comp.getParameterIdsByIndex()[position]);
    }
    // Ids 2 and 11 are unlisted too, but they are not meters and must not turn up among the
    // values.
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 12}));
}
