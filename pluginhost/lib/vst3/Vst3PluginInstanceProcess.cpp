// The process call of a VST3 instance and its companion to the audio context.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"
#include "plugin/instance/PluginAudioBus.h"
#include "plugin/instance/PluginIOState.h"
#include "vst3/Vst3EventList.h"
#include "vst3/Vst3NativeAudioContext.h"
#include "vst3/Vst3PluginInstance.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;
using namespace Steinberg;
using namespace Steinberg::Vst;
using Block = SharedAudioBlock;
using Records = SharedAudioRecords;

namespace {

// Flags the context carries from construction, before the first transport record has been filled
// in.
constexpr uint32 INITIAL_CONTEXT_STATE =
    ProcessContext::kProjectTimeMusicValid | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid;

// Builds one entry per bus with its channel count but no sample pointers. Buses beyond MAX_BUSES
// get no entry, so the bus counts derived from the result can be smaller than those of the IO
// state.
std::vector<AudioBusBuffers> makeBuses(std::vector<SmartPtr<PluginAudioBus>> const& buses)
{
    std::vector<AudioBusBuffers> buffers(std::min(buses.size(), Vst3NativeAudioContext::MAX_BUSES));
    for (size_t i = 0; i < buffers.size(); ++i) {
        buffers[i].numChannels = buses[i]->getChannelCount();
        buffers[i].silenceFlags = 0;
        // Stays null until bindBusBuffers finds an audio context whose channel table it can point
        // into.
        buffers[i].channelBuffers32 = nullptr;
    }
    return buffers;
}

// The two values of the transport record for the process-state extension (int16 each).
constexpr uint32_t TRANSPORT_STATE_VALUE_1 = 120;
constexpr uint32_t TRANSPORT_STATE_VALUE_2 = 122;

} // namespace

// --- Processing: the native audio context -----------------------------------------------------------------------

Vst3NativeAudioContext::Vst3NativeAudioContext(PluginIOState& state)
    : PluginNativeAudioContext(state)
    , mInputs(makeBuses(state.getInputBuses()))
    , mOutputs(makeBuses(state.getOutputBuses()))
{
    mProcessContext.state = INITIAL_CONTEXT_STATE;
    mProcessData.processMode = kRealtime;
    mProcessData.symbolicSampleSize = kSample32;
    mProcessData.numSamples = 0;
    mProcessData.numInputs = static_cast<int32>(mInputs.size());
    mProcessData.numOutputs = static_cast<int32>(mOutputs.size());
    // data() of an empty vector need not be null, so the no-bus case is spelled out. Otherwise the
    // structure points straight into the member vector, which must not be resized afterwards
    // without setting this pointer again.
    mProcessData.inputs = mInputs.empty() ? nullptr : mInputs.data();
    mProcessData.outputs = mOutputs.empty() ? nullptr : mOutputs.data();
    mProcessData.processContext = &mProcessContext;
}

// Deals out one flat channel table to the buses in order. With buses of 2 and 1 channels and a
// table of 3, the first bus gets entries 0 and 1 and the second gets entry 2. The buses keep
// pointers into the table itself, so binding has to be repeated if the table's storage moves.
void Vst3NativeAudioContext::bind(std::vector<AudioBusBuffers>& buses, std::vector<float*> const& channels)
{
    size_t first = 0;
    for (AudioBusBuffers& bus : buses) {
        size_t const count = static_cast<size_t>(std::max<int32>(bus.numChannels, 0));
        // The table is built from the same buses; a bus beyond it gets no channels.
        bool const inside = count != 0 && first + count <= channels.size();
        bus.channelBuffers32 = inside ? const_cast<float**>(channels.data() + first) : nullptr;
        if (!inside) {
            // A bus that does not fit drops to 0 channels, so that its count agrees with the null
            // table and nobody indexes through it. A bus that had no channels to begin with keeps
            // its count.
            bus.numChannels = count != 0 && first + count > channels.size() ? 0 : bus.numChannels;
        }
        // Advances past a bus that did not fit as well, so a later bus cannot pick up channels
        // belonging to it. With a table of 3 and buses of 2, 2 and 1, the third starts at 4 and is
        // left out too.
        first += count;
    }
}

// Without an audio context the buses keep whatever pointers they had.
void Vst3NativeAudioContext::bindBusBuffers()
{
    PluginAudioContext* context = getAudioContext();
    if (context != nullptr) {
        bind(mInputs, context->getInputChannels());
        bind(mOutputs, context->getOutputChannels());
    }
}

// --- Processing: the process call -------------------------------------------------------------------------------

void Vst3PluginInstance::createNativeAudioContext(PluginIOState& state)
{
    // The audio context keeps its companion.
    SmartPtr<Vst3NativeAudioContext> context(new Vst3NativeAudioContext(state));
}

// Runs one block: prepare the inputs, call the plug-in, then carry its gain reduction, events and
// parameter changes back. When the plug-in cannot be called, the lists are still cleared and a
// block result is still computed.
int32_t Vst3PluginInstance::process(int32_t frames, bool inputActive)
{
    PluginAudioContext* context = getAudioContext();
    // The cast is unchecked: the context's companion has to be the one made by
    // createNativeAudioContext.
    auto* native = context != nullptr ? static_cast<Vst3NativeAudioContext*>(context->getNativeContext()) : nullptr;
    Vst3ThreadEventLists lists =
        getVst3ThreadEventLists(context != nullptr ? context->getAudioThreadIndex() : -1);
    if (lists.input != nullptr) {
        // Done before it is known whether the plug-in will be called, so events of an earlier
        // block do not linger in a skipped one.
        lists.input->clear();
    }
    if (lists.output != nullptr) {
        lists.output->clear();
    }
    // The channel buffers hold the context's block size: a longer block would lead the
    // plug-in past them.
    int32_t const limit = context != nullptr ? std::min(context->getBlockSize(), Block::MAX_FRAMES) : 0;
    // With a block size of 512, a request for 600 frames is cut to 512 and a negative one becomes
    // 0. Without a context the limit is 0, so the result is 0 as well.
    int32_t const blockFrames = std::clamp(frames, 0, limit);
    bool const callPlugin = getState() == STATE_PROCESSING && mProcessor && native != nullptr &&
                            mProcessesFloat.load(std::memory_order_acquire);
    if (callPlugin) {
        uint8_t const* transport = context->getTransport();
        applyProcessState(transport);
        applyPendingProgramChange();
        Vst3EventConversion::convertParameterChanges(*context, mPluginIndexByListIndex, mParameterIdsByIndex.size(),
                                                     mProcessorToEditorUpdates.get());
        if (mProcessorToEditorUpdates) {
            mProcessorToEditorUpdates->publish();
        }
        ProcessData& data = native->getProcessData();
        PluginIOState& io = native->getIOState();
        // Set anew for each call because the process data outlives the block and the mode may have
        // changed since.
        data.processMode = isAppliedRealtime() ? kRealtime : kOffline;
        data.numSamples = blockFrames;
        for (int32_t i = 0; i < data.numInputs; ++i) {
            AudioBusBuffers& bus = data.inputs[i];
            int32_t const channels = std::clamp<int32>(bus.numChannels, 0, 64);
            // One bit per channel, set only on the first input bus when the input is inactive: 2
            // channels give (1 << 2) - 1 = 3. Shifting a 64-bit value by 64 is undefined, so 64
            // channels take the all-ones value directly.
            bus.silenceFlags = i == 0 && !inputActive ? (channels >= 64 ? ~0ull : (1ull << channels) - 1) : 0;
        }
        // The pointers are left over from the previous block, and the conditions below set them
        // only where the event lists apply.
        data.inputEvents = nullptr;
        data.outputEvents = nullptr;
        mFillEvents = nullptr;
        // The fill callbacks receive nothing but the instance, so the frame count is passed to
        // them through a member.
        mFillFrames = static_cast<uint32_t>(blockFrames);
        if (io.hasEventInput() && lists.input != nullptr) {
            data.inputEvents = lists.input;
            if (context->getInputEventCount() > 0) {
                // Set only if there is something to convert. With no engine events the plug-in
                // still gets the list, just empty and with no fill bound.
                mFillEvents = lists.input;
            }
        }
        // Engine events that act beyond the lists are converted before the call, in the
        // order the plug-in would see them: the records' points first. Otherwise each list
        // waits for the plug-in's first reading of it.
        bool const hasRecords = context->getParameterChangeCount() > 0;
        if (mEngineEventsHaveEffects.load(std::memory_order_relaxed)) {
            if (hasRecords) {
                fillParameterChanges(this);
            }
            if (mFillEvents != nullptr) {
                fillInputEvents(this);
            }
        } else {
            if (hasRecords) {
                mInputParameterChanges->getInputFill().bind(fillParameterChanges, this);
            }
            if (mFillEvents != nullptr) {
                mFillEvents->getInputFill().bind(fillInputEvents, this);
            }
        }
        // The block's memory is the next block's once the call is over, however it ends.
        struct Unbind {
            Vst3InputFill& changes;
            // A reference to the member pointer, so the destructor sees its current value and
            // resets the member itself. It runs on leaving this branch, including by an exception
            // from the plug-in.
            Vst3EventList*& events;
            ~Unbind()
            {
                changes.unbind();
                if (events != nullptr) {
                    events->getInputFill().unbind();
                    events = nullptr;
                }
            }
        } const unbind{mInputParameterChanges->getInputFill(), mFillEvents};
        if (io.hasEventOutput() && lists.output != nullptr) {
            data.outputEvents = lists.output;
        }
        data.inputParameterChanges = mInputParameterChanges;
        data.outputParameterChanges = mOutputParameterChanges;
        ProcessContext& processContext = native->getProcessContext();
        if (transport != nullptr) {
            Vst3EventConversion::fillTransport(transport, static_cast<double>(static_cast<uint32_t>(getSampleRate())),
                                               processContext);
            if (mPresentationLatency) {
                int32_t const inputLatency = Block::read<int32_t>(transport + Records::TRANSPORT_INPUT_LATENCY);
                int32_t const outputLatency = Block::read<int32_t>(transport + Records::TRANSPORT_OUTPUT_LATENCY);
                // The plug-in is told only when the value differs from the last one sent, and then
                // once for each input bus. The outputs below work the same way with their own
                // remembered value.
                if (inputLatency != mInputPresentationLatency.load()) {
                    for (int32_t i = 0; i < static_cast<int32_t>(io.getInputBuses().size()); ++i) {
                        mPresentationLatency->setAudioPresentationLatencySamples(kInput, i, inputLatency);
                    }
                    mInputPresentationLatency.store(inputLatency);
                }
                if (outputLatency != mOutputPresentationLatency.load()) {
                    for (int32_t i = 0; i < static_cast<int32_t>(io.getOutputBuses().size()); ++i) {
                        mPresentationLatency->setAudioPresentationLatencySamples(kOutput, i, outputLatency);
                    }
                    mOutputPresentationLatency.store(outputLatency);
                }
            }
        }
        data.processContext = &processContext;
        mProcessor->process(data);
        if (mGainReductionInfo) {
            // If no record can be allocated, this block's gain reduction is dropped. The record is
            // zeroed first because only its kind and gain are written.
            if (uint8_t* record = context->allocateEvent()) {
                std::memset(record, 0, Block::EVENT_SIZE);
                Block::write<uint16_t>(record + Block::EVENT_KIND, Records::GAIN_ADJUSTMENT);
                Block::write<double>(record + Records::EVENT_GAIN, mGainReductionInfo->getGainReductionValueInDb());
            }
        }
        if (io.hasEventOutput() && lists.output != nullptr) {
            Vst3EventConversion::writeOutputEvents(*lists.output, getMaxBlockSize(), mOutputNotes, *context, *this);
        }
        // Has to come before the output changes are cleared below, as it reads the points the
        // plug-in has just left there.
        pushOutputParameterChanges();
    }
    // Reached whether or not the plug-in was called, so points do not carry over into the next
    // block.
    mInputParameterChanges->clear();
    mOutputParameterChanges->clear();
    // Only a quiet block asks whether an editor is open.
    bool const editorOpen = !inputActive && getEditorWindow() != nullptr;
    return Vst3EventConversion::blockResult(inputActive, editorOpen, blockFrames, mSilentFrameCount, mProcessor.get(),
                                            native != nullptr ? native->getIOState().getLatency() : 0);
}

// Sends the state value in each block that has one, but the two flags only when they change. A
// negative value means there is none, and the first value wins over the second: -1 and 5 lead to
// setStateValue(false, 5), while 3 and 5 lead to setStateValue(true, 3).
TONVIK_CALLS_PLUGIN_EXTENSION void Vst3PluginInstance::applyProcessState(uint8_t const* transport)
{
    if (!mProcessStateExtension || transport == nullptr) {
        return;
    }
    int16_t const first = Block::read<int16_t>(transport + TRANSPORT_STATE_VALUE_1);
    int16_t const second = Block::read<int16_t>(transport + TRANSPORT_STATE_VALUE_2);
    if (first >= 0) {
        mProcessStateExtension->setStateValue(true, static_cast<uint16>(first));
    } else if (second >= 0) {
        mProcessStateExtension->setStateValue(false, static_cast<uint16>(second));
    }
    uint32_t const flags = Block::read<uint32_t>(transport + Records::TRANSPORT_FLAGS);
    bool const firstState = (flags & (1u << 8)) != 0;
    bool const secondState = (flags & (1u << 7)) != 0;
    if (firstState != mProcessStateFirst) {
        mProcessStateFirst = firstState;
        mProcessStateExtension->setFirstEngineState(firstState);
    }
    if (secondState != mProcessStateSecond) {
        mProcessStateSecond = secondState;
        mProcessStateExtension->setSecondEngineState(secondState);
    }
}

// The exchange consumes the request before the program is checked, so a program outside 0 to
// getProgramCount() - 1, or one without a program change parameter, is dropped and not retried in
// the next block.
void Vst3PluginInstance::applyPendingProgramChange()
{
    // Read first: the exchange is a locked instruction, and a change is rarely pending.
    if (!mProgramChangePending.load(std::memory_order_relaxed) || !mProgramChangePending.exchange(false)) {
        return;
    }
    int32_t const program = mPendingProgram.load();
    if (mProgramChangeParameter && program >= 0 && program < getProgramCount()) {
        queueProgramChange(program, 0);
    }
}

// True as soon as one feature is present through which an engine event can do more than land in a
// list. An id of -1 marks a special parameter that is not assigned.
bool Vst3PluginInstance::engineEventsHaveEffects() const
{
    // A volume expression asks the note-expression controller: never from inside one of
    // the plug-in's own calls.
    return !mMidiControllerParameters.empty() || mMidiLearn || mProgramChangeParameter || mNoteExpressionController ||
           std::any_of(std::begin(mMidiSpecialParameters), std::end(mMidiSpecialParameters),
                       [](int32_t id) { return id != -1; });
}

// Turns the block's parameter records into queues of points. It runs either directly from process
// or on the plug-in's first reading of the list, and reads the context's records in place, so it
// must not run once the block is over.
void Vst3PluginInstance::fillParameterChanges(void* owner)
{
    auto& instance = *static_cast<Vst3PluginInstance*>(owner);
    PluginAudioContext* context = instance.getAudioContext();
    Vst3ParameterChanges& changes = *instance.mInputParameterChanges;
    int32_t const count = context->getParameterChangeCount();
    // The records lie back to back, so the address of the first is enough to reach them all. There
    // is at least one, since process arranges this fill only when the count is above 0.
    uint8_t const* const records = context->getParameterChange(0);
    std::vector<int32_t> const& positions = instance.mPluginIndexByListIndex;
    std::vector<uint32_t> const& ids = instance.mParameterIdsByIndex;
    std::vector<RecordQueue>& queues = instance.mRecordQueues;
    // Into an empty list each parameter of the engine's list gets its queue without a
    // search: the list's entries have ids of their own, and the table remembers which of
    // them this fill gave a queue.
    bool const direct = changes.getCountAsFilled() == 0 && queues.size() == positions.size();
    uint32_t fill = 0;
    if (direct) {
        // A new number outdates the whole table without touching it: an entry stamped 7 no longer
        // matches in fill 8 and gets a fresh queue on first use.
        fill = ++instance.mRecordFill;
        if (fill == 0) {
            // Once in 2^32 fills: queues of long ago must not pass for this fill's.
            for (RecordQueue& entry : queues) {
                entry = RecordQueue{};
            }
            fill = instance.mRecordFill = 1;
        }
    }
    Vst3ParamValueQueue* queue = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t const* record = records + static_cast<size_t>(i) * Block::PARAMETER_CHANGE_SIZE;
        uint16_t const listIndex = Block::read<uint16_t>(record + Block::CHANGE_PARAMETER);
        uint16_t const time = Block::read<uint16_t>(record + Block::CHANGE_OFFSET);
        double const value = Block::read<double>(record + Block::CHANGE_VALUE);
        // Drops records with an index outside the engine's list, and values that are NaN or
        // infinite, before either can reach the plug-in.
        if (listIndex >= positions.size() || !std::isfinite(value)) {
            continue;
        }
        // Two steps lead to the plug-in's id: with positions[2] = 5, a record for list index 2
        // uses ids[5]. A negative position means the entry has no plug-in parameter.
        int32_t const position = positions[listIndex];
        if (position < 0 || static_cast<size_t>(position) >= ids.size()) {
            continue;
        }
        ParamID const id = ids[position];
        // Consecutive records for the same parameter reuse the queue at hand and skip the lookup.
        if (queue == nullptr || queue->getParameterId() != id) {
            if (direct) {
                // Needs no bounds check of its own: direct mode requires the table to be as long
                // as positions, and the index was checked against that above.
                RecordQueue& entry = queues[listIndex];
                if (entry.fill != fill) {
                    entry.queue = changes.appendQueue(id);
                    // The stamp is set even if no queue was returned, so further records for this
                    // parameter are dropped in this fill without trying to append again.
                    entry.fill = fill;
                }
                queue = entry.queue;
            } else {
                int32 index = 0;
                // The list may already hold queues, so one with this id has to be looked for
                // before another is added.
                queue = changes.addQueue(id, index);
            }
            if (queue == nullptr) {
                continue;
            }
        }
        int32 pointIndex = 0;
        // The offset field carries other bits besides the sample position, and the mask removes
        // them.
        queue->addPoint(time & Records::CHANGE_OFFSET_MASK, value, pointIndex);
    }
}

// Relies on mFillEvents being set: process binds this callback only then, and clears the pointer
// only after unbinding.
void Vst3PluginInstance::fillInputEvents(void* owner)
{
    auto& instance = *static_cast<Vst3PluginInstance*>(owner);
    Vst3EventConversion::convertInputEvents(*instance.mFillEvents, instance, *instance.getAudioContext(),
                                            instance.mFillFrames);
}

// Passes on only the last point of each queue: with 0.2 at offset 0 and 0.9 at offset 200, just
// 0.9 is pushed. Empty queues, points that cannot be read and ids unknown to the instance are
// skipped.
void Vst3PluginInstance::pushOutputParameterChanges()
{
    int32_t const count = mOutputParameterChanges->getParameterCount();
    for (int32_t i = 0; i < count; ++i) {
        Vst3ParamValueQueue* queue = mOutputParameterChanges->getQueue(i);
        if (queue == nullptr || queue->getPointCount() < 1) {
            continue;
        }
        int32 offset = 0;
        ParamValue value = 0.0;
        if (queue->getPoint(queue->getPointCount() - 1, offset, value) != kResultOk) {
            continue;
        }
        int32_t const position = getParameterIndexForId(queue->getParameterId());
        if (position >= 0) {
            pushParameterUpdate(position, value, true);
        }
    }
}

void Vst3PluginInstance::outputEventFault(Vst3EventConversion::OutputFault fault, String const& message)
{
    // Indexed by the fault's numeric value, so the order here must match the OutputFault
    // enumeration. Each kind of fault has a flag of its own, which keeps a report of one from
    // being counted as a report of another.
    std::atomic<bool>* const flags[] = {&mNoteOnPitchReported,       &mNoteOffPitchReported,
                                        &mNoteOnVelocityReported,    &mNoteOffVelocityReported,
                                        &mPolyPressurePitchReported, &mPolyPressureValueReported};
    pluginMisbehaving(*flags[fault], message);
}
