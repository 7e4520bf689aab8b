// ClapPluginInstance's activation and processing states, its audio and note ports, the
// note dialect and voice info.
#include "clap/ClapPluginInstance.h"

#include <algorithm>

#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "clap/ClapAudioPorts.h"
#include "plugin/instance/PluginAudioBus.h"
#include "plugin/messages/notifications/PluginVoiceInfoNotification.h"

using base::core::LogSeverity;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

// Takes a CLAP plug-in through activation, processing and deactivation, and reads its ports, note
// dialect and voice counts for the host. Bus activity lives in two bitsets that outlast an
// activation: setBusActive records a request and passes it on at once while the plug-in is
// inactive, but only flags a change while it runs. activate then replays the bits before the
// plug-in's own activate. The instance state ties the parts together, since it decides which calls
// deactivate makes and whether voice info is sent at all.
constexpr uint32_t SAMPLE_SIZE_32 = 32;

} // namespace

// --- Activation ------------------------------------------------------------------------------------------

void ClapPluginInstance::activate()
{
    mScratchMemorySize = 0;
    queryPluginExtensions();
    if (mPlugin == nullptr) {
        return;
    }
    // The render mode goes in before the plug-in's own activate, so the plug-in already knows it
    // when it sets itself up.
    if (mRender != nullptr && mRender->set != nullptr) {
        mRender->set(mPlugin, isAppliedRealtime() ? CLAP_RENDER_REALTIME : CLAP_RENDER_OFFLINE);
    }
    if (mAudioPorts != nullptr && mAudioPorts->count != nullptr && mAudioPorts->get != nullptr &&
        hasUsableAudioPortsActivation()) {
        // The cap keeps the index inside the bitsets: a plug-in that reports 200 inputs gets ports
        // 0 to 127 replayed.
        uint32_t const inputs = std::min<uint32_t>(mAudioPorts->count(mPlugin, true), ClapAudioPorts::MAX_PORTS);
        for (uint32_t i = 0; i < inputs; ++i) {
            // Writes the stored bit back unchanged. The call matters for its side effect: with the
            // state still inactive, setBusActive hands the value to the plug-in.
            setAudioInputBusActive(static_cast<int32_t>(i), mInputBusActive[i]);
        }
        uint32_t const outputs = std::min<uint32_t>(mAudioPorts->count(mPlugin, false), ClapAudioPorts::MAX_PORTS);
        for (uint32_t i = 0; i < outputs; ++i) {
            setAudioOutputBusActive(static_cast<int32_t>(i), mOutputBusActive[i]);
        }
    }
    if (mPlugin->activate == nullptr) {
        return;
    }
    // Covers the plug-in's activate and the voice info update, so both ways out below have to
    // clear it.
    mActivating = true;
    // A block size of 0 or less becomes 1; a negative one would otherwise turn into a huge
    // unsigned count. The same value serves as the smallest and the largest frame count.
    uint32_t const frames = static_cast<uint32_t>(std::max(getMaxBlockSize(), 1));
    bool const activated = mPlugin->activate(mPlugin, static_cast<double>(getSampleRate()), frames, frames);
    // On refusal the state stays as it was, so an inactive instance will not get a plug-in
    // deactivate call later.
    if (!activated) {
        mActivating = false;
        return;
    }
    // Has to come before updateVoiceInfo, which returns early unless the state is active or
    // processing.
    setState(STATE_ACTIVE);
    updateVoiceInfo();
    mActivating = false;
}

void ClapPluginInstance::deactivate()
{
    // A processing instance goes down in two steps: this block stops it and sets the active state,
    // which lets the next block deactivate it.
    if (getState() == STATE_PROCESSING) {
        {
            // The entry runs the debug crash and hang switches and marks this thread as
            // the audio thread for the plug-in's thread check.
            AudioThreadCall call(*this);
            if (mPlugin != nullptr && mPlugin->stop_processing != nullptr) {
                mPlugin->stop_processing(mPlugin);
            }
        }
        // The scope of the audio thread call has ended here, so the plug-in's deactivate below
        // runs outside it.
        setState(STATE_ACTIVE);
    }
    if (getState() == STATE_ACTIVE) {
        if (mPlugin != nullptr && mPlugin->deactivate != nullptr) {
            mDeactivating.store(true);
            mPlugin->deactivate(mPlugin);
            mDeactivating.store(false);
        }
        mScratchMemorySize = 0;
        // Reached even if the plug-in has no deactivate function, so the state cannot stay active.
        setState(STATE_INACTIVE);
    }
}

// Forwards the call without touching the state.
void ClapPluginInstance::startProcessing()
{
    if (mPlugin != nullptr && mPlugin->start_processing != nullptr) {
        // The state becomes processing whatever the plug-in answers.
        mPlugin->start_processing(mPlugin);
    }
}

void ClapPluginInstance::stopProcessing()
{
    if (mPlugin != nullptr && mPlugin->stop_processing != nullptr) {
        mPlugin->stop_processing(mPlugin);
    }
}

void ClapPluginInstance::reset()
{
    if (mPlugin != nullptr && mPlugin->reset != nullptr) {
        mPlugin->reset(mPlugin);
    }
}

// --- Ports ----------------------------------------------------------------------------------------------------

bool ClapPluginInstance::hasUsableAudioPortsActivation() const
{
    // A plug-in can hand out the extension with empty entries, so the functions are checked too.
    // Both must be present, although setBusActive calls just set_active.
    return mAudioPortsActivation != nullptr && mAudioPortsActivation->can_activate_while_processing != nullptr &&
           mAudioPortsActivation->set_active != nullptr;
}

void ClapPluginInstance::setAudioInputBusActive(int32_t bus, bool active)
{
    setBusActive(true, bus, active);
}

void ClapPluginInstance::setAudioOutputBusActive(int32_t bus, bool active)
{
    setBusActive(false, bus, active);
}

void ClapPluginInstance::setBusActive(bool isInput, int32_t bus, bool active)
{
    queryPluginExtensions();
    // Ports from index 128 on have no activity bit; the host ignores them.
    if (mPlugin == nullptr || !hasUsableAudioPortsActivation() || bus < 0 ||
        bus >= static_cast<int32_t>(ClapAudioPorts::MAX_PORTS)) {
        return;
    }
    std::bitset<128>& bits = isInput ? mInputBusActive : mOutputBusActive;
    // Must be read before the next line overwrites the old bit.
    bool const changed = bits[static_cast<size_t>(bus)] != active;
    // Example: switching bus 3 off while processing clears bit 3 and flags the change; the plug-in
    // hears of it when activate next replays the bits.
    bits[static_cast<size_t>(bus)] = active;
    int32_t const state = getState();
    if (state != STATE_ACTIVE && state != STATE_PROCESSING) {
        // Sent even when the bit did not change, because the replay in activate depends on it. A
        // refusal is logged and the bit keeps the requested value.
        if (!mAudioPortsActivation->set_active(mPlugin, isInput, static_cast<uint32_t>(bus), active, SAMPLE_SIZE_32)) {
            base::core::log(String(), LogSeverity::Error,
                            String(StringBuilder(isInput ? "CLAP: failed to activate audio input bus index: "
                                                         : "CLAP: failed to activate audio output bus index: ")
                                       .append(bus)
                                       .append(", is_active: ")
                                       .append(active ? "true" : "false")));
        }
    } else if (changed) {
        setIoBusActiveStateChanged();
    }
}

void ClapPluginInstance::getAudioInputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses)
{
    readAudioPorts(buses, true);
}

void ClapPluginInstance::getAudioOutputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses)
{
    readAudioPorts(buses, false);
}

// Appends to the caller's list without clearing it, and adds nothing if the plug-in has no audio
// ports extension.
void ClapPluginInstance::readAudioPorts(std::vector<SmartPtr<PluginAudioBus>>& buses, bool isInput)
{
    queryPluginExtensions();
    if (mPlugin == nullptr || mAudioPorts == nullptr) {
        return;
    }
    std::vector<ClapAudioPort> ports;
    // The result is a bit mask, so one read can report several faults. The ports that were read
    // are still turned into buses.
    uint32_t const faults = ClapAudioPorts::read(mPlugin, *mAudioPorts, isInput, ports);
    if ((faults & ClapAudioPorts::FAULT_MAIN_NOT_FIRST) != 0) {
        pluginMisbehaving(mMainPortNotFirstReported, "Only the first audio port can be main");
    }
    if ((faults & ClapAudioPorts::FAULT_TOO_MANY_PORTS) != 0) {
        pluginMisbehaving(mTooManyPortsReported,
                          "Plugin reports more than 128 audio ports in one direction; the ports from index 128 on "
                          "are ignored");
    }
    if ((faults & ClapAudioPorts::FAULT_TOO_MANY_CHANNELS) != 0) {
        pluginMisbehaving(mTooManyChannelsReported,
                          "Plugin reports more than 1024 audio channels in one direction; the channels beyond are "
                          "ignored");
    }
    for (ClapAudioPort const& port : ports) {
        buses.emplace_back(new PluginAudioBus(port.name, port.firstChannel, port.channelCount, port.main));
    }
}

// Input port 0 alone decides the dialect. Without a note input, or if that port cannot be read,
// mNoteDialect keeps its earlier value.
void ClapPluginInstance::chooseNoteDialect()
{
    queryPluginExtensions();
    if (mPlugin == nullptr || mNotePorts == nullptr || mNotePorts->count == nullptr || mNotePorts->get == nullptr) {
        return;
    }
    mHasNoteInput = mNotePorts->count(mPlugin, true) != 0;
    mHasNoteOutput = mNotePorts->count(mPlugin, false) != 0;
    if (!mHasNoteInput) {
        return;
    }
    clap_note_port_info info{};
    if (!mNotePorts->get(mPlugin, 0, true, &info)) {
        return;
    }
    // The port's preferred dialect is not consulted.
    if ((info.supported_dialects & CLAP_NOTE_DIALECT_CLAP) != 0) {
        mNoteDialect = CLAP_NOTE_DIALECT_CLAP;
    } else if ((info.supported_dialects & CLAP_NOTE_DIALECT_MIDI_MPE) != 0) {
        mNoteDialect = CLAP_NOTE_DIALECT_MIDI_MPE;
    } else if ((info.supported_dialects & CLAP_NOTE_DIALECT_MIDI) != 0) {
        mNoteDialect = CLAP_NOTE_DIALECT_MIDI;
    } else {
        // Covers a port that offers none of the three, for example only MIDI 2.
        mNoteDialect = CLAP_NOTE_DIALECT_CLAP;
    }
}

void ClapPluginInstance::updateVoiceInfo()
{
    int32_t const state = getState();
    if (getHandler() == nullptr || (state != STATE_ACTIVE && state != STATE_PROCESSING)) {
        return;
    }
    queryPluginExtensions();
    if (mPlugin == nullptr || mVoiceInfo == nullptr || mVoiceInfo->get == nullptr) {
        return;
    }
    clap_voice_info info{};
    if (!mVoiceInfo->get(mPlugin, &info)) {
        return;
    }
    // Both values are raised to 1 before they are compared. A count of 4 with capacity 0 first
    // gives capacity 1, then count 1, with two reports; a count of 16 with capacity 8 becomes 8.
    if (info.voice_count < 1) {
        pluginMisbehaving(mVoiceCountReported, "voice info has a voice_count < 1");
        info.voice_count = 1;
    }
    if (info.voice_capacity < 1) {
        pluginMisbehaving(mVoiceCapacityReported, "voice info has a voice_capacity < 1");
        info.voice_capacity = 1;
    }
    if (info.voice_capacity < info.voice_count) {
        pluginMisbehaving(mVoiceCapacityBelowCountReported, "voice info has a voice_capacity < voice_count");
        info.voice_count = info.voice_capacity;
    }
    // Only CLAP note events carry a note id that tells two notes on one key apart, so the flag
    // counts in that dialect alone. The dialect must therefore be chosen before this runs.
    bool const overlapping =
        mNoteDialect == CLAP_NOTE_DIALECT_CLAP && (info.flags & CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES) != 0;
    sendNotification(
        new PluginVoiceInfoNotification(toInt32(info.voice_count), toInt32(info.voice_capacity), overlapping));
}
