// Vst2PluginInstance's process call: one audio block's transport, parameter changes,
// events and audio, and the block result. Audio thread.
#include "vst2/Vst2PluginInstance.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "vst2/Vst2EventBuffer.h"
#include "vst2/Vst2EventConversion.h"

namespace {

// A zeroed buffer of at least `frames` floats; inputs read silence from it, outputs that
// the engine does not take are written to it.
constexpr int32_t SCRATCH_FRAMES = SharedAudioBlock::MAX_FRAMES;

} // namespace

// --- Processing -----------------------------------------------------------------------------------------------

int32_t Vst2PluginInstance::process(int32_t frames, bool inputActive)
{
    // Only this thread reads it (the host callback on the audio thread): no fence per
    // block.
    mInProcess.store(true, std::memory_order_relaxed);
    PluginAudioContext* context = getAudioContext();
    // The channel buffers hold the context's block size: a longer block would lead the
    // plug-in past them.
    int32_t const limit = context != nullptr ? std::min(context->getBlockSize(), SCRATCH_FRAMES) : SCRATCH_FRAMES;
    uint32_t const blockFrames = static_cast<uint32_t>(std::clamp(frames, 0, limit));
    mBlockFrames = blockFrames;
    if (blockFrames > 0) {
        if (static_cast<int32_t>(blockFrames) != mLastBlockSize.load()) {
            mLastBlockSize.store(static_cast<int32_t>(blockFrames));
            dispatch(effSetBlockSize, 0, static_cast<intptr_t>(blockFrames));
        }
        uint8_t const* const transport = context != nullptr ? context->getTransport() : nullptr;
        if (transport != nullptr) {
            // Once the plug-in has asked for the time, every block fills it ahead, so
            // that a pointer kept from an earlier answer reads the current block; until
            // then nothing reads it.
            Vst2EventConversion::fillTransport(transport, mInputLatency, mOutputLatency,
                                               mTimeInfoAsked.load(std::memory_order_relaxed) ? &mTimeInfo : nullptr);
        }
        AEffect* const effect = mEffect;
        if (context != nullptr && effect != nullptr && effect->setParameter != nullptr) {
            int32_t const changes = context->getParameterChangeCount();
            std::vector<int32_t> const* const table = changes != 0 ? mParameterIndexByListIndex.load() : nullptr;
            if (table != nullptr) {
                Vst2EventConversion::convertParameterChanges(*context, changes, blockFrames, *table,
                                                             getParameterCount(), *effect);
            }
        }
        deliverInputEvents(blockFrames);
        processAudioBuffers(blockFrames);
    }
    mInProcess.store(false, std::memory_order_relaxed);

    if (mOfflineCategory.load()) {
        return 1;
    }
    return Vst2EventConversion::blockResult(inputActive || getEditorWindow() != nullptr, blockFrames, mQuietSamples,
                                            mEffect);
}

void Vst2PluginInstance::deliverInputEvents(uint32_t frames)
{
    PluginAudioContext* context = getAudioContext();
    AEffect* effect = mEffect;
    if (effect == nullptr || context == nullptr || getState() != STATE_PROCESSING ||
        ((effect->flags & effFlagsIsSynth) == 0 && !mReceivesMidi.load()) || context->getInputEventCount() < 1) {
        return;
    }
    Vst2EventBuffer* buffer = Vst2EventBuffer::getThreadBuffer(context->getAudioThreadIndex());
    if (buffer == nullptr) {
        return;
    }
    buffer->clear();
    try {
        Vst2EventConversion::convertInputEvents(*context, frames, mReceivesSysex.load(), *buffer);
    } catch (std::bad_alloc const&) {
        // The list could not grow: the events that fit are delivered.
    }
    if (buffer->size() > 0) {
        dispatch(effProcessEvents, 0, 0, buffer->getEvents());
    }
}

void Vst2PluginInstance::processAudioBuffers(uint32_t frames)
{
    PluginAudioContext* context = getAudioContext();
    AEffect* effect = mEffect;
    if (effect == nullptr || context == nullptr || getState() != STATE_PROCESSING) {
        return;
    }
    bool const replacing = (effect->flags & effFlagsCanReplacing) != 0;
    AEffectProcessProc const call = replacing ? effect->processReplacing : effect->process;
    if (call == nullptr) {
        return;
    }
    // Channels the context lacks read silence and write to a buffer nobody reads: a
    // plug-in may touch every channel it declares.
    alignas(16) static thread_local float silence[SCRATCH_FRAMES];
    alignas(16) static thread_local float discard[SCRATCH_FRAMES];
    float* inputs[MAX_CHANNELS];
    float* outputs[MAX_CHANNELS];
    std::vector<float*> const& inputChannels = context->getInputChannels();
    std::vector<float*> const& outputChannels = context->getOutputChannels();
    int32_t const inputCount = std::clamp(effect->numInputs, 0, MAX_CHANNELS);
    int32_t const outputCount = std::clamp(effect->numOutputs, 0, MAX_CHANNELS);
    bool usesSilence = false;
    for (int32_t c = 0; c < inputCount; ++c) {
        float* channel = static_cast<size_t>(c) < inputChannels.size() ? inputChannels[c] : nullptr;
        inputs[c] = channel != nullptr ? channel : silence;
        usesSilence = usesSilence || channel == nullptr;
    }
    for (int32_t c = 0; c < outputCount; ++c) {
        float* channel = static_cast<size_t>(c) < outputChannels.size() ? outputChannels[c] : nullptr;
        outputs[c] = channel != nullptr ? channel : discard;
        if (!replacing) {
            std::memset(outputs[c], 0, frames * sizeof(float));
        }
    }
    if (usesSilence) {
        // A plug-in working in place may have written into it.
        std::memset(silence, 0, frames * sizeof(float));
    }
    call(effect, inputs, outputs, static_cast<int32_t>(frames));
}
