#pragma once

#include <vector>

#include "clap/abi/ClapAbi.h"
#include "plugin/audio/PluginNativeAudioContext.h"

class ClapPluginInstance;

// The CLAP side of an instance's audio context: the process record handed to the
// plug-in, its transport event and one audio buffer per bus, pointed into the audio
// context's channel tables whenever the context is bound to an audio thread's block.
// Made on the main thread for every new bus snapshot; used by one audio thread at a time.
class ClapNativeAudioContext : public PluginNativeAudioContext {
public:
    ClapNativeAudioContext(ClapPluginInstance* instance, PluginIOState& state);

    // Audio thread: the buffers' channel pointers into the bound block.
    void bindBusBuffers() override;

    clap_process& getProcess() { return mProcess; }
    clap_event_transport& getTransport() { return mTransport; }
    ClapPluginInstance* getInstance() const { return mInstance; }

private:
    static void bind(std::vector<clap_audio_buffer>& buffers, std::vector<float*> const& channels);

    clap_process mProcess{};
    clap_event_transport mTransport{}; // rewritten for every block
    ClapPluginInstance* mInstance;     // not owned
    std::vector<clap_audio_buffer> mInputBuffers;
    std::vector<clap_audio_buffer> mOutputBuffers;
};
