/*
 * Builds the CLAP process record once and afterwards changes only the channel pointers in its
 * buffers. The constructor sizes one buffer per bus and links the record to them and to the
 * transport; bindBusBuffers must then run before the buffers have channels to show.
 */
#include "clap/ClapNativeAudioContext.h"

#include "plugin/audio/PluginAudioContext.h"
#include "plugin/instance/PluginAudioBus.h"
#include "plugin/instance/PluginIOState.h"

namespace {

std::vector<clap_audio_buffer> makeBuffers(std::vector<base::core::SmartPtr<PluginAudioBus>> const& buses)
{
    std::vector<clap_audio_buffer> buffers(buses.size());
    for (size_t i = 0; i < buses.size(); ++i) {
        // Both sample pointers start null; bind later sets only the 32-bit one.
        buffers[i] = clap_audio_buffer{nullptr, nullptr, static_cast<uint32_t>(buses[i]->getChannelCount()), 0, 0};
    }
    return buffers;
}

} // namespace

ClapNativeAudioContext::ClapNativeAudioContext(ClapPluginInstance* instance, PluginIOState& state)
    : PluginNativeAudioContext(state)
    , mInstance(instance)
    , mInputBuffers(makeBuffers(state.getInputBuses()))
    , mOutputBuffers(makeBuffers(state.getOutputBuses()))
{
    PluginAudioContext* context = getAudioContext();
    mProcess.steady_time = 0;
    mProcess.frames_count = context != nullptr ? static_cast<uint32_t>(context->getBlockSize()) : 0;
    mProcess.transport = &mTransport;
    // The record keeps raw pointers into the two vectors, so they must not be resized after this.
    mProcess.audio_inputs = mInputBuffers.data();
    mProcess.audio_outputs = mOutputBuffers.data();
    mProcess.audio_inputs_count = static_cast<uint32_t>(mInputBuffers.size());
    mProcess.audio_outputs_count = static_cast<uint32_t>(mOutputBuffers.size());
    mTransport.header = clap_event_header{sizeof mTransport, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    mTransport.tempo_inc = 0;
}

void ClapNativeAudioContext::bind(std::vector<clap_audio_buffer>& buffers, std::vector<float*> const& channels)
{
    // The channel table is flat, with the buses one after another: buses of 2 and 1 channels start
    // at entries 0 and 2. Were the table only 2 entries long, the second bus would get null.
    size_t first = 0;
    for (clap_audio_buffer& buffer : buffers) {
        // The table is built from the same buses; a bus beyond it gets no channels.
        bool const inside = first + buffer.channel_count <= channels.size() && buffer.channel_count != 0;
        buffer.data32 = inside ? const_cast<float**>(channels.data() + first) : nullptr;
        first += buffer.channel_count;
    }
}

void ClapNativeAudioContext::bindBusBuffers()
{
    PluginAudioContext* context = getAudioContext();
    if (context != nullptr) {
        bind(mInputBuffers, context->getInputChannels());
        bind(mOutputBuffers, context->getOutputChannels());
    }
}
