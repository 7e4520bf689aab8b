// The VST2 instance with the VST2 test plug-in in a host of this process: creation and
// its dispatcher sequence, names and categories, buses from pins and the fallback
// names, activation and tails, the host callback with and without an instance from the
// entry, main, audio, between-block and other threads, processing with events both
// ways, parameters and programs.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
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
#include "support/TestSupport.h"
#include "support/TextCount.h"
#include "support/vst2/TestVst2Controls.h"
#include "support/vst2/Vst2TestBlocks.h"
#include "vst2/Vst2EventBuffer.h"
#include "vst2/Vst2HostCallback.h"
#include "vst2/Vst2Plugin.h"
#include "vst2/Vst2PluginInstance.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

using Block = SharedAudioBlock;
using Records = SharedAudioRecords;
using Lines = std::vector<std::string>;

// Splits at newlines. std::getline reports no extra empty line after a final newline, so an empty
// text gives no lines and "a\nb\n" gives exactly two.
Lines linesOf(char const* text)
{
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The opcodes of journal lines ("opcode index value thread"), in order.
std::vector<int32_t> opcodesOf(Lines const& lines)
{
    std::vector<int32_t> opcodes;
    for (std::string const& line : lines) {
        // std::stoi reads the leading number and stops at the first blank, so the rest of the
        // journal line is ignored. A line that does not begin with a number makes it throw.
        opcodes.push_back(std::stoi(line));
    }
    return opcodes;
}

using Input = EngineInput;
using Change = EngineChange;

// Opens the test plug-in a second time beside the host. dlopen hands back the image already loaded
// for the same file, so the hooks looked up here act on the same library state that the hosted
// effects use. The hooks configure the next effect, read back what an effect recorded, and call
// the host in its name.
class Vst2PluginInstanceTest : public RecordingHostTest {
protected:
    void SetUp() override
    {
        RecordingHostTest::SetUp();
        // RTLD_NOW resolves the library's undefined functions here, so an unresolvable one stops
        // the test at this assertion instead of at some later call.
        mLibrary = dlopen(mPath.c_str(), RTLD_NOW);
        ASSERT_NE(mLibrary, nullptr) << dlerror();
        mConfigure = reinterpret_cast<TestVst2ConfigureProc>(dlsym(mLibrary, "testVst2Configure"));
        mJournal = reinterpret_cast<TestVst2JournalProc>(dlsym(mLibrary, "testVst2Journal"));
        mCalls = reinterpret_cast<TestVst2CallsProc>(dlsym(mLibrary, "testVst2Calls"));
        mEvents = reinterpret_cast<TestVst2EventsProc>(dlsym(mLibrary, "testVst2Events"));
        mCall = reinterpret_cast<TestVst2CallProc>(dlsym(mLibrary, "testVst2Call"));
        mControls = reinterpret_cast<TestVst2ControlsProc>(dlsym(mLibrary, "testVst2Controls"));
        // One audio thread is enough for these tests. Its block has index 0, the same index that
        // startProcessing and processBlock give to the audio context, so what a test writes to
        // mBlock is what the instance reads.
        PluginAudioThreadContextManager::initServer(1);
        mBlock = PluginAudioThreadContextManager::getInstance()->getBlock(0);
    }

    // The order matters. Instances go first, while the host that owns them still exists, then the
    // actions still pending run, and the configuration is reset through a function of the library.
    // The audio thread contexts are shut down after the host's own teardown. dlclose comes last
    // because the hook pointers lead into the library.
    void TearDown() override
    {
        destroyTestInstances(*mHost, mInstances);
        mHost->runPendingActions();
        mConfigure(nullptr);
        RecordingHostTest::TearDown();
        PluginAudioThreadContextManager::shutdown();
        dlclose(mLibrary);
    }

    // The configuration is set before the creation, since the plug-in has to know it when its
    // entry runs. An empty path means the ordinary test plug-in. The result is not added to
    // mInstances, so a caller who wants it destroyed by TearDown has to add it.
    SmartPtr<PluginInstance> createRaw(std::string const& config, int32_t instanceId = 1,
                                       std::string const& path = std::string(), std::string const& id = std::string())
    {
        mConfigure(config.c_str());
        // The 48000 Hz and mBlockSize passed here are the values the tests later expect from the
        // host callback, as in the recorded lines "entry 16 48000" and "entry 17 64".
        return mHost->createPluginInstance({instanceId, PluginApi::VST2, String((path.empty() ? mPath : path).c_str()),
                                            String(id.c_str()), 48000, mBlockSize, false, 0, String(), String()});
    }

    Vst2PluginInstance& created(std::string const& config = std::string(), int32_t instanceId = 1)
    {
        SmartPtr<PluginInstance> instance = createRaw(config, instanceId);
        // mInstances keeps a reference, which is why the method can hand out a plain C++
        // reference. It stays usable until the list is cleared.
        mInstances.emplace_back(dynamic_cast<Vst2PluginInstance*>(instance.get()));
        return *mInstances.back();
    }

    // As the create request leaves it; the initial notifications are forgotten.
    Vst2PluginInstance& finished(std::string const& config = std::string(), int32_t instanceId = 1)
    {
        Vst2PluginInstance& instance = created(config, instanceId);
        finishCreation(instance, *mHandler);
        sent();
        return instance;
    }

    // Takes the responses out of the handler, so a message is seen by one call and not by the
    // next. Tests that count notifications rely on this to count from zero again after each call.
    Lines sent() { return takeSentResponses(*mHandler); }

    // The journal holds what the host asked of the plug-in through the dispatcher. It is kept for
    // each effect, so the instance must still have its effect when this is read.
    Lines journal(Vst2PluginInstance& instance) const { return linesOf(mJournal(instance.getEffect())); }
    // The answers the plug-in got from the host callback, written as the place of the call, the
    // opcode and the answer: "entry 16 48000" is audioMasterGetSampleRate asked during the entry
    // and answered with 48000.
    Lines calls(Vst2PluginInstance& instance) const { return linesOf(mCalls(instance.getEffect())); }
    // What reached the plug-in as events, process calls and key name questions, in order, for
    // example "midi 0 144 60 1" or "process 64".
    Lines events(Vst2PluginInstance& instance) const { return linesOf(mEvents(instance.getEffect())); }
    // Returned by reference to the plug-in's own data, so a test can change the behaviour of a
    // running effect, while the configuration string has to be set before the creation.
    TestVst2Controls& controls(Vst2PluginInstance& instance) const { return *mControls(instance.getEffect()); }
    // The journal lines of one opcode.
    Lines journalOf(Vst2PluginInstance& instance, int32_t opcode) const
    {
        Lines found;
        for (std::string const& line : journal(instance)) {
            // Compares the whole number and not a text prefix, so asking for opcode 1 does not
            // find lines of opcode 12.
            if (std::stoi(line) == opcode) {
                found.push_back(line);
            }
        }
        return found;
    }

    void setInputs(std::vector<Input> const& inputs) { writeEngineInputs(mBlock, inputs); }
    void setChanges(std::vector<Change> const& changes) { writeEngineChanges(mBlock, changes); }

    void startProcessing(Vst2PluginInstance& instance)
    {
        // The index has to be set before the audio thread runs, because it selects the shared
        // block the instance works with.
        instance.getAudioContext()->setAudioThreadIndex(0);
        onThread("audio", [&] { instance.startProcessingFromAudioThread(); });
    }

    int32_t processBlock(Vst2PluginInstance& instance, int32_t frames = 64, bool inputActive = false)
    {
        instance.getAudioContext()->setAudioThreadIndex(0);
        // Clears the count left by the previous block, so outputCount() afterwards tells what this
        // block alone produced.
        Block::write<int32_t>(mBlock + Block::OUTPUT_EVENT_COUNT, 0);
        // The tests expect results of 0, 1 or 2, so a -1 that survives shows that the call did not
        // deliver one. The lambda writes to this local by reference, which requires onThread to
        // finish the work before it returns.
        int32_t result = -1;
        onThread("audio", [&] { result = instance.processAudio(frames, inputActive); });
        return result;
    }

    int32_t outputCount() const { return Block::read<int32_t>(mBlock + Block::OUTPUT_EVENT_COUNT); }
    // Event records lie one after the other with a fixed size, so record 2 starts 2 * EVENT_SIZE
    // bytes after the start of the output area. The index is not checked against outputCount().
    uint8_t const* output(int32_t index) const { return mBlock + Block::OUTPUT_EVENTS + index * Block::EVENT_SIZE; }

    std::string const mPath = testBinaryDirectory() + "/TestVst2Plugin.so";
    void* mLibrary = nullptr;
    TestVst2ConfigureProc mConfigure = nullptr;
    TestVst2JournalProc mJournal = nullptr;
    TestVst2CallsProc mCalls = nullptr;
    TestVst2EventsProc mEvents = nullptr;
    TestVst2CallProc mCall = nullptr;
    TestVst2ControlsProc mControls = nullptr;
    uint8_t* mBlock = nullptr;
    int32_t mBlockSize = 64; // of the instances made from now on
    std::vector<SmartPtr<Vst2PluginInstance>> mInstances;
};

} // namespace

// --- Creation -------------------------------------------------------------------------------------------

TEST_F(Vst2PluginInstanceTest, creationAndActivationTalkToThePluginInTheirOrder)
{
    Vst2PluginInstance& instance = finished();
    // The parameter scan and the key names follow, as the base asks for them.
    std::vector<int32_t> opcodes = opcodesOf(journal(instance));
    // Keeps the first 14 opcodes, up to the tail question that ends the activation. A shorter
    // journal would be filled up with zeros and fail the comparison, since its last entry has to
    // be effGetTailSize.
    opcodes.resize(14);
    EXPECT_EQ(opcodes,
              (std::vector<int32_t>{effGetVstVersion, effGetPlugCategory, effGetEffectName, effGetEffectName,
                                    effGetVendorString, effOpen, effSetSampleRate, effSetBlockSize, effCanDo, effCanDo,
                                    effCanDo, effGetPlugCategory, effMainsChanged, effGetTailSize}));
    EXPECT_EQ(instance.getVstVersion(), 2400);
    // The effect carries the address of its instance in resvd1. The callback finds the instance
    // through it when the plug-in passes its effect.
    EXPECT_EQ(instance.getEffect()->resvd1, reinterpret_cast<intptr_t>(&instance));
    EXPECT_EQ(instance.getName().getStdString(), "Test VST2");
    EXPECT_EQ(instance.getVendor().getStdString(), "Tonvik Tests");
    EXPECT_EQ(instance.getVersion().getStdString(), "4321");
    EXPECT_EQ(instance.getPluginId().getStdString(), "1414951730");
    EXPECT_EQ(instance.getCategoryName().getStdString(), "Effect");
    EXPECT_EQ(instance.getCategories(), std::vector<int32_t>{0});
    EXPECT_EQ(instance.getDisplayName().getStdString(), "Tonvik Tests Test VST2");

    // A second activation with the same block size does not tell it again; a restart
    // switches the plug-in off and on.
    instance.deactivate();
    instance.activate();
    EXPECT_EQ(journalOf(instance, effSetBlockSize).size(), 1u);
    instance.reactivate();
    Lines const mains = journalOf(instance, effMainsChanged);
    // Guards the index below: with fewer than two lines the unsigned mains.size() - 2 would wrap
    // around.
    ASSERT_GE(mains.size(), 2u);
    // The first six characters are opcode, index and value, which leaves out the thread at the end
    // of the line. The last two lines must be off (value 0) and then on (value 1).
    EXPECT_EQ(mains[mains.size() - 2].substr(0, 6), "12 0 0");
    EXPECT_EQ(mains.back().substr(0, 6), "12 0 1");
}

// The sample rate the entry was given shows who ran it. Without an instance the callback answers
// 44100, with one it answers the instance's 48000. The first instance therefore shows 44100 in its
// record, as its effect was made by the listing, and the second shows 48000.
TEST_F(Vst2PluginInstanceTest, theFirstInstanceAfterAListingTakesTheListingsEffect)
{
    mConfigure("");
    std::vector<String> ids;
    // A plug-in that is no shell answers false here, yet the call has to load it and run its entry
    // to find out. That leaves the effect which the next creation takes over.
    EXPECT_FALSE(mHost->getPlugin(PluginApi::VST2, String(mPath.c_str()))->getPluginIds(ids));
    Vst2PluginInstance& first = created("", 1);
    Vst2PluginInstance& second = created("", 2);
    // The listing's entry found no instance; the second instance's entry found its own.
    Lines const listed = calls(first);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "entry 16 44100"), listed.end()) << joinedLines(listed);
    Lines const fresh = calls(second);
    EXPECT_NE(std::find(fresh.begin(), fresh.end(), "entry 16 48000"), fresh.end()) << joinedLines(fresh);
    // Bound to its instance now, the listing's effect is answered by it.
    EXPECT_EQ(mCall(first.getEffect(), audioMasterGetSampleRate, 0, 0, nullptr, 0.0f), 48000);
}

// 1024 is the last accepted count in each direction, so 1025 has to throw and 1024 has to succeed.
TEST_F(Vst2PluginInstanceTest, moreThan1024ChannelsFailTheCreationAndNegativeCountsMeanNone)
{
    for (std::string const config : {"in=1025", "out=1025"}) {
        SCOPED_TRACE(config);
        try {
            createRaw(config);
            ADD_FAILURE() << "created";
        } catch (PluginException const& e) {
            EXPECT_EQ(e.getMessage().getStdString(), "The VST 2 plug-in declares 1025 channels; at most 1024 are supported");
        }
        // The failed creation must not stay registered. The second pass of the loop and the
        // creation after it use id 1 again.
        EXPECT_EQ(mHost->getPluginInstance(1), nullptr);
    }
    EXPECT_NE(createRaw("in=1024;out=0"), nullptr);

    // Without buses in either direction the instance still runs its blocks.
    Vst2PluginInstance& none = finished("in=-3;out=-1", 2);
    startProcessing(none);
    processBlock(none);
    EXPECT_EQ(countOf(joinedLines(events(none)), "process 64"), 1u);
}

// An empty effect name is replaced by the file name without its extension. The quirk needs the
// name to begin with "mda" and a blank, so "mda X" has it and "mdaX" does not. With it the
// parameter that is not automatable is offered as well, which gives 4 parameters instead of 3.
TEST_F(Vst2PluginInstanceTest, namesFallBackToTheFileAndMdaPluginsOfferEveryParameter)
{
    EXPECT_EQ(created("name=", 1).getName().getStdString(), "TestVst2Plugin");
    Vst2PluginInstance& mda = finished("name=mda X;params=4;noauto=1", 2);
    EXPECT_TRUE(mda.isMdaQuirk());
    EXPECT_EQ(mda.getParameters().size(), 4u);
    Vst2PluginInstance& plain = finished("name=mdaX;params=4;noauto=1", 3);
    EXPECT_FALSE(plain.isMdaQuirk());
    EXPECT_EQ(plain.getParameters().size(), 3u);
}

TEST_F(Vst2PluginInstanceTest, categoriesFollowFlagsAndEventCapabilities)
{
    struct Case {
        std::string config;
        std::vector<int32_t> categories;
        bool eventInput;
        bool eventOutput;
    };
    // Flag 256 marks a synth and 272 is 256 + 16, where 16 says that the plug-in can replace its
    // outputs. A synth gets category 1 and an event input without claiming any capability; with
    // in=0 it does not get category 0 as well. The two capabilities add 2 for receiving and 3 for
    // sending. Without channels, flags or capabilities 0 remains.
    Case const cases[] = {
        {"in=0;flags=256", {1}, true, false},
        {"flags=272", {1, 0}, true, false},
        {"cando=receiveVstMidiEvent|sendVstMidiEvent", {0, 2, 3}, true, true},
        {"in=0;out=0", {0}, false, false},
    };
    int32_t id = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.config);
        // Earlier instances live on until TearDown, so each case needs an id of its own.
        Vst2PluginInstance& instance = finished(c.config, ++id);
        EXPECT_EQ(instance.getCategories(), c.categories);
        EXPECT_EQ(instance.hasEventInput(), c.eventInput);
        EXPECT_EQ(instance.hasEventOutput(), c.eventOutput);
    }
    std::string names;
    // Runs one step beyond both ends of the known categories 0 to 11. The values -1 and 12 must
    // both give "Other", while 0 has its own name "Unknown".
    for (intptr_t category = -1; category <= 12; ++category) {
        names += std::string(Vst2PluginInstance::categoryName(category)) + ",";
    }
    EXPECT_EQ(names, "Other,Unknown,Effect,Synth,Analysis,Mastering,Spacializer,Delay / Reverb,Surround,Restoration,"
                     "Offline,Shell,Generator,Other,");
}

// A bus is written as name, first channel and channel count, with an "m" on the first bus of a
// direction: "Pair 1@1x2" begins at channel 1 and has two channels. In the configuration each pin
// is one letter, S for a pair and M for a single channel.
TEST_F(Vst2PluginInstanceTest, busesComeFromPinsAndTheRestGetsFallbackNames)
{
    struct Case {
        std::string config;
        std::string inputs;
        std::string outputs;
    };
    // Channels not covered by a pin are offered twice, as pairs and as single channels. With five
    // outputs and one pair pin, channels 2 to 4 remain: one stereo bus at 2, as channel 4 has no
    // partner, and three mono buses at 2, 3 and 4. When only one or two channels exist and no pin
    // names them, a single bus without a number is enough.
    Case const cases[] = {
        {"in=2;out=2", "Stereo In@0x2m;", "Stereo Out@0x2m;"},
        {"in=1;out=1", "Mono In@0x1m;", "Mono Out@0x1m;"},
        {"in=2;inpins=S;out=0", "Pair 0@0x2m;", ""},
        {"in=3;inpins=S;out=0", "Pair 0@0x2m;Mono In@2x1;", ""},
        // The last pin claims a pair on the last channel: no fallback bus.
        {"in=2;inpins=MS;out=0", "Single 0@0x1m;Pair 1@1x2;", ""},
        {"in=0;out=8",
         "",
         "Stereo Out 1@0x2m;Stereo Out 2@2x2;Stereo Out 3@4x2;Stereo Out 4@6x2;Mono Out 1@0x1;Mono Out 2@1x1;"
         "Mono Out 3@2x1;Mono Out 4@3x1;Mono Out 5@4x1;Mono Out 6@5x1;Mono Out 7@6x1;Mono Out 8@7x1;"},
        {"in=0;out=5;outpins=S", "", "Pair 0@0x2m;Stereo Out 1@2x2;Mono Out 1@2x1;Mono Out 2@3x1;Mono Out 3@4x1;"},
        // A negative count declares no channels.
        {"in=-3;out=2", "", "Stereo Out@0x2m;"},
        {"in=1;out=-3", "Mono In@0x1m;", ""},
    };
    int32_t id = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.config);
        // The buses are read without finishing the creation, so they have to be known as soon as
        // the host returns the instance.
        Vst2PluginInstance& instance = created(c.config, ++id);
        std::vector<SmartPtr<PluginAudioBus>> inputs;
        std::vector<SmartPtr<PluginAudioBus>> outputs;
        instance.getAudioInputBuses(inputs);
        instance.getAudioOutputBuses(outputs);
        EXPECT_EQ(busesOf(inputs), c.inputs);
        EXPECT_EQ(busesOf(outputs), c.outputs);
    }
}

// A tail of -1 means that the plug-in sounds without end, so it needs blocks even when no input
// arrives. Each activation after the creation sends one request, and because sent() empties the
// list, the second count is again 1 and not 2.
TEST_F(Vst2PluginInstanceTest, anEndlessTailAsksForProcessingOnActivationsAfterTheCreation)
{
    Vst2PluginInstance& instance = finished("tail=-1");
    EXPECT_EQ(countOf(joinedLines(sent()), "PluginProcessRequest"), 0u) << "not during the creation";
    instance.deactivate();
    instance.activate();
    EXPECT_EQ(countOf(joinedLines(sent()), "PluginProcessRequest"), 1u);
    instance.deactivate();
    instance.activate();
    EXPECT_EQ(countOf(joinedLines(sent()), "PluginProcessRequest"), 1u);
}

// The instance object outlives its effect here, because mInstances still holds a reference. That
// makes it possible to call the callback with an instance that is already shut down.
TEST_F(Vst2PluginInstanceTest, shutdownClosesTheEffectOnceAndSilencesTheCallback)
{
    Vst2PluginInstance& instance = finished();
    AEffect* effect = instance.getEffect();
    EXPECT_EQ(mCall(effect, audioMasterVersion, 0, 0, nullptr, 0.0f), 2400);
    instance.shutdownInstance();
    EXPECT_EQ(instance.getEffect(), nullptr);
    EXPECT_FALSE(instance.hasPlugin());
    // A call naming the instance after its shutdown began is answered 0.
    AEffect named{};
    // A local effect is pointed at the instance through resvd1, as the real one must not be
    // touched after effClose. The answer has to be 0 although the same opcode gave 2400 before.
    named.resvd1 = reinterpret_cast<intptr_t>(&instance);
    EXPECT_EQ(Vst2PluginInstance::audioMasterCallback(&named, audioMasterVersion, 0, 0, nullptr, 0.0f), 0);
    // The effect is gone with effClose; what is left to check is that the instance
    // closes nothing more (a second effClose would touch freed memory).
    mInstances.clear();
}

// The id of the sub-plug-in being created is kept in one value for the whole process, while each
// instance remembers its own. After the second creation the shared value is 1000, but the first
// instance still answers -5. Ids are read as signed decimal text, so "-5" is valid and "x" throws.
TEST_F(Vst2PluginInstanceTest, aShellSubPluginIsCreatedByItsIdAndCurrentIdAnswersIt)
{
    std::string const shell = testBinaryDirectory() + "/TestVst2Shell.so";
    SmartPtr<PluginInstance> raw = createRaw("", 1, shell, "-5");
    auto& instance = dynamic_cast<Vst2PluginInstance&>(*raw);
    // createRaw does not register the instance, so it is added here for TearDown to destroy.
    mInstances.emplace_back(&instance);
    EXPECT_EQ(instance.getShellId(), -5);
    EXPECT_EQ(instance.getPluginId().getStdString(), "-5");
    EXPECT_EQ(Vst2HostCallback::getCurrentShellId(), -5);
    EXPECT_EQ(mCall(instance.getEffect(), audioMasterCurrentId, 0, 0, nullptr, 0.0f), -5);
    SmartPtr<PluginInstance> other = createRaw("", 2, shell, "1000");
    mInstances.emplace_back(dynamic_cast<Vst2PluginInstance*>(other.get()));
    EXPECT_EQ(mInstances.back()->getPluginId().getStdString(), "1000");
    EXPECT_EQ(mCall(instance.getEffect(), audioMasterCurrentId, 0, 0, nullptr, 0.0f), -5);
    // A listing sees no sub-plug-in, and leaves the last creation's id behind.
    std::vector<String> ids;
    EXPECT_TRUE(mHost->getPlugin(PluginApi::VST2, String(shell.c_str()))->getPluginIds(ids));
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(Vst2HostCallback::getCurrentShellId(), 1000);
    EXPECT_THROW(createRaw("", 3, shell, "x"), PluginException);
    // The value is static and would outlast this test. The callback test expects
    // audioMasterCurrentId to be answered with 0, also without an instance.
    Vst2HostCallback::setCurrentShellId(0);
}

// --- The host callback ----------------------------------------------------------------------------------------

TEST_F(Vst2PluginInstanceTest, theCallbackAnswersWithAndWithoutAnInstance)
{
    Vst2PluginInstance& instance = finished();
    AEffect* effect = instance.getEffect();
    // Each opcode is asked twice on the main thread, once with the bound effect and once with a
    // null effect. The answers differ where they depend on the instance: a sample rate of 48000
    // against the default 44100, and a block size of 64 against 256.
    struct Case {
        int32_t opcode;
        intptr_t withInstance;
        intptr_t without;
    };
    Case const cases[] = {
        {audioMasterAutomate, 0, 0},         {audioMasterVersion, 2400, 2400},
        {audioMasterCurrentId, 0, 0},        {audioMasterIdle, 0, 0},
        {audioMasterIOChanged, 1, 1},        {audioMasterNeedIdle, 0, 0},
        {audioMasterSizeWindow, 1, 1},       {audioMasterGetSampleRate, 48000, 44100},
        {audioMasterGetBlockSize, 64, 256},  {audioMasterGetInputLatency, 0, 0},
        {audioMasterGetOutputLatency, 0, 0}, {audioMasterGetCurrentProcessLevel, 1, 1},
        {audioMasterGetVendorVersion, 6000, 6000}, {audioMasterGetLanguage, 1, 1},
        {audioMasterUpdateDisplay, 1, 1},    {audioMasterBeginEdit, 1, 1},
        {audioMasterEndEdit, 1, 1},          {audioMasterVendorSpecific, 0, 0},
        {45, 0, 0},                          {47, 0, 0},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(mCall(effect, c.opcode, 0, 0, nullptr, 0.0f), c.withInstance) << c.opcode;
        EXPECT_EQ(Vst2PluginInstance::audioMasterCallback(nullptr, c.opcode, 0, 0, nullptr, 0.0f), c.without)
            << c.opcode;
    }
    char text[64] = {};
    EXPECT_EQ(mCall(effect, audioMasterGetVendorString, 0, 0, text, 0.0f), 1);
    EXPECT_STREQ(text, "Tonvik");
    EXPECT_EQ(Vst2PluginInstance::audioMasterCallback(nullptr, audioMasterGetProductString, 0, 0, text, 0.0f), 1);
    EXPECT_STREQ(text, "Tonvik Studio");
    // Capability names are compared with their case, so "sizewindow" is unknown. A null text is
    // answered with 0 here, and so is a null buffer for the vendor string below.
    EXPECT_EQ(mCall(effect, audioMasterCanDo, 0, 0, const_cast<char*>("sizeWindow"), 0.0f), 1);
    EXPECT_EQ(mCall(effect, audioMasterCanDo, 0, 0, const_cast<char*>("sizewindow"), 0.0f), 0);
    EXPECT_EQ(mCall(effect, audioMasterCanDo, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(mCall(effect, audioMasterGetVendorString, 0, 0, nullptr, 0.0f), 0);
    // The answer is a pointer to the time information passed as an integer, so it can only be
    // compared with 0. Without an instance there is nothing to point to.
    EXPECT_NE(mCall(effect, audioMasterGetTime, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(Vst2PluginInstance::audioMasterCallback(nullptr, audioMasterGetTime, 0, 0, nullptr, 0.0f), 0);
    // audioMasterNeedIdle was answered with 0 above, which does not tell whether the wish was
    // noted, so the instance is asked for it.
    EXPECT_TRUE(instance.needsIdle());

    // Off the main thread nothing is at the user level.
    onThread("other", [&] {
        EXPECT_EQ(mCall(effect, audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0.0f), 0);
        EXPECT_EQ(Vst2PluginInstance::audioMasterCallback(nullptr, audioMasterGetCurrentProcessLevel, 0, 0, nullptr,
                                                          0.0f),
                  0);
    });
}

// There are two ways to the instance. While the entry runs the plug-in has no effect to pass yet,
// so the callback takes the instance that the calling thread is creating. Later the bound effect
// leads to it from whichever thread asks.
TEST_F(Vst2PluginInstanceTest, theEntryReachesItsInstanceOnTheCreatingThreadOnly)
{
    Vst2PluginInstance& instance = created();
    // During the entry the effect is null: the creating thread's instance answers, but
    // there is no time information yet.
    Lines const entry = calls(instance);
    EXPECT_NE(std::find(entry.begin(), entry.end(), "entry 16 48000"), entry.end()) << joinedLines(entry);
    EXPECT_NE(std::find(entry.begin(), entry.end(), "entry 17 64"), entry.end());
    EXPECT_NE(std::find(entry.begin(), entry.end(), "entry 7 0"), entry.end());
    EXPECT_NE(std::find(entry.begin(), entry.end(), "entry 23 1"), entry.end());
    // A thread of the plug-in's own, once the effect is bound, reaches the instance but
    // is at no process level.
    Vst2PluginInstance& owning = created("ownthread=1", 2);
    Lines const own = calls(owning);
    for (std::string const expected : {"own 16 48000", "own 17 64", "own 23 0", "own 1 2400"}) {
        EXPECT_NE(std::find(own.begin(), own.end(), expected), own.end()) << expected << "\n" << joinedLines(own);
    }
    // Another thread with a null effect finds no instance.
    onThread("other", [] {
        EXPECT_EQ(Vst2PluginInstance::audioMasterCallback(nullptr, audioMasterGetSampleRate, 0, 0, nullptr, 0.0f),
                  44100);
    });
}

// With three parameters the valid indexes are 0 to 2, so 3 and -1 lie just outside and must not
// cause a notification. Beginning and ending the edit do not count as value updates, which leaves
// the one for 0.25.
TEST_F(Vst2PluginInstanceTest, editsReachTheEngineOnlyForParametersThatExist)
{
    Vst2PluginInstance& instance = finished("params=3");
    AEffect* effect = instance.getEffect();
    onThread("plugin", [&] {
        mCall(effect, audioMasterBeginEdit, 1, 0, nullptr, 0.0f);
        mCall(effect, audioMasterAutomate, 1, 0, nullptr, 0.25f);
        mCall(effect, audioMasterEndEdit, 1, 0, nullptr, 0.0f);
        mCall(effect, audioMasterAutomate, 3, 0, nullptr, 0.5f);
        mCall(effect, audioMasterAutomate, -1, 0, nullptr, 0.5f);
    });
    // The edits come from a thread that is not the main thread, so the actions it may have left
    // for the main thread have to run before the responses are read.
    mHost->runPendingActions();
    std::string const text = joinedLines(sent());
    EXPECT_EQ(countOf(text, "UpdateParameterNotification"), 1u) << text;
    EXPECT_NE(text.find("0.25"), std::string::npos) << text;
}

// The answer is 1 even when the size is refused, so a plug-in cannot tell from it whether its
// window changed. The sizes tried are a width of 9, too small, and a height of 16001, too large.
TEST_F(Vst2PluginInstanceTest, resizeRequestsOutsideTheLimitsChangeNothingAndPostedOnesRespectShutdown)
{
    Vst2PluginInstance& instance = finished();
    AEffect* effect = instance.getEffect();
    EXPECT_EQ(mCall(effect, audioMasterSizeWindow, 9, 300, nullptr, 0.0f), 1);
    EXPECT_EQ(mCall(effect, audioMasterSizeWindow, 300, 16001, nullptr, 0.0f), 1);
    // Asked from another thread, the valid size is posted for the main thread. The shutdown has to
    // come before runPendingActions, or the request would meet a living instance and the case
    // would not be tested.
    onThread("plugin", [&] { mCall(effect, audioMasterSizeWindow, 300, 200, nullptr, 0.0f); });
    instance.shutdownInstance();
    mHost->runPendingActions(); // the posted request finds the instance shut down
    EXPECT_EQ(instance.getEditorWindow(), nullptr);
}

// --- Processing -------------------------------------------------------------------------------------------------

TEST_F(Vst2PluginInstanceTest, aBlockCarriesTimeInfoParametersAndEventsToThePlugin)
{
    // Flags 272 are a synth (256) that replaces its outputs (16), which gives it an event input.
    // Parameter 1 is not automatable, and the capability asks for SysEx events.
    Vst2PluginInstance& instance = finished("flags=272;params=4;noauto=1;cando=receiveVstSysexEvent");
    startProcessing(instance);
    uint8_t* transport = mBlock + Block::TRANSPORT;
    std::memset(transport, 0, Block::TRANSPORT_SIZE);
    // A tempo of 0 is unusable. The plug-in must then read 110 with the tempo not marked as valid,
    // and 4 as the time signature numerator, equally unmarked.
    Block::write<double>(transport + Records::TRANSPORT_TEMPO, 0.0);
    Block::write<double>(transport + Records::TRANSPORT_SAMPLE_RATE, 48000.0);
    Block::write<uint32_t>(transport + Records::TRANSPORT_FLAGS, Records::TRANSPORT_PLAYING | 2u);
    Block::write<int32_t>(transport + Records::TRANSPORT_INPUT_LATENCY, 32);
    // Returns a writer that holds its own copy of the values, as the record it fills is handed to
    // it only when setInputs writes the block.
    auto note = [](uint8_t channel, uint8_t key, float velocity) {
        return [=](uint8_t* record) {
            Block::write<uint8_t>(record + Records::EVENT_CHANNEL, channel);
            Block::write<uint8_t>(record + Records::EVENT_KEY, key);
            Block::write<float>(record + Records::EVENT_VELOCITY, velocity);
        };
    };
    // The block has 64 frames, so offsets 0 to 63 are valid. Offset 64 and offset -1 stand for the
    // first values outside at either end.
    setInputs({
        {Records::NOTE_ON, 0, note(0, 60, 0.0f)},
        {Records::NOTE_ON, 1, note(3, 61, 0.5f)},
        {Records::NOTE_OFF, 2, note(0, 60, 1.0f)},
        {Records::NOTE_ON, 3, note(32, 60, 1.0f)}, // no MIDI channel: skipped
        {Records::MIDI, 4, [](uint8_t* r) { r[Records::EVENT_MIDI_STATUS] = 0xB0; r[Records::EVENT_MIDI_STATUS + 1] = 7; r[Records::EVENT_MIDI_STATUS + 2] = 99; }},
        {Records::SYSEX, 5, [](uint8_t* r) { r[Records::EVENT_SYSEX_LENGTH] = 200; }}, // clamped to the record
        {Records::NOTE_ON, 64, note(0, 60, 1.0f)}, // at the frame count: skipped
        {Records::NOTE_ON, -1, note(0, 60, 1.0f)},
    });
    // List position 1 is plug-in index 2 (index 1 is not offered).
    setChanges({{1, 64, 0.75}, {0, 65, 0.5}, {9, 0, 0.5}, {0, 0, std::nan("")}});
    controls(instance).askFromAudio = true;
    EXPECT_EQ(processBlock(instance), 2);

    Lines received;
    // The plug-in also records the questions for key names, which are no part of the block, so
    // they are taken out before the comparison.
    for (std::string const& line : events(instance)) {
        if (line.rfind("keyname", 0) != 0) {
            received.push_back(line);
        }
    }
    // The status byte is the message type plus the channel, so a note-on for channel 3 is 144 + 3
    // = 147. Velocity 0.5 becomes 64, from 0.5 * 127 = 63.5 rounded up. Velocity 0 becomes 1,
    // because a MIDI note-on with velocity 0 means note-off. The SysEx length of 200 is cut to 16.
    EXPECT_EQ(received, (Lines{"midi 0 144 60 1", "midi 1 147 61 64", "midi 2 128 60 127", "midi 4 176 7 99",
                                       "sysex 5 16 0", "process 64"}));
    // A change at offset 64, the frame count itself, is still taken, unlike an event there. The
    // change at 65 is not, and together with the NaN it leaves parameter 0 at 0. Position 9 is
    // beyond the list of three and has no effect.
    EXPECT_FLOAT_EQ(instance.getEffect()->getParameter(instance.getEffect(), 2), 0.75f);
    EXPECT_FLOAT_EQ(instance.getEffect()->getParameter(instance.getEffect(), 0), 0.0f);
    VstTimeInfo const& info = instance.getTimeInfo();
    EXPECT_EQ(info.tempo, 110.0);
    EXPECT_EQ(info.timeSigNumerator, 4);
    EXPECT_EQ(info.flags, (0x3F80 & ~(kVstTempoValid | kVstTimeSigValid)) | kVstTransportPlaying | kVstTransportChanged);
    Lines const audio = calls(instance);
    EXPECT_NE(std::find(audio.begin(), audio.end(), "audio 23 2"), audio.end()) << joinedLines(audio);
    EXPECT_NE(std::find(audio.begin(), audio.end(), "audio 16 48000"), audio.end());
    // Built from the flags of the instance's own time information, so the line proves that the
    // plug-in read the same flags and the fallback tempo while it was processing. The 1 stands for
    // a pointer that is not null.
    std::string const time = "audio 7 1 110 " + std::to_string(info.flags);
    EXPECT_NE(std::find(audio.begin(), audio.end(), time), audio.end()) << joinedLines(audio);
    // The latency comes from the transport of the last block, where it was set to 32.
    EXPECT_EQ(mCall(instance.getEffect(), audioMasterGetInputLatency, 0, 0, nullptr, 0.0f), 32);

    // A plug-in that did not ask for SysEx gets the rest without it.
    Vst2PluginInstance& plain = finished("flags=272", 2);
    startProcessing(plain);
    processBlock(plain);
    std::string const plainEvents = joinedLines(events(plain));
    EXPECT_EQ(countOf(plainEvents, "midi "), 4u) << plainEvents;
    EXPECT_EQ(countOf(plainEvents, "sysex "), 0u) << plainEvents;
    setInputs({});
    setChanges({});
}

// Plug-ins keep the time pointer of an earlier answer, or ask from threads of their own:
// once one has asked, wherever from, every block's time is in place when the block begins.
TEST_F(Vst2PluginInstanceTest, aPluginThatAskedForTheTimeOnceReadsEachBlocksTime)
{
    // The pointer is asked for once, before the first block, and never again in the loop. Reading
    // the new values through it shows that the instance updates the same structure in place.
    Vst2PluginInstance& instance = finished("flags=16");
    startProcessing(instance);
    uint8_t* transport = mBlock + Block::TRANSPORT;
    std::memset(transport, 0, Block::TRANSPORT_SIZE);
    auto const* info =
        reinterpret_cast<VstTimeInfo const*>(mCall(instance.getEffect(), audioMasterGetTime, 0, 0, nullptr, 0.0f));
    ASSERT_NE(info, nullptr);
    // Two different tempos are needed, as a value left over from the first block would otherwise
    // pass in the second. Position and latency derive from the tempo: 140 gives sample 140 * 64 =
    // 8960 and latency 140, 150 gives 9600 and 150.
    for (double tempo : {140.0, 150.0}) {
        Block::write<double>(transport + Records::TRANSPORT_TEMPO, tempo);
        Block::write<int64_t>(transport + Records::TRANSPORT_POSITION_SAMPLES, static_cast<int64_t>(tempo) * 64);
        Block::write<int32_t>(transport + Records::TRANSPORT_OUTPUT_LATENCY, static_cast<int32_t>(tempo));
        processBlock(instance);
        EXPECT_EQ(info->tempo, tempo);
        EXPECT_EQ(info->samplePos, tempo * 64);
        EXPECT_EQ(mCall(instance.getEffect(), audioMasterGetOutputLatency, 0, 0, nullptr, 0.0f),
                  static_cast<intptr_t>(tempo));
    }
}

// The event list belongs to the audio thread index and not to the instance, so it is looked up
// with index 0. For 600 events it has to end with room for 1024, and one effProcessEvents must
// carry all of them.
TEST_F(Vst2PluginInstanceTest, sixHundredEventsGrowTheListOnceAndArriveInOneCall)
{
    Vst2PluginInstance& instance = finished("flags=272");
    startProcessing(instance);
    std::vector<Input> inputs;
    for (int32_t i = 0; i < 600; ++i) {
        // Offsets run from 0 to 63 and begin again, which keeps every event inside the 64-frame
        // block.
        inputs.push_back({Records::MIDI, static_cast<int16_t>(i % 64), [](uint8_t* r) { r[Records::EVENT_MIDI_STATUS] = 0x90; }});
    }
    setInputs(inputs);
    processBlock(instance);
    EXPECT_EQ(journalOf(instance, effProcessEvents).size(), 1u);
    EXPECT_EQ(countOf(joinedLines(events(instance)), "midi "), 600u);
    EXPECT_EQ(Vst2EventBuffer::getThreadBuffer(0)->getCapacity(), 1024u);
    setInputs({});
}

// Flag 16 says that a plug-in replaces its outputs. Without it the plug-in adds to what the
// buffers hold, so the instance has to clear them first.
TEST_F(Vst2PluginInstanceTest, everyDeclaredChannelGetsABufferAndOldPluginsGetZeroedOutputs)
{
    for (std::string const config : {"in=200;out=200;flags=16", "in=2;out=3;flags=0"}) {
        SCOPED_TRACE(config);
        Vst2PluginInstance& instance = finished(config, static_cast<int32_t>(mInstances.size()) + 1);
        startProcessing(instance);
        std::vector<float*> const& outputs = instance.getAudioContext()->getOutputChannels();
        // The 5.0 would show up in the sum if the buffers were not cleared: output 0 would hold 5
        // + 1 = 6 instead of 1. The inputs are set to 0 so that they add nothing.
        for (float* channel : outputs) {
            std::fill(channel, channel + 64, 5.0f);
        }
        std::vector<float*> const& inputs = instance.getAudioContext()->getInputChannels();
        for (float* channel : inputs) {
            std::fill(channel, channel + 64, 0.0f);
        }
        processBlock(instance);
        EXPECT_FALSE(controls(instance).sawNullChannel);
        // Output c holds c + 1: an accumulating plug-in got zeroes to add to.
        for (std::size_t c = 0; c < std::min<std::size_t>(outputs.size(), 3); ++c) {
            EXPECT_EQ(outputs[c][63], static_cast<float>(c + 1)) << c;
        }
        // A block longer than the buffers is cut to them.
        processBlock(instance, 1000);
        EXPECT_EQ(events(instance).back(), "process 64");
        mHost->destroyPluginInstance(instance);
    }
}

// Result 2 keeps the tail running, 0 lets the engine stop, and 1 asks to go on, as for an endless
// tail, for category 11 and for active input. A plug-in that reports a tail of 1 has none and
// stops at once. A tail of 0 says nothing, so processing continues unless flag 512, part of 528,
// promises silence when the input stops. A delay of 300 is longer than one 256-frame block and
// therefore holds on for a second.
TEST_F(Vst2PluginInstanceTest, tailsDecideWhetherTheEngineKeepsProcessing)
{
    struct Case {
        std::string config;
        std::vector<int32_t> results; // of three quiet 256-frame blocks
    };
    Case const cases[] = {
        {"tail=1000", {2, 0, 0}},
        {"tail=1000;delay=300", {2, 2, 0}},
        {"tail=1", {0, 0, 0}},
        {"tail=0", {2, 2, 2}},
        {"tail=0;flags=528", {0, 0, 0}},
        {"tail=-1", {1, 1, 1}},
        {"category=11", {1, 1, 1}},
    };
    // Has to be set before the instances are made, because createRaw passes it on. With the usual
    // 64 the blocks of 256 frames would be cut.
    mBlockSize = 256;
    int32_t id = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.config);
        Vst2PluginInstance& instance = finished(c.config, ++id);
        startProcessing(instance);
        std::vector<int32_t> results;
        for (int32_t i = 0; i < 3; ++i) {
            results.push_back(processBlock(instance, 256));
        }
        EXPECT_EQ(results, c.results);
        // Active input starts the count again.
        EXPECT_EQ(processBlock(instance, 256, true), 1);
    }
    // A block of no frames asks only for the tail.
    Vst2PluginInstance& instance = finished("tail=5", ++id);
    startProcessing(instance);
    // The journal is never cleared, so its length is remembered and only the lines added by the
    // empty block are compared.
    std::size_t const before = journal(instance).size();
    EXPECT_EQ(processBlock(instance, 0), 2);
    Lines const after = journal(instance);
    EXPECT_EQ(opcodesOf(Lines(after.begin() + static_cast<std::ptrdiff_t>(before), after.end())),
              std::vector<int32_t>{effGetTailSize});
}

// Offsets given by the plug-in are moved into the block of 64 frames: -5 becomes 0, 10 stays, and
// 600 becomes 63. The events are kept, in the order in which they were sent.
TEST_F(Vst2PluginInstanceTest, eventsFromThePluginAreTakenOnlyInsideItsBlock)
{
    Vst2PluginInstance& instance = finished("cando=sendVstMidiEvent");
    ASSERT_TRUE(instance.getIOState()->hasEventOutput());
    startProcessing(instance);
    TestVst2SendEvents& send = controls(instance).sendEvents;
    send = TestVst2SendEvents{3, {-5, 10, 600}, true, true};
    processBlock(instance);
    ASSERT_EQ(outputCount(), 3);
    int32_t const offsets[] = {0, 10, 63};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Block::read<uint16_t>(output(i) + Block::EVENT_KIND), Records::MIDI);
        EXPECT_EQ(Block::read<int16_t>(output(i) + Block::EVENT_OFFSET), offsets[i]);
        EXPECT_EQ(output(i)[Records::EVENT_MIDI_STATUS], 0x90);
        EXPECT_EQ(output(i)[Records::EVENT_MIDI_STATUS + 1], 60 + i);
    }
    // Stops the plug-in from sending by itself, so the report counted below comes from the two
    // calls made here.
    send.count = 0;

    // From the main thread and from the audio thread between blocks: one report.
    uint8_t event[sizeof(VstMidiEvent)] = {};
    // Has the layout of the VST2 event list with room for one pointer. The event is a byte array
    // of the size of a MIDI event, and its type has to be set before the list is passed.
    struct {
        int32_t numEvents;
        intptr_t reserved;
        VstEvent* events[1];
    } list{1, 0, {reinterpret_cast<VstEvent*>(event)}};
    reinterpret_cast<VstMidiEvent*>(event)->type = kVstMidiType;
    // The call is answered with 1 although the events are not taken, so the plug-in does not learn
    // of it. The only trace is the report.
    EXPECT_EQ(mCall(instance.getEffect(), audioMasterProcessEvents, 0, 0, &list, 0.0f), 1);
    onThread("audio", [&] { mCall(instance.getEffect(), audioMasterProcessEvents, 0, 0, &list, 0.0f); });
    mHost->runPendingActions();
    // Reports are queued when the fault happens and turned into responses here, so this has to run
    // before sent().
    instance.sendQueuedMisbehavingNotifications();
    std::string const text = joinedLines(sent());
    EXPECT_EQ(countOf(text, "PluginMisbehaving"), 1u) << text;
    EXPECT_NE(text.find("Plug-in tried to send events on a thread other than the audio processing thread"),
              std::string::npos)
        << text;
}

// The default configuration claims no sending capability. Both blocks send an event, nothing
// arrives in the output area, and two offences still give a single report.
TEST_F(Vst2PluginInstanceTest, eventsFromAPluginWithoutAnEventOutputAreReported)
{
    Vst2PluginInstance& instance = finished();
    startProcessing(instance);
    controls(instance).sendEvents = TestVst2SendEvents{1, {0}, false, false};
    processBlock(instance);
    processBlock(instance);
    EXPECT_EQ(outputCount(), 0);
    instance.sendQueuedMisbehavingNotifications();
    std::string const text = joinedLines(sent());
    EXPECT_EQ(countOf(text, "reported that it does not have an event output"), 1u) << text;
}

// --- Parameters and programs -------------------------------------------------------------------------------

TEST_F(Vst2PluginInstanceTest, parametersKeepTheirIndexesAndDescribeThemselves)
{
    Vst2PluginInstance& instance = finished("params=10;noauto=3;props=1");
    std::vector<uint32_t> ids;
    for (SmartPtr<PluginParameterInfo> const& parameter : instance.getParameters()) {
        ids.push_back(parameter->mId);
    }
    // Index 3 is not automatable and is left out, but the ids after it are not moved up. From
    // there on list position and plug-in index differ: position 3 holds index 4.
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 2, 4, 5, 6, 7, 8, 9}));
    PluginParameterInfo const& first = *instance.getParameters()[0];
    EXPECT_EQ(first.mName.getStdString(), "P0") << "an empty label names it by effGetParamName";
    PluginParameterInfo const& integer = *instance.getParameters()[2];
    EXPECT_EQ(integer.mName.getStdString(), "Property 2");
    EXPECT_EQ(instance.getParameterValueText(*instance.getParameters()[1]).getStdString(), "0.00");
    // This plug-in format offers no way here to turn text into a value, so the caller has to
    // expect an exception and not a default value.
    EXPECT_THROW(instance.getParameterValueFromText(*instance.getParameters()[0], String("1")), PluginException);
}

// Each configuration makes parameter 1 return the value after the colon. Values above 1 become 1,
// negative ones and NaN become 0. The value is read twice to show that the second bad answer adds
// no report, and the unknown parameter 77 gives 0 without one either.
TEST_F(Vst2PluginInstanceTest, valuesOutsideTheRangeAreClampedAndReportedOnce)
{
    struct Case {
        std::string config;
        double value;
        std::string printed;
    };
    Case const cases[] = {
        {"value=1:1.5", 1.0, "AudioEffect::getParameter(1) returned 1.5 which is not normalized"},
        {"value=1:2", 1.0, "AudioEffect::getParameter(1) returned 2.0 which"},
        {"value=1:nan", 0.0, "AudioEffect::getParameter(1) returned "},
        {"value=1:-0.5", 0.0, "returned -0.5 which"},
    };
    int32_t id = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.config);
        Vst2PluginInstance& instance = finished(c.config, ++id);
        EXPECT_EQ(instance.getParameterValue(1), c.value);
        EXPECT_EQ(instance.getParameterValue(1), c.value);
        EXPECT_EQ(instance.getParameterValue(77), 0.0) << "no such parameter";
        instance.sendQueuedMisbehavingNotifications();
        std::string const text = joinedLines(sent());
        EXPECT_EQ(countOf(text, "PluginMisbehaving"), 1u) << text;
        EXPECT_NE(text.find(c.printed), std::string::npos) << text;
    }
}

// With two programs the valid indexes are 0 and 1. The others are answered by the instance itself:
// an empty name, or no change of program. Comparing the journal before and after shows that the
// plug-in was not asked.
TEST_F(Vst2PluginInstanceTest, programsOutsideTheRangeDoNotReachThePlugin)
{
    Vst2PluginInstance& instance = finished("programs=2");
    EXPECT_EQ(instance.getProgramCount(), 2);
    EXPECT_EQ(instance.getProgramName(1).getStdString(), "Program 2");
    std::size_t const asked = journalOf(instance, effGetProgramNameIndexed).size();
    EXPECT_EQ(instance.getProgramName(2).getStdString(), "");
    EXPECT_EQ(instance.getProgramName(-1).getStdString(), "");
    EXPECT_EQ(journalOf(instance, effGetProgramNameIndexed).size(), asked);
    instance.setCurrentProgram(1);
    instance.setCurrentProgram(5);
    instance.setCurrentProgram(-1);
    EXPECT_EQ(journalOf(instance, effSetProgram).size(), 1u);
    // The refused 5 and -1 leave the last accepted program in place.
    EXPECT_EQ(instance.getCurrentProgram(), 1);

    // Negative counts are treated as 0, for programs as well as for parameters.
    EXPECT_EQ(finished("programs=-4;params=-2", 2).getProgramCount(), 0);
    EXPECT_EQ(mInstances.back()->getParameters().size(), 0u);
    Vst2PluginInstance& many = finished("programs=200000", 3);
    EXPECT_EQ(many.getProgramCount(), Vst2PluginInstance::MAX_PROGRAMS);
    // Asked a second time because the limit has to hold again while the report is sent only once.
    EXPECT_EQ(many.getProgramCount(), Vst2PluginInstance::MAX_PROGRAMS);
    many.sendQueuedMisbehavingNotifications();
    EXPECT_EQ(countOf(joinedLines(sent()), "Plug-in reports 200000 programs; only the first 100000 are used"), 1u);
}

// A key name question is recorded as channel, program and key, so "keyname 0 1 60" is key 60 on
// channel 0 with program 1. Key 61 is answered with a hyphen, which the instance turns into an
// empty name.
TEST_F(Vst2PluginInstanceTest, noteNamesAskWithTheCurrentProgramAndHideHyphens)
{
    Vst2PluginInstance& instance = finished();
    EXPECT_EQ(instance.getNoteName(0, 60).getStdString(), "Middle C");
    EXPECT_EQ(instance.getNoteName(0, 61).getStdString(), "");
    EXPECT_EQ(instance.getNoteName(2, 62).getStdString(), "") << "an answer of 0";
    instance.setCurrentProgram(1);
    // The name itself is not needed here, as the recorded question is what shows the new program
    // number.
    instance.getNoteName(0, 60);
    Lines const asked = events(instance);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "keyname 2 0 62"), asked.end()) << joinedLines(asked);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "keyname 0 1 60"), asked.end()) << joinedLines(asked);
}
