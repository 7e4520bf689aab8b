#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "support/vst3/TestVst3Plugin.h"

// An interface of an object, or null; the caller owns the reference it gets.
template <typename T>
T* queryVst3(Steinberg::FUnknown* object)
{
    void* result = nullptr;
    return object->queryInterface(T::iid, &result) == Steinberg::kResultOk ? static_cast<T*>(result) : nullptr;
}

// A test that loads the VST3 test plug-in's main bundle with dlopen, asks for its factory
// and makes its classes' objects, with the plug-in's journal emptied first.
class TestVst3LoadedPlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mJournal.isOpen()) << testVst3ModulePath();
        mHandle = dlopen(testVst3ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(mHandle, nullptr) << dlerror();
        auto getFactory = reinterpret_cast<Steinberg::IPluginFactory* (*)()>(dlsym(mHandle, "GetPluginFactory"));
        ASSERT_NE(getFactory, nullptr);
        mFactory = getFactory();
        ASSERT_NE(mFactory, nullptr);
        mJournal.clear();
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
        Steinberg::TUID cid;
        for (int i = 0; i < 16; ++i) {
            cid[i] = static_cast<char>(std::stoi(classId.substr(static_cast<size_t>(i) * 2, 2), nullptr, 16));
        }
        void* object = nullptr;
        return mFactory->createInstance(cid, T::iid, &object) == Steinberg::kResultOk ? static_cast<T*>(object) : nullptr;
    }

    TestVst3Journal mJournal;
    void* mHandle = nullptr;
    Steinberg::IPluginFactory* mFactory = nullptr;
};

// One block of 64 frames: a stereo input bus of 0.25 everywhere and a stereo output bus.
struct TestVst3StereoBlock {
    TestVst3StereoBlock()
    {
        inBus.numChannels = 2;
        inBus.channelBuffers32 = inputs;
        outBus.numChannels = 2;
        outBus.channelBuffers32 = outputs;
        data.numSamples = 64;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
    }
    TestVst3StereoBlock(TestVst3StereoBlock const&) = delete;
    TestVst3StereoBlock& operator=(TestVst3StereoBlock const&) = delete;

    std::vector<float> input = std::vector<float>(64, 0.25f);
    std::vector<float> left = std::vector<float>(64);
    std::vector<float> right = std::vector<float>(64);
    float* inputs[2] = {input.data(), input.data()};
    float* outputs[2] = {left.data(), right.data()};
    Steinberg::Vst::AudioBusBuffers inBus{};
    Steinberg::Vst::AudioBusBuffers outBus{};
    Steinberg::Vst::ProcessData data;
};
