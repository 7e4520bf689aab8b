// The VST3 test plug-in on its own, loaded with dlopen and driven through the SDK's
// interfaces: its bundle layout, factory listing, objects and journal. The host's tests
// exercise its behaviours.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstnoteexpression.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "public.sdk/source/common/memorystream.h"
#include "support/vst3/TestVst3Plugin.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Writes each of the 16 bytes as two uppercase digits, giving the 32-character text that the tests
// compare with testVst3ClassId.
std::string hex(TUID const id)
{
    std::string text;
    char digits[3];
    for (int i = 0; i < 16; ++i) {
        // The cast to unsigned char matters where char is signed: byte 0xAB would otherwise widen
        // to FFFFFFAB, and the three-character buffer would keep only "FF" of it.
        snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(id[i]));
        text += digits;
    }
    return text;
}

// A non-null result carries a reference of its own, so the caller has to release it besides the
// object it asked. A refusal gives null, which the tests use to check that an interface is absent.
template <typename T>
T* query(FUnknown* object)
{
    void* result = nullptr;
    return object->queryInterface(T::iid, &result) == kResultOk ? static_cast<T*>(result) : nullptr;
}

// The host side of edits: every call as a line.
class RecordingHandler final : public IComponentHandler {
public:
    // Answers for the two interfaces this class really has. On any other id the out pointer is
    // nulled before refusing, so a caller that ignores the result finds no stale pointer.
    tresult PLUGIN_API queryInterface(TUID const iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IComponentHandler::iid)) {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The handler lives on the test's stack, so counting is a constant and release never deletes.
    // The test has to take the handler back from the controller before the handler goes out of
    // scope.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API beginEdit(ParamID id) override { return add("begin " + std::to_string(id)); }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue value) override
    {
        // NaN is spelled out by hand because the library's text for it can carry a sign. Other
        // values get the six decimals of std::to_string, so 0.25 is recorded as "perform 0
        // 0.250000".
        return add("perform " + std::to_string(id) + " " + (std::isnan(value) ? std::string("nan") : std::to_string(value)));
    }
    tresult PLUGIN_API endEdit(ParamID id) override { return add("end " + std::to_string(id)); }
    tresult PLUGIN_API restartComponent(int32 flags) override { return add("restart " + std::to_string(flags)); }

    // Returns a copy made under the lock, so the test can compare it without holding the mutex or
    // racing a later add.
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls;
    }

private:
    // Every recorded call passes through here. The lock is needed because the plug-in may call
    // from the thread that processBlock starts, while the test reads on its own. The answer is
    // kResultOk, whose value 0 ends the journal's action lines.
    tresult add(std::string const& call)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back(call);
        return kResultOk;
    }

    std::mutex mMutex;
    std::vector<std::string> mCalls;
};

// One parameter's queue of one point.
class ParameterChangesStub final : public IParameterChanges, public IParamValueQueue {
public:
    // One object plays both the list and its only queue: getParameterData(0) hands out this same
    // object. It is not reference counted, so it has to outlive the process call that reads it.
    ParameterChangesStub(ParamID id, ParamValue value) : mId(id), mValue(value) {}
    tresult PLUGIN_API queryInterface(TUID const, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getParameterCount() override { return 1; }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override { return index == 0 ? this : nullptr; }
    IParamValueQueue* PLUGIN_API addParameterData(ParamID const&, int32&) override { return nullptr; }
    ParamID PLUGIN_API getParameterId() override { return mId; }
    int32 PLUGIN_API getPointCount() override { return 1; }
    // The offset and value are written for a bad index too, so only the result tells a caller
    // whether the point exists. The single point sits at sample 0 of the block.
    tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) override
    {
        sampleOffset = 0;
        value = mValue;
        return index == 0 ? kResultOk : kInvalidArgument;
    }
    // The stub is input only: it takes no further points, just as addParameterData above gives no
    // new queue.
    tresult PLUGIN_API addPoint(int32, ParamValue, int32&) override { return kResultFalse; }

private:
    ParamID mId;
    ParamValue mValue;
};

// Stands in for the host's output event list. The plug-in appends through addEvent during process,
// and the test reads the public vector once the audio thread has been joined.
class EventVector final : public IEventList {
public:
    tresult PLUGIN_API queryInterface(TUID const, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getEventCount() override { return static_cast<int32>(events.size()); }
    tresult PLUGIN_API getEvent(int32 index, Event& e) override
    {
        // The vector's subscript checks nothing, so negative and past-the-end indices have to be
        // turned away before it is used.
        if (index < 0 || index >= getEventCount()) {
            return kInvalidArgument;
        }
        e = events[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Event& e) override
    {
        // The event struct is copied, but a pointer inside it would still refer to the sender's
        // memory. The tests here read only plain fields.
        events.push_back(e);
        return kResultOk;
    }

    std::vector<Event> events;
};

// Loads the module anew for each test and gives it the factory. The journal is a member, so it is
// constructed before SetUp runs and therefore before the module is loaded. Tests must release the
// objects they create before they end, because TearDown unloads the code those objects run on.
class TestVst3PluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mJournal.isOpen()) << testVst3ModulePath();
        // RTLD_NOW makes an unresolved symbol fail here, where dlerror can explain it, and not in
        // the middle of a test. RTLD_LOCAL keeps the exported names private to this handle, which
        // matters because the broken modules loaded later export GetPluginFactory too.
        mHandle = dlopen(testVst3ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(mHandle, nullptr) << dlerror();
        auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(mHandle, "GetPluginFactory"));
        ASSERT_NE(getFactory, nullptr);
        mFactory = getFactory();
        ASSERT_NE(mFactory, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, so either member may still be
        // null. The factory goes first: its release is code inside the module that dlclose may
        // unmap.
        if (mFactory != nullptr) {
            mFactory->release();
        }
        if (mHandle != nullptr) {
            dlclose(mHandle);
        }
    }

    // Creates a class's object through the factory, asking for an interface.
    template <typename T>
    T* create(std::string const& classId)
    {
        // The class id is 32 hex digits, two for each byte: for i = 3 the substring starts at 6,
        // and "FF" there becomes 255, stored as the byte 0xFF.
        TUID cid;
        for (int i = 0; i < 16; ++i) {
            cid[i] = static_cast<char>(std::stoi(classId.substr(static_cast<size_t>(i) * 2, 2), nullptr, 16));
        }
        void* object = nullptr;
        // The cast from void* is right only because the factory was asked for exactly T::iid.
        // Anything but kResultOk gives null, even if an object came back with it. That is why the
        // failcreate case calls the factory directly. The caller owns the one reference returned.
        return mFactory->createInstance(cid, T::iid, &object) == kResultOk ? static_cast<T*>(object) : nullptr;
    }

    // One stereo block of 64 frames on a thread of its own, with optional event lists.
    void processBlock(IAudioProcessor* processor, IEventList* inputEvents = nullptr, IEventList* outputEvents = nullptr,
                      IParameterChanges* changes = nullptr)
    {
        std::vector<float> input(64, 0.25f), left(64), right(64);
        // Both input channels point at the same samples, which is enough for a constant signal
        // that is only read.
        float* inputs[2] = {input.data(), input.data()};
        float* outputs[2] = {left.data(), right.data()};
        AudioBusBuffers inBus{};
        inBus.numChannels = 2;
        inBus.channelBuffers32 = inputs;
        AudioBusBuffers outBus{};
        outBus.numChannels = 2;
        outBus.channelBuffers32 = outputs;
        // The constructor of ProcessData selects 32-bit samples and nulls the pointers, so fields
        // left unset here, such as the output parameter changes, reach the plug-in as null.
        ProcessData data;
        data.numSamples = 64;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.inputEvents = inputEvents;
        data.outputEvents = outputEvents;
        data.inputParameterChanges = changes;
        // A separate thread makes the journal report the call as "audio" and not "main". Joining
        // at once keeps the captured locals alive for the whole call and makes everything the
        // plug-in wrote visible to the test afterwards.
        std::thread audio([&] { EXPECT_EQ(processor->process(data), kResultOk); });
        audio.join();
    }

    TestVst3Journal mJournal;
    void* mHandle = nullptr;
    IPluginFactory* mFactory = nullptr;
};

// Lists the classes through both versions of the class info and requires the same id at each
// index, so a host reading either version finds the same class.
TEST_F(TestVst3PluginTest, factoryListsEveryClassWithItsControllerClassAfterIt)
{
    PFactoryInfo factoryInfo{};
    ASSERT_EQ(mFactory->getFactoryInfo(&factoryInfo), kResultOk);
    EXPECT_STREQ(factoryInfo.vendor, "Tonvik Tests");
    IPluginFactory2* factory2 = query<IPluginFactory2>(mFactory);
    ASSERT_NE(factory2, nullptr);

    std::vector<std::string> listed;
    for (int32 i = 0; i < mFactory->countClasses(); ++i) {
        PClassInfo info{};
        ASSERT_EQ(mFactory->getClassInfo(i, &info), kResultOk);
        PClassInfo2 info2{};
        ASSERT_EQ(factory2->getClassInfo2(i, &info2), kResultOk);
        EXPECT_EQ(hex(info.cid), hex(info2.cid));
        listed.push_back(std::string(info.category) + ":" + info.name + ":" + hex(info.cid));
    }
    factory2->release();
    std::vector<std::string> const expected = {
        "Audio Module Class:single:" + testVst3ClassId("single"),
        "Audio Module Class:separate:" + testVst3ClassId("separate"),
        "Component Controller Class:separate controller:" + testVst3ClassId("separate", true),
        "Audio Module Class:fallback:" + testVst3ClassId("fallback"),
    };
    // Only the first four entries are compared, so classes can be appended to the factory without
    // changing this test, but none may be inserted before them. The size check keeps begin() + 4
    // within the vector.
    ASSERT_GE(listed.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + static_cast<long>(expected.size())), expected);
}

// Drives one object through its whole life and compares the complete journal. Any added, dropped
// or reordered call that the plug-in journals makes the final comparison fail.
TEST_F(TestVst3PluginTest, singleObjectProcessesAndJournalsItsCallsWithTheirThread)
{
    mJournal.clear();
    IComponent* component = create<IComponent>(testVst3ClassId("single"));
    ASSERT_NE(component, nullptr);
    ASSERT_EQ(component->initialize(nullptr), kResultOk);
    IAudioProcessor* processor = query<IAudioProcessor>(component);
    // Component, processor and controller are all reached from the one object here, and each query
    // adds a reference that is given back at the end.
    IEditController* controller = query<IEditController>(component);
    ASSERT_NE(processor, nullptr);
    ASSERT_NE(controller, nullptr);
    // This refused query leaves a line in the journal, while the successful ones before it leave
    // none. The expected list therefore has a single queryInterface entry.
    EXPECT_EQ(query<IConnectionPoint>(component), nullptr);
    EXPECT_EQ(controller->getParameterCount(), 4);

    // kRealtime and kSample32 both have the value 0, which is why the journal line reads "0 0 64
    // 48000".
    ProcessSetup setup{kRealtime, kSample32, 64, 48000.0};
    EXPECT_EQ(processor->setupProcessing(setup), kResultOk);
    EXPECT_EQ(component->setActive(true), kResultOk);
    std::vector<float> input(64, 0.25f);
    std::vector<float> left(64), right(64);
    float* inputs[2] = {input.data(), input.data()};
    float* outputs[2] = {left.data(), right.data()};
    AudioBusBuffers inBus{};
    inBus.numChannels = 2;
    inBus.channelBuffers32 = inputs;
    AudioBusBuffers outBus{};
    outBus.numChannels = 2;
    outBus.channelBuffers32 = outputs;
    // The block is built by hand and not with processBlock, whose output buffers are local to it,
    // because the samples are checked below.
    ProcessData data;
    data.numSamples = 64;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    std::thread audio([&] { EXPECT_EQ(processor->process(data), kResultOk); });
    audio.join();
    EXPECT_FLOAT_EQ(left[63], 0.25f); // the gain's default is unity
    EXPECT_FLOAT_EQ(right[0], 0.25f);
    EXPECT_EQ(component->setActive(false), kResultOk);
    EXPECT_EQ(component->terminate(), kResultOk);
    // All three references have to go before the journal is read, since its last expected line,
    // "component.deleted main", comes from the object's destruction.
    processor->release();
    controller->release();
    component->release();

    std::vector<std::string> const expected = {
        "factory.createInstance main single IComponent",
        "component.initialize main single",
        "component.queryInterface main IConnectionPoint -> kNoInterface",
        "component.setupProcessing main 0 0 64 48000",
        "component.setActive main true",
        "component.process audio 64",
        "component.setActive main false",
        "component.terminate main",
        "component.deleted main",
    };
    EXPECT_EQ(mJournal.lines(), expected);
}

// Walks the path of a host with a two-part plug-in: ask the component for its controller's class
// id, create that class, connect both ends and hand the component's state over.
TEST_F(TestVst3PluginTest, separateControllerIsNamedByTheComponentAndTakesItsState)
{
    IComponent* component = create<IComponent>(testVst3ClassId("separate"));
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(query<IEditController>(component), nullptr);
    TUID controllerId{};
    ASSERT_EQ(component->getControllerClassId(controllerId), kResultOk);
    EXPECT_EQ(hex(controllerId), testVst3ClassId("separate", true));
    IEditController* controller = create<IEditController>(testVst3ClassId("separate", true));
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(query<IComponent>(controller), nullptr);
    IConnectionPoint* componentConnection = query<IConnectionPoint>(component);
    IConnectionPoint* controllerConnection = query<IConnectionPoint>(controller);
    ASSERT_NE(componentConnection, nullptr);
    ASSERT_NE(controllerConnection, nullptr);
    // Each side is told of the other separately, so a connection needs two calls, and later two
    // disconnects.
    EXPECT_EQ(componentConnection->connect(controllerConnection), kResultOk);
    EXPECT_EQ(controllerConnection->connect(componentConnection), kResultOk);

    // The component's state carries its values into the controller.
    IAudioProcessor* processor = query<IAudioProcessor>(component);
    // 0.125 is a power of two and therefore exact in binary, even as a float. That lets the value
    // be compared with plain equality after its trip through the stream.
    ParameterChangesStub changes(0, 0.125);
    processBlock(processor, nullptr, nullptr, &changes);
    processor->release();
    // The stream starts with one reference, held by the test. getState leaves the position behind
    // the bytes it wrote, so without the seek back to 0 the controller would start reading at the
    // end.
    MemoryStream* stream = new MemoryStream;
    ASSERT_EQ(component->getState(stream), kResultOk);
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    EXPECT_EQ(controller->setComponentState(stream), kResultOk);
    stream->release();
    EXPECT_EQ(controller->getParamNormalized(0), 0.125);
    // Both directions are undone while component and controller are still alive, before any
    // reference to them is released.
    componentConnection->disconnect(controllerConnection);
    controllerConnection->disconnect(componentConnection);
    componentConnection->release();
    controllerConnection->release();
    controller->release();
    component->release();

    IComponent* fallback = create<IComponent>(testVst3ClassId("fallback"));
    ASSERT_NE(fallback, nullptr);
    // This class names no controller class of its own: it answers kResultFalse, where the separate
    // component above answered kResultOk.
    EXPECT_EQ(fallback->getControllerClassId(controllerId), kResultFalse);
    fallback->release();
}

// Covers failures by stage: first loading and entering a module, then creating an object,
// initializing it and querying it for an interface.
TEST_F(TestVst3PluginTest, brokenModulesAndClassesFailWhereTheirNameSays)
{
    // For each module: whether the entry functions are exported, what ModuleEntry returns, and
    // whether GetPluginFactory gives a factory.
    struct ModuleCase {
        char const* name;
        bool entry;
        bool entryAnswer;
        bool factory;
    };
    // The entryAnswer of TestVst3NoEntry is never looked at, because a missing function is not
    // called. TestVst3EntryFails still gives a factory after its entry returned false, so a host
    // has to act on the entry's answer itself.
    for (ModuleCase const& c : {ModuleCase{"TestVst3EntryFails", true, false, true}, ModuleCase{"TestVst3NullFactory", true, true, false},
                                ModuleCase{"TestVst3NoEntry", false, false, true}}) {
        SCOPED_TRACE(c.name);
        void* handle = dlopen(testVst3ModulePath(c.name).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
        EXPECT_EQ(entry != nullptr, c.entry);
        // ModuleInit is expected exactly where ModuleEntry is, so each module exports both or
        // neither.
        EXPECT_EQ(dlsym(handle, "ModuleInit") != nullptr, c.entry);
        if (entry != nullptr) {
            EXPECT_EQ(entry(handle), c.entryAnswer);
        }
        auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(handle, "GetPluginFactory"));
        ASSERT_NE(getFactory, nullptr);
        IPluginFactory* factory = getFactory();
        EXPECT_EQ(factory != nullptr, c.factory);
        if (factory != nullptr) {
            factory->release();
        }
        dlclose(handle);
    }

    // The factory answers kResultFalse with an object, or kResultOk without one.
    TUID cid;
    std::string const failCreate = testVst3ClassId("failcreate");
    for (int i = 0; i < 16; ++i) {
        cid[i] = static_cast<char>(std::stoi(failCreate.substr(static_cast<size_t>(i) * 2, 2), nullptr, 16));
    }
    void* object = nullptr;
    // Called without create, which would drop the object on kResultFalse. The object does come
    // back with a reference despite the failing result, so it is released below.
    EXPECT_EQ(mFactory->createInstance(cid, IComponent::iid, &object), kResultFalse);
    ASSERT_NE(object, nullptr);
    static_cast<IComponent*>(object)->release();
    // create gives null both for a failing result and for kResultOk with a null object, because
    // the cast of a null pointer stays null.
    EXPECT_EQ(create<IComponent>(testVst3ClassId("failnull")), nullptr);

    IComponent* failInit = create<IComponent>(testVst3ClassId("failinit"));
    ASSERT_NE(failInit, nullptr);
    // Creation succeeds and only initialize fails. The object is then released without terminate,
    // as its initialization never took effect for the caller.
    EXPECT_EQ(failInit->initialize(nullptr), kResultFalse);
    failInit->release();
    IComponent* failQuery = create<IComponent>(testVst3ClassId("failquery"));
    ASSERT_NE(failQuery, nullptr);
    // The object exists as an IComponent but refuses the processor interface, so a host must check
    // this query before it uses the result.
    EXPECT_EQ(query<IAudioProcessor>(failQuery), nullptr);
    failQuery->release();
}

TEST_F(TestVst3PluginTest, busLayoutsAnswerTheirChannelCountsUntilArranged)
{
    // The expected bus counts, and the channel count of the first audio bus in each direction.
    struct BusCase {
        char const* key;
        int32 inputs;
        int32 outputs;
        int32 firstInputChannels;
        int32 firstOutputChannels;
        int32 eventInputs;
        int32 eventOutputs;
    };
    // Two rows go beyond ordinary layouts: badchannels reports -1 channels, and manybuses has 70
    // inputs and 130 outputs. In eventbuses the 0 for input channels is not compared, as there is
    // no audio input to ask about.
    for (BusCase const& c : {BusCase{"monostereo", 1, 1, 1, 2, 0, 0}, BusCase{"surround", 1, 1, 6, 6, 0, 0},
                             BusCase{"badchannels", 1, 1, -1, 2, 0, 0}, BusCase{"manybuses", 70, 130, 2, 2, 0, 0},
                             BusCase{"eventbuses", 0, 1, 0, 2, 2, 1}}) {
        SCOPED_TRACE(c.key);
        IComponent* component = create<IComponent>(testVst3ClassId(c.key));
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->getBusCount(kAudio, kInput), c.inputs);
        EXPECT_EQ(component->getBusCount(kAudio, kOutput), c.outputs);
        EXPECT_EQ(component->getBusCount(kEvent, kInput), c.eventInputs);
        EXPECT_EQ(component->getBusCount(kEvent, kOutput), c.eventOutputs);
        BusInfo info{};
        if (c.inputs > 0) {
            ASSERT_EQ(component->getBusInfo(kAudio, kInput, 0, info), kResultOk);
            EXPECT_EQ(info.channelCount, c.firstInputChannels);
        }
        ASSERT_EQ(component->getBusInfo(kAudio, kOutput, 0, info), kResultOk);
        EXPECT_EQ(info.channelCount, c.firstOutputChannels);
        // The first index past the end has to be refused: with 130 outputs the last valid index is
        // 129, and 130 is asked for.
        EXPECT_EQ(component->getBusInfo(kAudio, kOutput, c.outputs, info), kInvalidArgument);
        component->release();
    }

    IComponent* component = create<IComponent>(testVst3ClassId("monostereo"));
    IAudioProcessor* processor = query<IAudioProcessor>(component);
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    SpeakerArrangement stereoOut = SpeakerArr::kStereo;
    // monostereo starts with one input channel, as the table above shows. After this accepted
    // arrangement its bus info has to report 2, so the answer follows the arrangement and not the
    // original layout.
    EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &stereoOut, 1), kResultTrue);
    BusInfo info{};
    ASSERT_EQ(component->getBusInfo(kAudio, kInput, 0, info), kResultOk);
    EXPECT_EQ(info.channelCount, 2);
    processor->release();
    component->release();
}

TEST_F(TestVst3PluginTest, parameterSetsMappingsProgramsAndNoteExpressions)
{
    // The factory hands out this class directly as an IEditController, so no component pointer is
    // needed to look at its parameters.
    IEditController* many = create<IEditController>(testVst3ClassId("manyparams"));
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(many->getParameterCount(), 70000);
    many->release();

    IEditController* infoFail = create<IEditController>(testVst3ClassId("infofail"));
    ParameterInfo info{};
    // Index 1 is answered and index 2 refused, so a host reading the list in order meets the
    // failure after valid entries.
    EXPECT_EQ(infoFail->getParameterInfo(1, info), kResultOk);
    EXPECT_EQ(infoFail->getParameterInfo(2, info), kResultFalse);
    infoFail->release();

    IEditController* duplicates = create<IEditController>(testVst3ClassId("dupids"));
    std::vector<ParamID> ids;
    for (int32 i = 0; i < duplicates->getParameterCount(); ++i) {
        ASSERT_EQ(duplicates->getParameterInfo(i, info), kResultOk);
        ids.push_back(info.id);
    }
    // Indices 4 and 5 repeat the ids 1 and 2. A host that keys parameters by id meets each of
    // those twice.
    EXPECT_EQ(ids, (std::vector<ParamID>{0, 1, 2, 3, 1, 2}));
    duplicates->release();

    IEditController* mapped = create<IEditController>(testVst3ClassId("midimap", true));
    ASSERT_NE(mapped, nullptr);
    IMidiMapping* mapping = query<IMidiMapping>(mapped);
    ASSERT_NE(mapping, nullptr);
    ParamID id = 0;
    // The arguments are bus, channel and controller number. Only bus 0, channel 0 is mapped in
    // these checks: controller 7 goes to parameter 3 and pitch bend to 5, while the same
    // controller on channel 1 or bus 1 has no assignment.
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 7, id), kResultOk);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, ControllerNumbers::kPitchBend, id), kResultOk);
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 1, 7, id), kResultFalse);
    EXPECT_EQ(mapping->getMidiControllerAssignment(1, 0, 7, id), kResultFalse);
    ASSERT_EQ(mapped->getParameterInfo(3, info), kResultOk);
    // No flag at all is set, so this parameter is not marked as automatable either.
    EXPECT_EQ(info.flags, 0);
    mapping->release();
    mapped->release();

    IEditController* programs = create<IEditController>(testVst3ClassId("programs", true));
    IUnitInfo* units = query<IUnitInfo>(programs);
    ASSERT_NE(units, nullptr);
    UnitInfo root{};
    ASSERT_EQ(units->getUnitInfo(0, root), kResultOk);
    // The program parameter is the last in the list. Its step count of 15 means 16 positions, 0 to
    // 15.
    ASSERT_EQ(programs->getParameterInfo(programs->getParameterCount() - 1, info), kResultOk);
    EXPECT_EQ(info.stepCount, 15);
    EXPECT_NE(info.flags & ParameterInfo::kIsProgramChange, 0);
    String128 name{};
    // Three answers are covered: program 3 has a name starting with 'P', program 4 succeeds with
    // an empty name, and program 15 is refused although the parameter can reach that position.
    ASSERT_EQ(units->getProgramName(root.programListId, 3, name), kResultOk);
    EXPECT_EQ(name[0], 'P');
    ASSERT_EQ(units->getProgramName(root.programListId, 4, name), kResultOk);
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(units->getProgramName(root.programListId, 15, name), kInvalidArgument);
    units->release();
    programs->release();
    IEditController* plain = create<IEditController>(testVst3ClassId("single"));
    EXPECT_EQ(query<IUnitInfo>(plain), nullptr);
    plain->release();

    IEditController* expressions = create<IEditController>(testVst3ClassId("noteexp"));
    INoteExpressionController* noteExpressions = query<INoteExpressionController>(expressions);
    ASSERT_NE(noteExpressions, nullptr);
    EXPECT_EQ(noteExpressions->getNoteExpressionCount(0, 0), 5);
    EXPECT_EQ(noteExpressions->getNoteExpressionCount(1, 0), 0);
    NoteExpressionTypeInfo expression{};
    // Index 4 is the last of the five expressions. Its type id is 104, so the id cannot be used as
    // an index or the other way round.
    ASSERT_EQ(noteExpressions->getNoteExpressionInfo(0, 0, 4, expression), kResultOk);
    EXPECT_EQ(expression.typeId, 104u);
    noteExpressions->release();
    expressions->release();
}

TEST_F(TestVst3PluginTest, outputEventsComeOnlyInTheFirstProcessedBlock)
{
    IComponent* component = create<IComponent>(testVst3ClassId("badnotes"));
    IAudioProcessor* processor = query<IAudioProcessor>(component);
    EventVector first, second;
    processBlock(processor, nullptr, &first);
    processBlock(processor, nullptr, &second);
    ASSERT_EQ(first.events.size(), 2u);
    EXPECT_EQ(first.events[0].type, Event::kNoteOnEvent);
    // Velocity is normalized from 0 to 1 in VST3 and pitches end at 127, so 100.0 and 128 are both
    // out of range. The list has to receive them unchanged, since they exist to test a host's
    // checks.
    EXPECT_EQ(first.events[0].noteOn.velocity, 100.0f);
    EXPECT_EQ(first.events[1].noteOn.pitch, 128);
    // The second block on the same object adds nothing, so a test gets the events once however
    // many blocks it runs.
    EXPECT_TRUE(second.events.empty());
    processor->release();
    component->release();

    component = create<IComponent>(testVst3ClassId("outevents"));
    processor = query<IAudioProcessor>(component);
    EventVector out;
    processBlock(processor, nullptr, &out);
    std::vector<int> types;
    for (Event const& e : out.events) {
        types.push_back(e.type);
    }
    // The order is part of the check: the note starts first and ends last, with everything else in
    // between.
    EXPECT_EQ(types, (std::vector<int>{Event::kNoteOnEvent, Event::kPolyPressureEvent, Event::kNoteExpressionValueEvent,
                                       Event::kLegacyMIDICCOutEvent, Event::kLegacyMIDICCOutEvent, Event::kLegacyMIDICCOutEvent,
                                       Event::kNoteOffEvent}));
    // The expression names its note by id, so both events have to carry the same one.
    EXPECT_EQ(out.events[2].noteExpressionValue.noteId, out.events[0].noteOn.noteId);
    processor->release();
    component->release();
}

TEST_F(TestVst3PluginTest, editsAndRestartsComeFromTheAudioThreadOrTheirOwnThread)
{
    RecordingHandler handler;
    IComponent* component = create<IComponent>(testVst3ClassId("audioedits"));
    IEditController* controller = create<IEditController>(testVst3ClassId("audioedits", true));
    ASSERT_NE(component, nullptr);
    ASSERT_NE(controller, nullptr);
    // The handler is given to the controller, but process is called on the component. The two are
    // therefore connected both ways before the first block.
    controller->setComponentHandler(&handler);
    IConnectionPoint* componentConnection = query<IConnectionPoint>(component);
    IConnectionPoint* controllerConnection = query<IConnectionPoint>(controller);
    componentConnection->connect(controllerConnection);
    controllerConnection->connect(componentConnection);
    IAudioProcessor* processor = query<IAudioProcessor>(component);
    mJournal.clear();
    processBlock(processor);
    processBlock(processor);
    // The four journaled actions become six handler calls: the edit is a begin, perform and end
    // triple, the restart is one call, and the two bare performs come without begin or end. NaN
    // and 1.5 lie outside the normalized range and arrive unchanged.
    EXPECT_EQ(handler.calls(), (std::vector<std::string>{"begin 0", "perform 0 0.250000", "end 0", "restart 1", "perform 1 nan",
                                                         "perform 1 1.500000"}));
    EXPECT_EQ(mJournal.linesStartingWith("action."),
              (std::vector<std::string>{"action.edit audio 0:0.25 -> 0", "action.restart audio 1 -> 0", "action.perform audio 1:nan -> 0",
                                        "action.perform audio 1:1.5 -> 0"}));
    componentConnection->disconnect(controllerConnection);
    controllerConnection->disconnect(componentConnection);
    // The controller gives up the handler before the objects are released, so no call can reach
    // the handler through it during their destruction.
    controller->setComponentHandler(nullptr);
    // Each pointer holds its own reference from create or query, so each is released once.
    for (FUnknown* object : std::vector<FUnknown*>{processor, componentConnection, controllerConnection, controller, component}) {
        object->release();
    }

    IComponent* single = create<IComponent>(testVst3ClassId("ownedits"));
    IEditController* singleController = query<IEditController>(single);
    singleController->setComponentHandler(&handler);
    mJournal.clear();
    single->setActive(true);
    // The journal is read as soon as setActive returns, so the actions of the plug-in's own thread
    // have to be finished by then. Only the journal is compared here, because the handler still
    // holds the calls from the first half.
    EXPECT_EQ(mJournal.linesStartingWith("action."),
              (std::vector<std::string>{"action.edit own 0:0.75 -> 0", "action.restart own 4 -> 0", "action.perform own 2:nan -> 0"}));
    single->setActive(false);
    singleController->setComponentHandler(nullptr);
    singleController->release();
    single->release();
}

} // namespace
