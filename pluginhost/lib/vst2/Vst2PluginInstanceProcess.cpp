// Vst2PluginInstance's process call: one audio block's transport, parameter changes,
// events and audio, and the block result. Audio thread.
#include "vst2/Vst2PluginInstance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "plugin/PluginAudioContext.h"
#include "plugin/SharedAudioBlock.h"
#include "plugin/SharedAudioRecords.h"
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
            // Stored when they change, without a fence per block.
            int32_t const inputLatency = Vst2EventConversion::inputLatency(transport);
            int32_t const outputLatency = Vst2EventConversion::outputLatency(transport);
            if (inputLatency != mInputLatency.load(std::memory_order_relaxed)) {
                mInputLatency.store(inputLatency, std::memory_order_release);
            }
            if (outputLatency != mOutputLatency.load(std::memory_order_relaxed)) {
                mOutputLatency.store(outputLatency, std::memory_order_release);
            }
            // Once the plug-in has asked for the time, every block fills it ahead, so
            // that a pointer kept from an earlier answer reads the current block; until
            // then nothing reads it.
            if (mTimeInfoAsked.load(std::memory_order_relaxed)) {
                Vst2EventConversion::fillTimeInfo(transport, mTimeInfo);
            }
        }
        applyParameterChanges(blockFrames);
        deliverInputEvents(blockFrames);
        processAudioBuffers(blockFrames);
    }
    mInProcess.store(false, std::memory_order_relaxed);

    if (mOfflineCategory.load()) {
        return 1;
    }
    if (inputActive || getEditorWindow() != nullptr) {
        mQuietSamples = 0;
        return 1;
    }
    uint64_t const quiet = static_cast<uint64_t>(mQuietSamples) + 2ull * blockFrames;
    mQuietSamples = static_cast<uint32_t>(std::min<uint64_t>(quiet, UINT32_MAX));
    intptr_t const tail = dispatch(effGetTailSize);
    return Vst2EventConversion::tailResult(tail, mEffect != nullptr ? mEffect->flags : 0, mQuietSamples,
                                           mEffect != nullptr ? mEffect->initialDelay : 0);
}

void Vst2PluginInstance::applyParameterChanges(uint32_t frames)
{
    PluginAudioContext* context = getAudioContext();
    AEffect* effect = mEffect;
    if (context == nullptr || effect == nullptr || effect->setParameter == nullptr) {
        return;
    }
    int32_t const count = context->getParameterChangeCount();
    if (count == 0) {
        return;
    }
    std::vector<int32_t> const* const table = mParameterIndexByListIndex.load();
    if (table == nullptr) {
        return;
    }
    // A table never changes once published: its size and entries are read once, not
    // again after every call into the plug-in.
    int32_t const* const indexes = table->data();
    size_t const tableSize = table->size();
    int32_t const parameterCount = getParameterCount();
    AEffectSetParameterProc const setParameter = effect->setParameter;
    uint8_t const* record = context->getParameterChange(0);
    for (int32_t i = 0; i < count; ++i, record += SharedAudioBlock::PARAMETER_CHANGE_SIZE) {
        uint32_t const offset = SharedAudioBlock::read<uint16_t>(record + SharedAudioBlock::CHANGE_OFFSET) &
                                SharedAudioRecords::CHANGE_OFFSET_MASK;
        uint16_t const listIndex = SharedAudioBlock::read<uint16_t>(record + SharedAudioBlock::CHANGE_PARAMETER);
        double const value = SharedAudioBlock::read<double>(record + SharedAudioBlock::CHANGE_VALUE);
        if (offset > frames || listIndex >= tableSize || !std::isfinite(value)) {
            continue;
        }
        int32_t const index = indexes[listIndex];
        if (isInRange(index, parameterCount)) {
            setParameter(effect, index, static_cast<float>(value));
        }
    }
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
        Vst2EventConversion::addInputEvents(*context, frames, mReceivesSysex.load(), *buffer);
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
