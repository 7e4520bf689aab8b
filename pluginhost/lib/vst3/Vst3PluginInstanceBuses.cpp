// The buses of a VST3 instance, their arrangements and activity, and the instance's
// activation and processing state.
#include "vst3/Vst3PluginInstance.h"

#include <algorithm>

#include "base/core/InvalidArgumentException.h"
#include "base/core/StringBuilder.h"
#include "plugin/instance/PluginAudioBus.h"
#include "plugin/messages/notifications/PluginProcessRequest.h"
#include "vst3/Vst3Plugin.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;
using namespace Steinberg;
using namespace Steinberg::Vst;

// --- Buses and activation ---------------------------------------------------------------------------------------

void Vst3PluginInstance::getAudioInputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses)
{
    getBus(kInput, buses);
}

void Vst3PluginInstance::getAudioOutputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses)
{
    getBus(kOutput, buses);
}

// Appends to `buses` without clearing it, walking the component's buses in index order and giving
// each a start channel that follows on from the one before. A stereo bus and then a mono bus start
// at channels 0 and 2. A bus whose description cannot be read throws, and the entries already
// appended stay in the list.
void Vst3PluginInstance::getBus(BusDirection direction, std::vector<SmartPtr<PluginAudioBus>>& buses)
{
    if (!mComponent) {
        return;
    }
    int32 const count = mComponent->getBusCount(kAudio, direction);
    if (count < 1) {
        return;
    }
    bool const input = direction == kInput;
    // The engine switches buses by a 128-bit mask and the shared block holds 1024
    // channels a direction: buses and channels beyond are left out (reported once).
    if (count > MAX_ACTIVITY_BUSES) {
        // Shares its once-flag with the channel limit further down, so a direction that breaks
        // both limits is reported for the first one met.
        pluginMisbehaving(input ? mTooManyInputChannelsReported : mTooManyOutputChannelsReported,
                          String(StringBuilder(input ? "Too many audio input buses: " : "Too many audio output buses: ")
                                     .append(static_cast<int32_t>(count))
                                     .append(", only the first ")
                                     .append(MAX_ACTIVITY_BUSES)
                                     .append(" are used")));
    }
    int32_t firstChannel = 0;
    for (int32 i = 0; i < std::min<int32>(count, MAX_ACTIVITY_BUSES); ++i) {
        BusInfo info{};
        tresult const result = mComponent->getBusInfo(kAudio, direction, i, info);
        if (result != kResultOk) {
            THROW_VST3_ERROR(result, "\"Vst3PluginInstance::getBus(...)\"");
        }
        String const name = fromString128(info.name);
        int32_t channels = info.channelCount;
        if (channels < 0) {
            pluginMisbehaving(input ? mInvalidInputBusReported : mInvalidOutputBusReported,
                              String(StringBuilder(input ? "Invalid audio input bus [" : "Invalid audio output bus [")
                                         .append(name)
                                         .append("] with channel count: ")
                                         .append(channels)));
            // The bus is kept with no channels instead of being skipped, so later entries keep the
            // same position in the list as their index in the component.
            channels = 0;
        }
        // Subtracting from the limit keeps a huge channel count from overflowing a sum. With 1022
        // channels taken, a bus of 4 exceeds the remaining 2 and ends the walk, even if a smaller
        // bus after it would still fit.
        if (channels > MAX_CHANNELS - firstChannel) {
            pluginMisbehaving(input ? mTooManyInputChannelsReported : mTooManyOutputChannelsReported,
                              String(StringBuilder(input ? "Too many audio input channels: more than "
                                                         : "Too many audio output channels: more than ")
                                         .append(MAX_CHANNELS)
                                         .append(", bus [")
                                         .append(name)
                                         .append("] and the buses after it are left out")));
            break;
        }
        buses.push_back(new PluginAudioBus(name, firstChannel, channels, info.busType == kMain));
        firstChannel += channels;
    }
}

bool Vst3PluginInstance::hasEventInput()
{
    return mComponent && mComponent->getBusCount(kEvent, kInput) > 0;
}

bool Vst3PluginInstance::hasEventOutput()
{
    return mComponent && mComponent->getBusCount(kEvent, kOutput) > 0;
}

// Reads 0 while there is no processor; otherwise the processor is asked on every call, as nothing
// is cached here.
int32_t Vst3PluginInstance::getLatency()
{
    return mProcessor ? static_cast<int32_t>(mProcessor->getLatencySamples()) : 0;
}

// The sub-categories declared for the class decide first. Only when they yield no code is one
// derived from the media types and directions in which the component has a main bus.
std::vector<int32_t> Vst3PluginInstance::getCategories()
{
    Vst3Plugin& plugin = getVst3Plugin();
    std::vector<int32_t> codes =
        Vst3Plugin::categoriesFromSubCategories(plugin.getSubCategories(getClassIdString()), true);
    if (!codes.empty()) {
        return codes;
    }
    if (!mComponent) {
        return {0};
    }
    auto countMain = [this](MediaType type, BusDirection direction) {
        int32_t main = 0;
        int32 const count = std::min<int32>(mComponent->getBusCount(type, direction), MAX_ACTIVITY_BUSES);
        for (int32 i = 0; i < count; ++i) {
            BusInfo info{};
            // Auxiliary buses do not count, so an effect whose only extra input is a side chain is
            // not classed by it. A bus whose description fails is passed over without an error.
            if (mComponent->getBusInfo(type, direction, i, info) == kResultOk && info.busType == kMain) {
                ++main;
            }
        }
        return main;
    };
    bool const eventIn = countMain(kEvent, kInput) > 0;
    bool const eventOut = countMain(kEvent, kOutput) > 0;
    bool const audioIn = countMain(kAudio, kInput) > 0;
    bool const audioOut = countMain(kAudio, kOutput) > 0;
    // The order of these tests matters because several can hold at once: main event input with
    // main audio input and output gives 1, not 0, since this pair is tested first.
    if (eventIn && audioOut) {
        return {1};
    }
    if (audioIn && audioOut) {
        return {0};
    }
    if (eventIn && eventOut) {
        return {2};
    }
    if (audioIn && eventOut) {
        return {3};
    }
    return {0};
}

TONVIK_CALLS_PLUGIN_EXTENSION void Vst3PluginInstance::updateHardwareChannelMapping(int32_t inputLeft, int32_t inputRight)
{
    if (mDeviceContextExtension) {
        int32 const inputs[2] = {inputLeft, inputRight};
        // Only the input pair comes from the caller; both output entries are always passed as -1.
        int32 const outputs[2] = {-1, -1};
        mDeviceContextExtension->setHardwareChannels(inputs, 2, outputs, 2);
    }
}

void Vst3PluginInstance::setAudioInputBusActive(int32_t bus, bool active)
{
    setAudioBusActive(kInput, bus, active);
}

void Vst3PluginInstance::setAudioOutputBusActive(int32_t bus, bool active)
{
    setAudioBusActive(kOutput, bus, active);
}

// Records the wanted activity and passes it to the component at once only while the instance is
// neither active nor processing. In those two states the component is not called here; a real
// change is only flagged, and the recorded input bits are read again by activateBussesOfType.
void Vst3PluginInstance::setAudioBusActive(BusDirection direction, int32_t bus, bool active)
{
    if (bus < 0 || bus >= MAX_ACTIVITY_BUSES) {
        throw base::core::InvalidArgumentException(
            String(StringBuilder("Audio bus index out of range: ").append(bus)));
    }
    std::bitset<MAX_ACTIVITY_BUSES>& bits = direction == kInput ? mActiveInputBuses : mActiveOutputBuses;
    // Has to be read before the bit is overwritten, or no change would ever be seen.
    bool const changed = bits.test(bus) != active;
    bits.set(bus, active);
    int32_t const state = getState();
    if (state != STATE_ACTIVE && state != STATE_PROCESSING) {
        // A refusal is only logged, and the recorded bit keeps the requested value.
        if (mComponent && mComponent->activateBus(kAudio, direction, bus, active) != kResultOk) {
            logError(String(StringBuilder(direction == kInput
                                              ? "Failed to set activate state of plugin audio input bus "
                                              : "Error set activate state of plugin audio output bus ")
                                .append(bus)
                                .append(" to ")
                                .append(active ? "active" : "not-active")));
        }
    } else if (changed) {
        setIoBusActiveStateChanged();
    }
}

// VST3 wants the set-up, arrangements and bus activation done while the component is inactive, so
// setActive(true) comes last. A failure that throws leaves before setState, so the instance keeps
// its former state. Without a component or processor only the state changes.
void Vst3PluginInstance::activate()
{
    if (mComponent && mProcessor) {
        ProcessSetup setup{isAppliedRealtime() ? kRealtime : kOffline, kSample32, getMaxBlockSize(),
                           static_cast<double>(static_cast<uint32_t>(getSampleRate()))};
        tresult result = mProcessor->setupProcessing(setup);
        if (result != kResultOk) {
            THROW_VST3_ERROR(result, "\"Vst3PluginInstance::activate()#setupProcessing\"");
        }
        // Asked once: the answer belongs to the set-up, and the audio thread should not
        // ask every block.
        mProcessesFloat.store(mProcessor->canProcessSampleSize(kSample32) == kResultOk, std::memory_order_release);
        applyBusArrangements();
        activateBussesOfType();
        result = mComponent->setActive(true);
        if (result != kResultOk) {
            THROW_VST3_ERROR(result, "\"Vst3PluginInstance::activate()#setActive\"");
        }
    }
    setState(STATE_ACTIVE);
    // An infinite tail means the plug-in may sound without any input, so processing is requested
    // explicitly. While creation is unfinished no request is sent.
    if (isCreationFinished() && mProcessor && mProcessor->getTailSamples() == kInfiniteTail) {
        sendNotification(new PluginProcessRequest());
    }
}

void Vst3PluginInstance::deactivate()
{
    if (mComponent) {
        // The state follows only after the component has agreed; a failure throws and leaves the
        // state as it was.
        tresult const result = mComponent->setActive(false);
        if (result != kResultOk) {
            THROW_VST3_ERROR(result, "\"Vst3PluginInstance::deactivate()\"");
        }
    }
    setState(STATE_INACTIVE);
}

void Vst3PluginInstance::startProcessing()
{
    if (mProcessor) {
        mProcessor->setProcessing(true);
    }
}

void Vst3PluginInstance::stopProcessing()
{
    if (mProcessor) {
        mProcessor->setProcessing(false);
    }
}

void Vst3PluginInstance::shutdown()
{
    // A controller that is the same object as the component is skipped here, so that it is
    // terminated just once, through the component.
    if (mController && mControllerIsSeparate) {
        if (mComponentConnection && mControllerConnection) {
            // Both directions are undone before either side is terminated, so neither keeps a peer
            // that has already shut down. Clearing the pointers releases the references.
            mComponentConnection->disconnect(mControllerConnection);
            mControllerConnection->disconnect(mComponentConnection);
            mComponentConnection = nullptr;
            mControllerConnection = nullptr;
        }
        mController->terminate();
    }
    if (mComponent) {
        mComponent->terminate();
    }
}

// Proposes the processor's own current arrangements back to it, with unsupported layouts replaced
// by stereo. The answer is not checked, so a processor that refuses does not stop the activation.
void Vst3PluginInstance::applyBusArrangements()
{
    if (!mProcessor || !mComponent) {
        return;
    }
    auto read = [this](BusDirection direction, std::vector<SpeakerArrangement>& arrangements) {
        int32 const count = std::clamp<int32>(mComponent->getBusCount(kAudio, direction), 0, MAX_ACTIVITY_BUSES);
        // At least one element is allocated so that data() points at real storage even when the
        // count passed along is 0.
        arrangements.assign(std::max<int32>(count, 1), 0);
        for (int32 i = 0; i < count; ++i) {
            SpeakerArrangement arrangement = 0;
            // The result is not checked: if the processor leaves the value untouched, it stays 0,
            // which is kEmpty and passes the switch unchanged.
            mProcessor->getBusArrangement(direction, i, arrangement);
            switch (arrangement) {
            case SpeakerArr::kEmpty:
            case SpeakerArr::kMono:
            case SpeakerArr::kStereo:
            case SpeakerArr::kStereoSurround:
            case SpeakerArr::kStereoCenter:
            case SpeakerArr::kStereoSide:
            case SpeakerArr::kStereoCLfe:
            case SpeakerArr::kStereoTF:
            case SpeakerArr::kStereoTS:
            case SpeakerArr::kStereoTR:
            case SpeakerArr::kStereoBF:
                break;
            default:
                // Anything but empty, mono or one of the listed two-speaker layouts becomes
                // stereo; a 5.1 bus, for instance, is proposed as stereo.
                arrangement = SpeakerArr::kStereo;
                break;
            }
            arrangements[i] = arrangement;
        }
        return count;
    };
    std::vector<SpeakerArrangement> inputs;
    std::vector<SpeakerArrangement> outputs;
    int32 const inCount = read(kInput, inputs);
    int32 const outCount = read(kOutput, outputs);
    mProcessor->setBusArrangements(inputs.data(), inCount, outputs.data(), outCount);
}

// Expects a component, which both callers check first. The first audio input, all event buses and
// all audio outputs are switched on, and a refusal of one of these throws. Only the further audio
// inputs follow the recorded activity bits.
void Vst3PluginInstance::activateBussesOfType()
{
    int32 const audioInputs = mComponent->getBusCount(kAudio, kInput);
    if (audioInputs > 0) {
        tresult const result = mComponent->activateBus(kAudio, kInput, 0, true);
        if (result != kResultOk) {
            THROW_VST3_ERROR(result, "\"Could not activate first audio input\"");
        }
    }
    for (int32 i = audioInputs - 1; i >= 1; --i) {
        // The index test comes first because bitset::test throws beyond its size; inputs from 128
        // up are switched off. With three inputs and only bit 2 set, input 2 goes on and input 1
        // off. Results are ignored, so a refused extra input does not end the activation.
        mComponent->activateBus(kAudio, kInput, i, i < MAX_ACTIVITY_BUSES && mActiveInputBuses.test(i));
    }
    auto activateAll = [this](MediaType type, BusDirection direction) {
        for (int32 i = mComponent->getBusCount(type, direction) - 1; i >= 0; --i) {
            tresult const result = mComponent->activateBus(type, direction, i, true);
            if (result != kResultOk) {
                THROW_VST3_ERROR(result, "\"Vst3PluginInstance::activateBussesOfType(...)\"");
            }
        }
    };
    activateAll(kEvent, kInput);
    activateAll(kAudio, kOutput);
    activateAll(kEvent, kOutput);
    // Back to the initial value of both fields, so that no latency stored for the former bus set
    // carries over.
    mInputPresentationLatency.store(-1);
    mOutputPresentationLatency.store(-1);
}

// Applies changed buses through an inactive phase, as VST3 allows bus changes only then.
// setupProcessing is not repeated, so the sample rate, block size and mode of the last activate
// stay in force.
void Vst3PluginInstance::reactivate()
{
    if (!mComponent || !mProcessor) {
        return;
    }
    mComponent->setActive(false);
    setState(STATE_INACTIVE);
    applyBusArrangements();
    activateBussesOfType();
    mComponent->setActive(true);
    setState(STATE_ACTIVE);
}
