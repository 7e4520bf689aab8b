// The VST3 test plug-in on its own, loaded with dlopen and driven through the SDK's
// interfaces: its bundle layout, factory listing, objects and journal. The host's tests
// exercise its behaviours.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "support/vst3/TestVst3Plugin.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

std::string hex(TUID const id)
{
    std::string text;
    char digits[3];
    for (int i = 0; i < 16; ++i) {
        snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(id[i]));
        text += digits;
    }
    return text;
}

template <typename T>
T* query(FUnknown* object)
{
    void* result = nullptr;
    return object->queryInterface(T::iid, &result) == kResultOk ? static_cast<T*>(result) : nullptr;
}

class TestVst3PluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mJournal.isOpen()) << testVst3ModulePath();
        mHandle = dlopen(testVst3ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(mHandle, nullptr) << dlerror();
        auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(mHandle, "GetPluginFactory"));
        ASSERT_NE(getFactory, nullptr);
        mFactory = getFactory();
        ASSERT_NE(mFactory, nullptr);
    }
    void TearDown() override
    {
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
        TUID cid;
        for (int i = 0; i < 16; ++i) {
            cid[i] = static_cast<char>(std::stoi(classId.substr(static_cast<size_t>(i) * 2, 2), nullptr, 16));
        }
        void* object = nullptr;
        return mFactory->createInstance(cid, T::iid, &object) == kResultOk ? static_cast<T*>(object) : nullptr;
    }

    TestVst3Journal mJournal;
    void* mHandle = nullptr;
    IPluginFactory* mFactory = nullptr;
};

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
    ASSERT_GE(listed.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + static_cast<long>(expected.size())), expected);
}

TEST_F(TestVst3PluginTest, singleObjectProcessesAndJournalsItsCallsWithTheirThread)
{
    mJournal.clear();
    IComponent* component = create<IComponent>(testVst3ClassId("single"));
    ASSERT_NE(component, nullptr);
    ASSERT_EQ(component->initialize(nullptr), kResultOk);
    IAudioProcessor* processor = query<IAudioProcessor>(component);
    IEditController* controller = query<IEditController>(component);
    ASSERT_NE(processor, nullptr);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(query<IConnectionPoint>(component), nullptr);
    EXPECT_EQ(controller->getParameterCount(), 4);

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
    EXPECT_EQ(componentConnection->connect(controllerConnection), kResultOk);
    EXPECT_EQ(controllerConnection->connect(componentConnection), kResultOk);
    componentConnection->disconnect(controllerConnection);
    controllerConnection->disconnect(componentConnection);
    componentConnection->release();
    controllerConnection->release();
    controller->release();
    component->release();

    IComponent* fallback = create<IComponent>(testVst3ClassId("fallback"));
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->getControllerClassId(controllerId), kResultFalse);
    fallback->release();
}

} // namespace
