#include "vst2/Vst2PluginInstance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "base/core/Assert.h"
#include "base/core/StringBuilder.h"
#include "plugin/PluginAudioBus.h"
#include "plugin/PluginAudioContext.h"
#include "plugin/PluginException.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginIOState.h"
#include "plugin/PluginParameterInfo.h"
#include "plugin/SharedAudioBlock.h"
#include "plugin/SharedAudioRecords.h"
#include "plugin/messages/notifications/PluginProcessRequest.h"
#include "vst2/Vst2EventBuffer.h"
#include "vst2/Vst2EventConversion.h"
#include "vst2/Vst2HostCallback.h"
#include "vst2/Vst2ParameterValue.h"
#include "vst2/Vst2Plugin.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

// The instance whose effect this thread is creating: the plug-in's entry function and
// its first dispatcher calls reach the host before the effect names its instance.
thread_local Vst2PluginInstance* sCreatingInstance = nullptr;

// A text the plug-in wrote into a buffer of `size` bytes, up to its first zero byte.
String decodeText(char const* buffer, size_t size)
{
    return decodePluginString(buffer, static_cast<int32_t>(strnlen(buffer, size)));
}

bool isInRange(int32_t index, int32_t count)
{
    return index >= 0 && index < count;
}

// A zeroed buffer of at least `frames` floats; inputs read silence from it, outputs that
// the engine does not take are written to it.
constexpr int32_t SCRATCH_FRAMES = SharedAudioBlock::MAX_FRAMES;

} // namespace

// --- Creation ---------------------------------------------------------------------------------------------

SmartPtr<Vst2PluginInstance> Vst2PluginInstance::create(PluginHost& host, int32_t id, Vst2Plugin& plugin,
                                                        int32_t shellId, AEffect* cachedEffect, int32_t sampleRate,
                                                        int32_t blockSize, bool realtime, int32_t number,
                                                        String const& text1, String const& text2)
{
    SmartPtr<Vst2PluginInstance> instance;
    try {
        instance = new Vst2PluginInstance(host, id, plugin, shellId, sampleRate, blockSize, realtime, number, text1,
                                          text2);
    } catch (...) {
        if (cachedEffect != nullptr) {
            cachedEffect->dispatcher(cachedEffect, effClose, 0, 0, nullptr, 0.0f);
        }
        throw;
    }
    instance->initialize(cachedEffect);
    return instance;
}

Vst2PluginInstance::Vst2PluginInstance(PluginHost& host, int32_t id, Vst2Plugin& plugin, int32_t shellId,
                                       int32_t sampleRate, int32_t blockSize, bool realtime, int32_t number,
                                       String const& text1, String const& text2)
    : PluginInstance(host, id, &plugin, sampleRate, blockSize, realtime, number, text1, text2), mShellId(shellId)
{
}

Vst2PluginInstance::~Vst2PluginInstance()
{
    closeEffect();
}

Vst2Plugin& Vst2PluginInstance::getVst2Plugin() const
{
    return static_cast<Vst2Plugin&>(*getPlugin());
}

void Vst2PluginInstance::initialize(AEffect* effect)
{
    sCreatingInstance = this;
    Vst2HostCallback::setCurrentShellId(mShellId);
    struct ClearContext {
        ~ClearContext() { sCreatingInstance = nullptr; }
    } const clearContext;

    // Stored at once, so that a failure from here on closes it with the instance.
    mEffect = effect != nullptr ? effect : getVst2Plugin().createEffect(&audioMasterCallback);
    mVstVersion = static_cast<int32_t>(dispatch(effGetVstVersion));
    mEffect->resvd1 = reinterpret_cast<intptr_t>(this);
    dispatch(effGetPlugCategory);
    mMdaQuirk = getName().startsWith("mda ");
    initProductAndVendorNames();
    dispatch(effOpen);

    // The channel tables are sized from these counts: a plug-in that declares more than
    // they hold cannot be hosted. A negative count is read as no channels wherever the
    // counts are used.
    for (int32_t const count : {mEffect->numInputs, mEffect->numOutputs}) {
        if (count > MAX_CHANNELS) {
            throw PluginException(String(StringBuilder("The VST 2 plug-in declares ")
                                             .append(count)
                                             .append(" channels; at most ")
                                             .append(MAX_CHANNELS)
                                             .append(" are supported")));
        }
    }
}

void Vst2PluginInstance::closeEffect()
{
    AEffect* effect = mEffect;
    if (effect != nullptr) {
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        mEffect = nullptr;
    }
}

intptr_t Vst2PluginInstance::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    AEffect* effect = mEffect;
    return effect != nullptr ? effect->dispatcher(effect, opcode, index, value, ptr, opt) : 0;
}

intptr_t Vst2PluginInstance::canDo(char const* text)
{
    return dispatch(effCanDo, 0, 0, const_cast<char*>(text));
}

int32_t Vst2PluginInstance::boundedCount(int32_t count, int32_t maximum, char const* what,
                                         std::atomic<bool>& reported)
{
    if (count <= 0) {
        return 0;
    }
    if (count > maximum) {
        pluginMisbehaving(reported, String(StringBuilder("Plug-in reports ")
                                               .append(count)
                                               .append(" ")
                                               .append(what)
                                               .append("; only the first ")
                                               .append(maximum)
                                               .append(" are used")));
        return maximum;
    }
    return count;
}

// --- Names and capabilities ----------------------------------------------------------------------------

void Vst2PluginInstance::onCreatedAndActivated()
{
    dispatch(effMainsChanged, 0, 1);
}

String Vst2PluginInstance::getName()
{
    char name[128] = {};
    dispatch(effGetEffectName, 0, 0, name);
    String const decoded = decodeText(name, sizeof name);
    if (!decoded.isEmpty()) {
        return decoded;
    }
    std::string const file = getPlugin()->getFileName().getStdString();
    size_t const dot = file.rfind('.');
    return String((dot == std::string::npos ? file : file.substr(0, dot)).c_str());
}

String Vst2PluginInstance::getVendor()
{
    char vendor[128] = {};
    dispatch(effGetVendorString, 0, 0, vendor);
    return decodeText(vendor, sizeof vendor);
}

String Vst2PluginInstance::getPluginId()
{
    return mEffect != nullptr ? String(StringBuilder().append(mEffect->uniqueID)) : String();
}

String Vst2PluginInstance::getVersion()
{
    return String(StringBuilder().append(static_cast<int32_t>(dispatch(effGetVendorVersion))));
}

char const* Vst2PluginInstance::categoryName(intptr_t category)
{
    static char const* const NAMES[] = {"Unknown",        "Effect",   "Synth",       "Analysis",
                                        "Mastering",      "Spacializer", "Delay / Reverb", "Surround",
                                        "Restoration",    "Offline",  "Shell",       "Generator"};
    return category >= 0 && category < static_cast<intptr_t>(std::size(NAMES)) ? NAMES[category] : "Other";
}

String Vst2PluginInstance::getCategoryName()
{
    return String(categoryName(dispatch(effGetPlugCategory)));
}

std::vector<int32_t> Vst2PluginInstance::getCategories()
{
    std::vector<int32_t> categories;
    if (mEffect == nullptr) {
        return {0};
    }
    bool const hasInputs = mEffect->numInputs >= 1;
    if ((mEffect->flags & effFlagsIsSynth) != 0) {
        categories.push_back(1);
    }
    if (hasInputs && mEffect->numOutputs >= 1) {
        categories.push_back(0);
    }
    if (mReceivesMidi && mSendsMidi) {
        categories.push_back(2);
    }
    if (hasInputs && mSendsMidi) {
        categories.push_back(3);
    }
    if (categories.empty()) {
        categories.push_back(0);
    }
    return categories;
}

bool Vst2PluginInstance::hasEventInput()
{
    return mReceivesMidi || (mEffect != nullptr && (mEffect->flags & effFlagsIsSynth) != 0);
}

bool Vst2PluginInstance::supportsMpe()
{
    return canDo("MPE") > 0;
}

bool Vst2PluginInstance::usesMpe()
{
    return canDo("MPE") > 0;
}

int32_t Vst2PluginInstance::getLatency()
{
    return mEffect != nullptr ? mEffect->initialDelay : 0;
}

// --- Buses --------------------------------------------------------------------------------------------------

void Vst2PluginInstance::getAudioInputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses)
{
    readBuses(buses, true);
}

void Vst2PluginInstance::getAudioOutputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses)
{
    readBuses(buses, false);
}

void Vst2PluginInstance::readBuses(std::vector<SmartPtr<PluginAudioBus>>& buses, bool isInput)
{
    if (mEffect == nullptr) {
        return;
    }
    // The counts may change after creation (audioMasterIOChanged); they stay bounded.
    int32_t const count = std::clamp(isInput ? mEffect->numInputs : mEffect->numOutputs, 0, MAX_CHANNELS);
    char const* const direction = isInput ? "In" : "Out";
    int32_t channel = 0;
    while (channel < count) {
        VstPinProperties pin{};
        if (dispatch(isInput ? effGetInputProperties : effGetOutputProperties, channel, 0, &pin) != 1) {
            break;
        }
        int32_t const width = (pin.flags & kVstPinIsStereo) != 0 ? 2 : 1;
        buses.push_back(new PluginAudioBus(decodeText(pin.label, sizeof pin.label), channel, width, channel == 0));
        channel += width;
    }
    int32_t const rest = count - channel;
    if (rest == 1 || rest == 2) {
        buses.push_back(new PluginAudioBus(
            String(StringBuilder(rest == 1 ? "Mono " : "Stereo ").append(direction)), channel, rest, channel == 0));
    } else if (rest >= 3) {
        // Both groupings of the same channels: pairs first, then every channel alone.
        for (int32_t k = 0; k < rest / 2; ++k) {
            int32_t const first = channel + 2 * k;
            buses.push_back(new PluginAudioBus(
                String(StringBuilder("Stereo ").append(direction).append(" ").append(k + 1)), first, 2, first == 0));
        }
        for (int32_t k = 0; k < rest; ++k) {
            buses.push_back(new PluginAudioBus(
                String(StringBuilder("Mono ").append(direction).append(" ").append(k + 1)), channel + k, 1, false));
        }
    }
}

// --- Lifecycle ------------------------------------------------------------------------------------------------

void Vst2PluginInstance::activate()
{
    dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(getSampleRate()));
    int32_t const blockSize = getMaxBlockSize();
    if (blockSize != mLastBlockSize.load()) {
        mLastBlockSize.store(blockSize);
        dispatch(effSetBlockSize, 0, blockSize);
    }
    mReceivesMidi.store(canDo("receiveVstMidiEvent") == 1);
    mSendsMidi.store(canDo("sendVstMidiEvent") == 1);
    mReceivesSysex.store(canDo("receiveVstSysexEvent") == 1);
    mOfflineCategory.store(dispatch(effGetPlugCategory) == kPlugCategGenerator);
    dispatch(effMainsChanged, 0, 1);
    setState(STATE_ACTIVE);
    // An endless tail (any negative answer included) keeps the instance processing.
    if (static_cast<uint32_t>(dispatch(effGetTailSize)) >= 0x7FFFFFFFu) {
        sendNotification(new PluginProcessRequest());
    }
}

void Vst2PluginInstance::deactivate()
{
    dispatch(effMainsChanged, 0, 0);
    setState(STATE_INACTIVE);
}

void Vst2PluginInstance::reactivate()
{
    dispatch(effMainsChanged, 0, 0);
    dispatch(effMainsChanged, 0, 1);
}

void Vst2PluginInstance::startProcessing()
{
    dispatch(effStartProcess);
    setState(STATE_PROCESSING);
}

void Vst2PluginInstance::stopProcessing()
{
    dispatch(effStopProcess);
}

void Vst2PluginInstance::shutdown()
{
    if (getState() == STATE_ACTIVE) {
        dispatch(effMainsChanged, 0, 0);
    }
    closeEffect();
}

// --- The host callback ----------------------------------------------------------------------------------------

Vst2PluginInstance* Vst2PluginInstance::findInstance(AEffect* effect)
{
    if (effect != nullptr && effect->resvd1 != 0) {
        return reinterpret_cast<Vst2PluginInstance*>(effect->resvd1);
    }
    return sCreatingInstance;
}

intptr_t Vst2PluginInstance::audioMasterCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                                 void* ptr, float opt)
{
    Vst2PluginInstance* instance = findInstance(effect);
    if (instance == nullptr) {
        return Vst2HostCallback::answerWithoutInstance(opcode, index, value, ptr, opt);
    }
    if (instance->isShuttingDown()) {
        return 0;
    }
    return instance->answerCallback(effect, opcode, index, value, ptr, opt);
}

intptr_t Vst2PluginInstance::answerCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                            float opt)
{
    switch (opcode) {
    case audioMasterAutomate:
        // Edits of indexes that name no parameter would reach the engine as parameters.
        if (isInRange(index, getParameterCount())) {
            pluginChangedNormalizedValue(index, static_cast<uint32_t>(index), static_cast<double>(opt));
        }
        return 0;
    case audioMasterCurrentId:
        // The sub-plug-in this instance was made as, whatever was created since.
        return mShellId;
    case audioMasterGetTime:
        // Only an effect bound to this instance: inside the entry function there is no
        // block to describe yet.
        if (effect == nullptr || effect->resvd1 != reinterpret_cast<intptr_t>(this)) {
            return 0;
        }
        if (!mTimeInfoAsked.load(std::memory_order_relaxed)) {
            timeInfoAskedFirst();
        }
        return reinterpret_cast<intptr_t>(&mTimeInfo);
    case audioMasterProcessEvents:
        receiveOutputEvents(static_cast<VstEvents const*>(ptr));
        return 1;
    case audioMasterIOChanged: {
        SmartPtr<Vst2PluginInstance> self(this);
        // The bus snapshot and the latency mark belong to the main thread.
        runOnMainThread([self] {
            if (self->getState() != STATE_SHUT_DOWN) {
                self->ioBusesChanged();
                self->latencyChanged();
            }
        });
        return 1;
    }
    case audioMasterNeedIdle:
        mNeedsIdle.store(true);
        return 0;
    case audioMasterSizeWindow:
        requestWindowResize(index, static_cast<int32_t>(value));
        return 1;
    case audioMasterGetSampleRate:
        return getSampleRate();
    case audioMasterGetBlockSize:
        return getMaxBlockSize();
    case audioMasterGetInputLatency:
        return mInputLatency.load();
    case audioMasterGetOutputLatency:
        return mOutputLatency.load();
    case audioMasterGetCurrentProcessLevel:
        return processLevel();
    case audioMasterUpdateDisplay:
        parameterValuesChanged();
        return 1;
    case audioMasterBeginEdit:
        if (isInRange(index, getParameterCount())) {
            pluginBeginEditParameter(index, static_cast<uint32_t>(index));
        }
        return 1;
    case audioMasterEndEdit:
        if (isInRange(index, getParameterCount())) {
            pluginEndEditParameter(index, static_cast<uint32_t>(index));
        }
        return 1;
    default:
        return Vst2HostCallback::answerWithoutInstance(opcode, index, value, ptr, opt);
    }
}

void Vst2PluginInstance::timeInfoAskedFirst()
{
    mTimeInfoAsked.store(true, std::memory_order_relaxed);
    // Asked inside a block: this block's time, filled now, as the block began before
    // anyone wanted it. The blocks after fill it as they begin.
    if (mInProcess.load(std::memory_order_relaxed) && isAudioThread()) {
        PluginAudioContext* context = getAudioContext();
        if (context != nullptr && context->getTransport() != nullptr) {
            Vst2EventConversion::fillTimeInfo(context->getTransport(), mTimeInfo);
        }
    }
}

intptr_t Vst2PluginInstance::processLevel() const
{
    if (isAudioThread()) {
        return kVstProcessLevelRealtime;
    }
    PluginHost* host = getPluginHost();
    if (host != nullptr && host->isMainThread()) {
        return kVstProcessLevelUser;
    }
    PluginHost* processHost = PluginHost::getInstance();
    return processHost != nullptr && processHost->isMainThread() ? kVstProcessLevelUser : kVstProcessLevelUnknown;
}

void Vst2PluginInstance::receiveOutputEvents(VstEvents const* events)
{
    if (!isAudioThread()) {
        pluginMisbehaving(mReportedEventsOffThread,
                          "Plug-in tried to send events on a thread other than the audio processing thread");
        return;
    }
    PluginAudioContext* context = getAudioContext();
    if (!mInProcess.load(std::memory_order_relaxed) || context == nullptr) {
        return;
    }
    PluginIOState const* state = getIOState();
    if (state == nullptr || !state->hasEventOutput()) {
        pluginMisbehaving(mReportedEventsWithoutOutput,
                          "Plug-in tried to send events but reported that it does not have an event output");
        return;
    }
    if (events == nullptr) {
        return;
    }
    int32_t const lastFrame = std::max<int32_t>(static_cast<int32_t>(mBlockFrames) - 1, 0);
    for (int32_t i = 0; i < events->numEvents; ++i) {
        VstEvent const* event = events->events[i];
        if (event == nullptr || event->type != kVstMidiType) {
            continue;
        }
        uint8_t* record = context->allocateEvent();
        if (record == nullptr) {
            break;
        }
        VstMidiEvent const& midi = *reinterpret_cast<VstMidiEvent const*>(event);
        std::memset(record, 0, SharedAudioBlock::EVENT_SIZE);
        SharedAudioBlock::write<uint16_t>(record + SharedAudioBlock::EVENT_KIND, SharedAudioRecords::MIDI);
        SharedAudioBlock::write<int16_t>(record + SharedAudioBlock::EVENT_OFFSET,
                                         static_cast<int16_t>(std::clamp(midi.deltaFrames, 0, lastFrame)));
        std::memcpy(record + SharedAudioRecords::EVENT_MIDI_STATUS, midi.midiData, 3);
    }
}

void Vst2PluginInstance::requestWindowResize(int32_t width, int32_t height)
{
    if (width < 10 || width > 16000 || height < 10 || height > 16000) {
        return;
    }
    PluginHost* host = getPluginHost();
    if (!host->isMainThread()) {
        SmartPtr<Vst2PluginInstance> self(this);
        host->postToMainThread([self, width, height] {
            if (self->getState() != STATE_SHUT_DOWN) {
                self->requestWindowResize(width, height);
            }
        });
        return;
    }
    resizeEditorWindow(width, height);
}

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

// --- Parameters and programs --------------------------------------------------------------------------------

int32_t Vst2PluginInstance::getParameterCount()
{
    return mEffect != nullptr ? boundedCount(mEffect->numParams, MAX_PARAMETERS, "parameters", mReportedTooManyParameters)
                              : 0;
}

void Vst2PluginInstance::scanParameters()
{
    int32_t const count = getParameterCount();
    setPluginParameterCount(count);
    for (int32_t index = 0; index < count; ++index) {
        if (!mMdaQuirk && dispatch(effCanBeAutomated, index) == 0) {
            continue;
        }
        SmartPtr<PluginParameterInfo> parameter(new PluginParameterInfo(*this, index, static_cast<uint32_t>(index)));
        updateParameterInfos(*parameter);
        addParameter(parameter);
    }
}

void Vst2PluginInstance::parameterListRebuilt()
{
    auto table = std::make_unique<std::vector<int32_t>>();
    for (SmartPtr<PluginParameterInfo> const& parameter : getParameters()) {
        table->push_back(parameter->mPluginIndex);
    }
    mParameterIndexByListIndex.store(table.get());
    mParameterTables.push_back(std::move(table));
}

void Vst2PluginInstance::updateParameterInfos(PluginParameterInfo& parameter)
{
    int32_t const index = parameter.mPluginIndex;
    VstParameterProperties properties{};
    String name;
    if (dispatch(effGetParameterProperties, index, 0, &properties) == 1 && properties.label[0] != 0) {
        name = decodeText(properties.label, sizeof properties.label);
    } else {
        char text[256] = {};
        dispatch(effGetParamName, index, 0, text);
        text[sizeof text - 1] = 0;
        name = decodeText(text, sizeof text);
    }
    bool const automatable = mMdaQuirk || dispatch(effCanBeAutomated, index) != 0;

    properties = VstParameterProperties{};
    String group;
    bool isSwitch = false;
    bool usesIntegerRange = false;
    int32_t minimum = 0;
    int32_t maximum = 0;
    if (dispatch(effGetParameterProperties, index, 0, &properties) == 1) {
        if ((properties.flags & kVstParameterSupportsDisplayCategory) != 0) {
            group = decodeText(properties.categoryLabel, sizeof properties.categoryLabel);
        }
        isSwitch = (properties.flags & kVstParameterIsSwitch) != 0;
        usesIntegerRange = (properties.flags & kVstParameterUsesIntegerMinMax) != 0;
        minimum = properties.minInteger;
        maximum = properties.maxInteger;
    }
    char unit[256] = {};
    dispatch(effGetParamLabel, index, 0, unit);
    unit[sizeof unit - 1] = 0;
    updateParameterInfo(parameter, name, String(), group, decodeText(unit, sizeof unit), false, automatable, isSwitch,
                        usesIntegerRange, minimum, maximum, -1.0, {});
}

float Vst2PluginInstance::getNormalizedParameterValue(int32_t index)
{
    if (mEffect == nullptr || mEffect->getParameter == nullptr || !isInRange(index, getParameterCount())) {
        return 0.0f;
    }
    return Vst2ParameterValue::normalized(*mEffect, index, [this](String const& message) {
        pluginMisbehaving(mReportedParameterNotNormalized, message);
    });
}

double Vst2PluginInstance::getParameterValue(uint32_t id)
{
    return id > static_cast<uint32_t>(INT32_MAX) ? 0.0 : getNormalizedParameterValue(static_cast<int32_t>(id));
}

String Vst2PluginInstance::getParameterValueText(PluginParameterInfo& parameter)
{
    char text[256] = {};
    dispatch(effGetParamDisplay, parameter.mPluginIndex, 0, text);
    text[sizeof text - 1] = 0;
    return decodeText(text, sizeof text);
}

String Vst2PluginInstance::getParameterValueTextForValue(PluginParameterInfo& parameter, double value)
{
    // The format only shows the current value; -1 asks for just that.
    if (value == -1.0) {
        return getParameterValueText(parameter);
    }
    throw PluginException(String("VST 2 does not support converting a normalized value to parameter text"));
}

double Vst2PluginInstance::getParameterValueFromText(PluginParameterInfo&, String const&)
{
    throw PluginException(String("VST 2 does not support converting parameter text to a normalized value"));
}

int32_t Vst2PluginInstance::getProgramCount()
{
    return mEffect != nullptr ? boundedCount(mEffect->numPrograms, MAX_PROGRAMS, "programs", mReportedTooManyPrograms)
                              : 0;
}

String Vst2PluginInstance::getProgramName(int32_t program)
{
    if (!isInRange(program, getProgramCount())) {
        return String();
    }
    char name[256] = {};
    dispatch(effGetProgramNameIndexed, program, 0, name);
    name[sizeof name - 1] = 0;
    return decodeText(name, sizeof name);
}

int32_t Vst2PluginInstance::getCurrentProgram()
{
    return static_cast<int32_t>(dispatch(effGetProgram));
}

void Vst2PluginInstance::setCurrentProgram(int32_t program)
{
    if (isInRange(program, getProgramCount())) {
        dispatch(effSetProgram, 0, program);
    }
}

void Vst2PluginInstance::queueProgramChange(int32_t)
{
    base::core::abort(String("Unreachable"), __FILE__, __LINE__);
}

String Vst2PluginInstance::getNoteName(int32_t channel, int32_t key)
{
    MidiKeyName name{};
    name.thisProgramIndex = std::max(getCurrentProgram(), 0);
    name.thisKeyNumber = key;
    intptr_t const answer = dispatch(effGetMidiKeyName, channel, 0, &name);
    name.keyName[sizeof name.keyName - 1] = 0;
    if (answer == 0 || std::strcmp(name.keyName, "---") == 0) {
        return String();
    }
    return decodeText(name.keyName, sizeof name.keyName);
}
