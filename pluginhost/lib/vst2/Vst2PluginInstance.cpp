/*
 * Runs one VST 2 effect from creation to shutdown and turns the host's questions about names,
 * categories, buses and latency into dispatcher calls or reads of the effect's fields. create
 * constructs the instance, then initialize ties the effect to it through resvd1, which
 * findInstance reads to route callbacks back. activate sends the sample rate and block size and
 * asks for the event abilities that getCategories and hasEventInput use, and only then switches
 * the effect on. shutdown or the destructor closes the effect, after which dispatch answers 0.
 */
#include "vst2/Vst2PluginInstance.h"

#include <algorithm>
#include <cstring>

#include "base/core/StringBuilder.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginAudioBus.h"
#include "plugin/messages/notifications/PluginProcessRequest.h"
#include "plugin/plugins/PluginException.h"
#include "vst2/Vst2HostCallback.h"
#include "vst2/Vst2Plugin.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

// The instance whose effect this thread is creating: the plug-in's entry function and
// its first dispatcher calls reach the host before the effect names its instance.
thread_local Vst2PluginInstance* sCreatingInstance = nullptr;

} // namespace

String Vst2PluginInstance::decodeText(char const* buffer, size_t size)
{
    // strnlen stops at the buffer's end, so a text that fills it without a zero byte is still read
    // within bounds.
    return decodePluginString(buffer, static_cast<int32_t>(strnlen(buffer, size)));
}

// --- Creation ---------------------------------------------------------------------------------------------

SmartPtr<Vst2PluginInstance> Vst2PluginInstance::create(PluginHost& host, Vst2Plugin& plugin, int32_t shellId,
                                                        AEffect* cachedEffect, PluginInstanceArgs const& args)
{
    SmartPtr<Vst2PluginInstance> instance;
    try {
        instance = new Vst2PluginInstance(host, plugin, shellId, args);
    } catch (...) {
        // Without an instance nobody else owns the cached effect, so it is closed here.
        if (cachedEffect != nullptr) {
            cachedEffect->dispatcher(cachedEffect, effClose, 0, 0, nullptr, 0.0f);
        }
        throw;
    }
    // From here the instance owns the effect: if this throws, the smart pointer drops the instance
    // and its destructor closes the effect.
    instance->initialize(cachedEffect);
    return instance;
}

Vst2PluginInstance::Vst2PluginInstance(PluginHost& host, Vst2Plugin& plugin, int32_t shellId,
                                       PluginInstanceArgs const& args)
    : PluginInstance(host, &plugin, args), mShellId(shellId)
{
}

Vst2PluginInstance::~Vst2PluginInstance()
{
    closeEffect();
}

Vst2Plugin& Vst2PluginInstance::getVst2Plugin() const
{
    // The cast holds because the constructor accepts nothing but a Vst2Plugin as the instance's
    // plug-in.
    return static_cast<Vst2Plugin&>(*getPlugin());
}

void Vst2PluginInstance::initialize(AEffect* effect)
{
    // Both must be set before the entry function runs: callbacks made inside it find the instance
    // through this pointer, and a shell asks for the id of the sub-plug-in to make.
    sCreatingInstance = this;
    Vst2HostCallback::setCurrentShellId(mShellId);
    struct ClearContext {
        ~ClearContext() { sCreatingInstance = nullptr; }
    } const clearContext;

    // Stored at once, so that a failure from here on closes it with the instance.
    mEffect = effect != nullptr ? effect : getVst2Plugin().createEffect(&audioMasterCallback);
    mVstVersion = static_cast<int32_t>(dispatch(effGetVstVersion));
    // From now on findInstance resolves callbacks that pass this effect on whichever thread they
    // arrive; the thread's creation pointer is cleared when this method ends.
    mEffect->resvd1 = reinterpret_cast<intptr_t>(this);
    dispatch(effGetPlugCategory);
    mMdaQuirk = getName().startsWith("mda ");
    initProductAndVendorNames();
    dispatch(effOpen);

    // The channel tables are sized from these counts: a plug-in that declares more than
    // they hold cannot be hosted. A negative count is read as no channels wherever the
    // counts are used.
    for (int32_t const count : {mEffect->numInputs, mEffect->numOutputs}) {
        // Exactly 1024 channels are accepted, 1025 are refused. The effect is already open at this
        // point, and the instance's destructor closes it.
        if (count > MAX_CHANNELS) {
            throw PluginException(String(StringBuilder("The VST 2 plug-in declares ")
                                             .append(count)
                                             .append(" channels; at most ")
                                             .append(MAX_CHANNELS)
                                             .append(" are supported")));
        }
    }
}

// May be called repeatedly: after shutdown the destructor's call finds no effect. The pointer is
// cleared only after effClose returns, so dispatcher calls made from callbacks during the close
// still reach the effect.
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
    // The 0 for a missing effect looks like a plug-in's own 0, so a caller that must tell them
    // apart has to test mEffect.
    return effect != nullptr ? effect->dispatcher(effect, opcode, index, value, ptr, opt) : 0;
}

intptr_t Vst2PluginInstance::canDo(char const* text)
{
    return dispatch(effCanDo, 0, 0, const_cast<char*>(text));
}

// With a maximum of 100000, a count of 100500 gives 100000 and a report, -3 gives 0 silently, and
// 64 passes unchanged.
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

Vst2PluginInstance* Vst2PluginInstance::findInstance(AEffect* effect)
{
    // A zero resvd1 means that initialize has not claimed the effect yet. Outside a creation the
    // fallback is null too, as for callbacks during a library listing, so callers must expect
    // null.
    if (effect != nullptr && effect->resvd1 != 0) {
        return reinterpret_cast<Vst2PluginInstance*>(effect->resvd1);
    }
    return sCreatingInstance;
}
// --- Identity ------------------------------------------------------------------------------------------------

String Vst2PluginInstance::getName()
{
    // Zeroed, so a plug-in that writes nothing leaves an empty text and the file name is used
    // instead.
    char name[128] = {};
    dispatch(effGetEffectName, 0, 0, name);
    String const decoded = decodeText(name, sizeof name);
    if (!decoded.isEmpty()) {
        return decoded;
    }
    std::string const file = getPlugin()->getFileName().getStdString();
    size_t const dot = file.rfind('.');
    // Only the last extension is cut: "ProM.so" gives "ProM", "a.b.so" gives "a.b", and a name
    // without a dot stays whole.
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
    // The table is indexed by the category number, so its order must not change: 10 gives "Shell"
    // and 11 "Generator", while 12 or -1 gives "Other".
    return category >= 0 && category < static_cast<intptr_t>(std::size(NAMES)) ? NAMES[category] : "Other";
}

String Vst2PluginInstance::getCategoryName()
{
    return String(categoryName(dispatch(effGetPlugCategory)));
}

// Builds the list from the effect's channel counts, its synth flag and the event flags that
// activate fills in. A synth without inputs gives {1}; an effect with two inputs and two outputs
// that both receives and sends events gives {0, 2, 3}. The list is never empty, as 0 stands in
// when nothing matches.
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
    // A synth counts as taking events even if it does not claim so through canDo.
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

// --- Buses and activation ------------------------------------------------------------------------------------

int32_t Vst2PluginInstance::getLatency()
{
    return mEffect != nullptr ? mEffect->initialDelay : 0;
}

void Vst2PluginInstance::onCreatedAndActivated()
{
    dispatch(effMainsChanged, 0, 1);
}

void Vst2PluginInstance::getAudioInputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses)
{
    readBuses(buses, true);
}

void Vst2PluginInstance::getAudioOutputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses)
{
    readBuses(buses, false);
}

// Describes the channels in two stages: first one bus for each pin the plug-in describes, then
// generic buses for the channels left over when it stops answering. With 5 inputs and no pin
// answers this gives "Stereo In 1" and "Stereo In 2" at channels 0 and 2, then "Mono In 1" to
// "Mono In 5" at channels 0 to 4.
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
        // A stereo pin covers its neighbour too, so the next question skips that channel.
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
            // The last argument is false even for channel 0, because the first stereo pair already
            // carries the mark there.
            buses.push_back(new PluginAudioBus(
                String(StringBuilder("Mono ").append(direction).append(" ").append(k + 1)), channel + k, 1, false));
        }
    }
}

void Vst2PluginInstance::activate()
{
    // Rate and block size go out before effMainsChanged turns the effect on, since VST 2 plug-ins
    // expect them while suspended.
    dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(getSampleRate()));
    int32_t const blockSize = getMaxBlockSize();
    // The stored size starts at 0, so the first activation sends a real block size; later ones
    // send it only after a change.
    if (blockSize != mLastBlockSize.load()) {
        mLastBlockSize.store(blockSize);
        dispatch(effSetBlockSize, 0, blockSize);
    }
    // Asked anew at each activation, so a plug-in may change its answers between two. Only an
    // exact 1 counts as yes.
    mReceivesMidi.store(canDo("receiveVstMidiEvent") == 1);
    mSendsMidi.store(canDo("sendVstMidiEvent") == 1);
    mReceivesSysex.store(canDo("receiveVstSysexEvent") == 1);
    mOfflineCategory.store(dispatch(effGetPlugCategory) == kPlugCategGenerator);
    dispatch(effMainsChanged, 0, 1);
    setState(STATE_ACTIVE);
    // An endless tail (any negative answer included) keeps the instance processing.
    if (static_cast<uint32_t>(dispatch(effGetTailSize)) >= 0x7FFFFFFFu) {
        // The tail is compared as unsigned 32 bits: 44100 sends nothing, while -1 becomes
        // 0xFFFFFFFF and sends the request.
        sendNotification(new PluginProcessRequest());
    }
}

void Vst2PluginInstance::deactivate()
{
    dispatch(effMainsChanged, 0, 0);
    setState(STATE_INACTIVE);
}

// Switches the effect off and on without touching the instance state or sending the rate and block
// size again.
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
    // An active effect is switched off before it is closed; after deactivate it already is, so the
    // call is left out.
    if (getState() == STATE_ACTIVE) {
        dispatch(effMainsChanged, 0, 0);
    }
    closeEffect();
}
