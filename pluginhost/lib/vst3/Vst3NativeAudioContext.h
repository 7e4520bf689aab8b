#pragma once

#include <vector>

#include "plugin/audio/PluginNativeAudioContext.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

// The VST3 side of an instance's audio context: the process data handed to the
// plug-in, its process context and the bus buffers, pointed into the audio context's
// channel tables whenever the context is bound to an audio thread's block. Made on the
// main thread for every new bus snapshot; used by one audio thread at a time.
class Vst3NativeAudioContext : public PluginNativeAudioContext {
public:
    // Buses of each direction that take part in processing.
    static constexpr size_t MAX_BUSES = 64;

    explicit Vst3NativeAudioContext(PluginIOState& state);

    // Audio thread: the buses share one contiguous channel table per direction, in bus
    // order.
    void bindBusBuffers() override;

    Steinberg::Vst::ProcessData& getProcessData() { return mProcessData; }
    Steinberg::Vst::ProcessContext& getProcessContext() { return mProcessContext; }
    int32_t getInputBusCount() const { return static_cast<int32_t>(mInputs.size()); }
    int32_t getOutputBusCount() const { return static_cast<int32_t>(mOutputs.size()); }

private:
    static void bind(std::vector<Steinberg::Vst::AudioBusBuffers>& buses, std::vector<float*> const& channels);

    Steinberg::Vst::ProcessData mProcessData{};
    Steinberg::Vst::ProcessContext mProcessContext{};
    std::vector<Steinberg::Vst::AudioBusBuffers> mInputs;
    std::vector<Steinberg::Vst::AudioBusBuffers> mOutputs;
};
