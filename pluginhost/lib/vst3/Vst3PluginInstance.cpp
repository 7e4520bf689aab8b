#include "vst3/Vst3PluginInstance.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_set>

#include "base/core/Assert.h"
#include "base/core/IOException.h"
#include "base/core/InvalidArgumentException.h"
#include "base/core/LockGuard.h"
#include "base/core/System.h"
#include "plugin/PluginAudioBus.h"
#include "plugin/PluginException.h"
#include "plugin/PluginHost.h"
#include "plugin/messages/notifications/PluginProcessRequest.h"
#include "plugin/messages/notifications/UpdateNotAutomatableParameterValueNotification.h"
#include "plugin/messages/notifications/UpdateParameterNotification.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "public.sdk/source/common/memorystream.h"
#include "vst3/Vst3Host.h"
#include "vst3/Vst3Plugin.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// A text of the controller: at most 128 UTF-16 units, up to the first zero.
String fromString128(String128 const text)
{
    int32_t length = 0;
    while (length < 128 && text[length] != 0) {
        ++length;
    }
    return String(reinterpret_cast<unsigned short const*>(text), length);
}

// Containment with the ASCII letters folded, every other character compared exactly.
bool containsFolded(String const& text, char const* word)
{
    std::string const haystack = text.getStdString();
    size_t const length = std::strlen(word);
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t start = 0; start + length <= haystack.size(); ++start) {
        size_t k = 0;
        while (k < length && fold(haystack[start + k]) == fold(word[k])) {
            ++k;
        }
        if (k == length) {
            return true;
        }
    }
    return false;
}

bool isAllZero(FUID const& id)
{
    TUID const& data = id.toTUID();
    return std::all_of(std::begin(data), std::end(data), [](char c) { return c == 0; });
}

bool isAutomatable(int32 flags)
{
    return (flags & (ParameterInfo::kCanAutomate | ParameterInfo::kIsReadOnly | ParameterInfo::kIsHidden)) ==
           ParameterInfo::kCanAutomate;
}

// The creation-context kinds of the engine as the device context extension counts them.
constexpr int32_t CONTEXT_KIND_MAP[] = {7, 8, 1, 2, 0, 4, 5, 6, 3};

} // namespace

// --- results -------------------------------------------------------------------------------------------------

void Vst3PluginInstance::vst3ResultToString(StringBuilder& out, tresult result)
{
    switch (result) {
    case kNoInterface: out.append("kNoInterface"); return;
    case kResultFalse: out.append("kResultFalse"); return;
    case kInvalidArgument: out.append("kInvalidArgument"); return;
    case kNotImplemented: out.append("kNotImplemented"); return;
    case kInternalError: out.append("kInternalError"); return;
    case kNotInitialized: out.append("kNotInitialized"); return;
    case kOutOfMemory: out.append("kOutOfMemory"); return;
    default: out.append("Error code ").append(static_cast<int32_t>(result)); return;
    }
}

String Vst3PluginInstance::vst3ResultToString(tresult result)
{
    StringBuilder out;
    vst3ResultToString(out, result);
    return String(out);
}

void Vst3PluginInstance::throwVst3Error(tresult result, char const* context, char const* file, int32_t line)
{
    StringBuilder message;
    message.append(context).append(" returned error code: ").append(static_cast<int32_t>(result)).append(" (");
    if (result == kNoInterface || (result >= kResultFalse && result <= kOutOfMemory)) {
        vst3ResultToString(message, result);
    } else {
        message.append("Unknown result!");
    }
    message.append(")\n in ").append(file).append(" : ").append(line);
    throw base::core::IOException(String(message));
}

#define THROW_VST3_ERROR(result, context) throwVst3Error((result), (context), __FILE__, __LINE__)

// --- construction and teardown -------------------------------------------------------------------------------

Vst3PluginInstance::Vst3PluginInstance(PluginHost& host, Vst3Plugin& plugin, int32_t id, String const& classId,
                                       uint32_t sampleRate, int32_t blockSize, bool realtime, int32_t contextKind,
                                       String const& contextText1, String const& contextText2)
    : PluginInstance(host, id, &plugin, static_cast<int32_t>(sampleRate), blockSize, realtime, contextKind,
                     contextText1, contextText2)
{
    mHost = new Vst3Host(this);
    mInputParameterChanges = owned(new Vst3ParameterChanges());
    mOutputParameterChanges = owned(new Vst3ParameterChanges());
    std::string const text = classId.getStdString();
    if (!mClassId.fromString(text.c_str())) {
        mClassId = FUID();
    }
    std::fill(std::begin(mMidiSpecialParameters), std::end(mMidiSpecialParameters), -1);
}

Vst3PluginInstance::~Vst3PluginInstance()
{
    mComponentConnection = nullptr;
    mControllerConnection = nullptr;
    if (!mEventHandlers.empty()) {
        pluginMisbehaving(mEventHandlersLeftReported,
                          "EventHandlers are not unregistered; use IRunLoop::unregisterEventHandler()");
    }
    if (!mTimers.empty()) {
        pluginMisbehaving(mTimersLeftReported,
                          "TimerHandlers are not unregistered; use IRunLoop::unregisterTimerHandler()");
    }
    {
        base::core::LockGuard lock(getPluginHost()->getEventLoopMutex());
        // Each call removes its entry; a run loop that removes nothing must not hang here.
        while (!mEventHandlers.empty()) {
            size_t const before = mEventHandlers.size();
            unregisterEventHandler(mEventHandlers.front().handler.get());
            if (mEventHandlers.size() == before) {
                mEventHandlers.erase(mEventHandlers.begin());
            }
        }
        while (!mTimers.empty()) {
            size_t const before = mTimers.size();
            unregisterTimer(mTimers.front().handler.get());
            if (mTimers.size() == before) {
                mTimers.erase(mTimers.begin());
            }
        }
    }
    mGainReductionInfo = nullptr;
    mMidiLearn = nullptr;
    mController = nullptr;
    mController2 = nullptr;
    mHostEditing = nullptr;
    mUnitInfo = nullptr;
    mUnitData = nullptr;
    mProgramListData = nullptr;
    mNoteExpressionController = nullptr;
    mMidiMapping = nullptr;
    mInfoListener = nullptr;
    mView = nullptr;
    mContentScaleSupport = nullptr;
    mPresentationLatency = nullptr;
    mProcessor = nullptr;
    mComponent = nullptr;
    if (mHost != nullptr) {
        mHost->release();
        mHost = nullptr;
    }
}

void Vst3PluginInstance::doDeleteObject()
{
    if (mHost != nullptr) {
        mHost->detach();
    }
    PluginHost* host = getPluginHost();
    if (host->isMainThread()) {
        Object::doDeleteObject();
        return;
    }
    // The plug-in's interfaces and the run-loop registrations belong to the main thread.
    host->postToMainThread([this] { Object::doDeleteObject(); });
}

Vst3Plugin& Vst3PluginInstance::getVst3Plugin() const
{
    return static_cast<Vst3Plugin&>(*getPlugin());
}

String Vst3PluginInstance::getClassIdString() const
{
    return Vst3Plugin::classIdToString(mClassId.toTUID());
}

// --- initialisation ------------------------------------------------------------------------------------------

void Vst3PluginInstance::initialize()
{
    Vst3Plugin& plugin = getVst3Plugin();
    IPluginFactory* factory = plugin.getFactory();
    String const classIdText = getClassIdString();
    auto fail = [&](String const& reason) -> void {
        throw PluginException(String(StringBuilder("Could not create VST3 instance for class id ")
                                         .append(classIdText)
                                         .append(": ")
                                         .append(reason)));
    };
    // The engine's creation-context kind indexes a table: refused before the plug-in is
    // touched.
    int32_t const contextKind = getAdapterValue();
    if (contextKind < 0 || contextKind > 8) {
        throw PluginException(String(StringBuilder("Invalid creation context kind: ").append(contextKind)));
    }
    if (factory == nullptr) {
        fail("A null component was returned");
    }

    // 1. The component.
    mComponent = nullptr;
    {
        void* object = nullptr;
        tresult const result = factory->createInstance(mClassId.toTUID(), IComponent::iid, &object);
        if (object == nullptr) {
            fail("A null component was returned");
        }
        IPtr<IComponent> component = owned(static_cast<IComponent*>(object));
        if (result != kResultOk) {
            fail(vst3ResultToString(result));
        }
        mComponent = component;
    }
    // 2.
    FUnknown* hostContext = static_cast<IHostApplication*>(mHost);
    tresult result = mComponent->initialize(hostContext);
    if (result != kResultOk) {
        mComponent = nullptr;
        throw PluginException(String(StringBuilder("Could not initialize component: ").append(vst3ResultToString(result))));
    }
    // 3.
    {
        void* object = nullptr;
        result = mComponent->queryInterface(IAudioProcessor::iid, &object);
        if (result == kResultOk && object != nullptr) {
            mProcessor = owned(static_cast<IAudioProcessor*>(object));
        } else {
            throw PluginException(String(StringBuilder("Could not query component for the  IAudioProcessor interface: ")
                                             .append(vst3ResultToString(result))));
        }
    }
    // 4.
    queryInto(mPresentationLatency, mProcessor);
    // 5. Plug-ins known to misbehave with an all-stereo arrangement keep their own.
    String const name = getName();
    String const vendor = getVendor();
    bool const keepArrangement =
        ((containsFolded(name, "BreakTweaker") || containsFolded(name, "Iris 2")) && containsFolded(vendor, "iZotope")) ||
        (containsFolded(name, "VSTDynamics") && containsFolded(vendor, "Steinberg"));
    if (!keepArrangement) {
        int32 const inputs = mComponent->getBusCount(kAudio, kInput);
        int32 const outputs = mComponent->getBusCount(kAudio, kOutput);
        bool notStereo = false;
        for (BusDirection direction : {kInput, kOutput}) {
            int32 const count = direction == kInput ? inputs : outputs;
            for (int32 i = 0; i < std::min<int32>(count, MAX_ACTIVITY_BUSES) && !notStereo; ++i) {
                BusInfo info{};
                if (mComponent->getBusInfo(kAudio, direction, i, info) == kResultOk && info.channelCount != 2) {
                    notStereo = true;
                }
            }
            if (notStereo) {
                break;
            }
        }
        if (notStereo) {
            int32 const inCount = std::clamp<int32>(inputs, 0, MAX_ACTIVITY_BUSES);
            int32 const outCount = std::clamp<int32>(outputs, 0, MAX_ACTIVITY_BUSES);
            std::vector<SpeakerArrangement> in(std::max(inCount, 1), SpeakerArr::kStereo);
            std::vector<SpeakerArrangement> out(std::max(outCount, 1), SpeakerArr::kStereo);
            mProcessor->setBusArrangements(in.data(), inCount, out.data(), outCount);
        }
    }
    // 6.
    queryInto(mUnitData, mComponent);
    queryInto(mProgramListData, mComponent);
    queryInto(mProcessStateExtension, mComponent);
    // 7. The controller: the processor or component itself, else a class of its own.
    TUID controllerId = {};
    tresult const controllerIdResult = mComponent->getControllerClassId(controllerId);
    if (!mController) {
        queryInto(mController, mProcessor);
        if (!mController) {
            queryInto(mController, mComponent);
        }
    }
    if (!mController) {
        FUID classId;
        if (controllerIdResult == kResultOk) {
            classId = FUID::fromTUID(controllerId);
        } else {
            int32 const count = factory->countClasses();
            for (int32 i = 0; i < count; ++i) {
                PClassInfo info{};
                if (factory->getClassInfo(i, &info) == kResultOk &&
                    std::strncmp(info.category, "Component Controller Class", PClassInfo::kCategorySize) == 0) {
                    classId = FUID::fromTUID(info.cid);
                    break;
                }
            }
        }
        if (!isAllZero(classId)) {
            void* object = nullptr;
            tresult const created = factory->createInstance(classId.toTUID(), IEditController::iid, &object);
            IPtr<IEditController> controller = owned(static_cast<IEditController*>(object));
            if (created == kResultOk && controller) {
                mController = controller;
                mControllerIsSeparate = true;
                mController->initialize(hostContext);
            }
        }
    }
    if (!mController) {
        throw PluginException("No EditController was found in the factory, the audio processor or the component");
    }
    // 8.
    mController->setComponentHandler(static_cast<IComponentHandler*>(mHost));
    // 9.
    queryInto(mController2, mController);
    if (mController2) {
        mController2->setKnobMode(kLinearMode);
    }
    queryInto(mHostEditing, mController);
    // 10.
    if (plugin.getFactoryVendor().compareToIgnoreCase("acqua") != 0) {
        queryInto(mMidiMapping, mController);
    }
    // 11.
    queryInto(mPresetFileLoader, mComponent);
    queryInto(mPresetContainerLoader, mComponent);
    queryInto(mNoteExpressionController, mController);
    queryInto(mUnitInfo, mController);
    queryInto(mInfoListener, mController);
    queryInto(mMidiLearn, mController);
    // 12.
    queryInto(mContextInfoHandler2, mComponent);
    if (!mContextInfoHandler2) {
        queryInto(mContextInfoHandler2, mController);
    }
    if (!mContextInfoHandler2) {
        queryInto(mContextInfoHandler, mComponent);
        if (!mContextInfoHandler) {
            queryInto(mContextInfoHandler, mController);
        }
    }
    // 13.
    setChannelAccessFlags(((mContextInfoHandler || mContextInfoHandler2) ? 3 : 0) | getChannelAccessFlags() |
                          (mInfoListener ? 1 : 0));
    // 14.
    if (mControllerIsSeparate) {
        queryInto(mComponentConnection, mComponent);
        if (mComponentConnection) {
            queryInto(mControllerConnection, mController);
        }
        if (mComponentConnection && mControllerConnection) {
            mComponentConnection->connect(mControllerConnection);
            mControllerConnection->connect(mComponentConnection);
        }
        IPtr<MemoryStream> stream = owned(new MemoryStream());
        if (mComponent->getState(stream) == kResultOk) {
            stream->seek(0, IBStream::kIBSeekSet, nullptr);
            mController->setComponentState(stream);
        }
    }
    // 15.
    readProgramListInfo();
    // 16.
    queryInto(mDeviceContextExtension, mComponent);
    tellCreationContext(CONTEXT_KIND_MAP[contextKind]);
    // 17.
    mHardRealtimeRequirement = false;
    String const subCategories = plugin.getSubCategoriesText(classIdText);
    if (subCategories.contains("OnlyRT") || subCategories.contains("NoOfflineProcess")) {
        mHardRealtimeRequirement = true;
    } else if (mProcessor) {
        ProcessSetup setup{kOffline, kSample32, getMaxBlockSize(), static_cast<double>(static_cast<uint32_t>(getSampleRate()))};
        mHardRealtimeRequirement = mProcessor->setupProcessing(setup) != kResultOk;
    }
    // 18.
    queryInto(mGainReductionInfo, mProcessor);
    if (!mGainReductionInfo) {
        queryInto(mGainReductionInfo, mComponent);
    }
    // 19.
    initProductAndVendorNames();
}

TONVIK_CALLS_PLUGIN_EXTENSION void Vst3PluginInstance::tellCreationContext(int32_t kind)
{
    if (mDeviceContextExtension) {
        std::string const text1 = getAdapterText1().getStdString();
        std::string const text2 = getAdapterText2().getStdString();
        mDeviceContextExtension->setCreationContext(kind, text1.c_str(), 0, text2.c_str());
    }
}

void Vst3PluginInstance::readProgramListInfo()
{
    mProgramListInfoRead = true;
    mProgramListId = -1;
    mProgramChangeParameter = nullptr;
    if (mController && mUnitInfo && mUnitInfo->getUnitCount() > 0 &&
        mUnitInfo->getUnitInfo(0, mRootUnitInfo) == kResultOk) {
        mProgramListId = mRootUnitInfo.programListId;
    }
}

// --- identity --------------------------------------------------------------------------------------------------

String Vst3PluginInstance::getName()
{
    return getVst3Plugin().getClassName(getClassIdString());
}

String Vst3PluginInstance::getVendor()
{
    return getVst3Plugin().getFactoryVendor();
}

String Vst3PluginInstance::getPluginId()
{
    return getClassIdString();
}

String Vst3PluginInstance::getCategoryName()
{
    return getVst3Plugin().getCategoryName(getClassIdString());
}

String Vst3PluginInstance::getVersion()
{
    return getVst3Plugin().getClassVersion(getClassIdString());
}

void Vst3PluginInstance::markIoBusNamesChanged()
{
    setIoBusNamesChanged();
}

// --- buses and activation --------------------------------------------------------------------------------------

void Vst3PluginInstance::getAudioInputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses)
{
    getBus(kInput, buses);
}

void Vst3PluginInstance::getAudioOutputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses)
{
    getBus(kOutput, buses);
}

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
            channels = 0;
        }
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

int32_t Vst3PluginInstance::getLatency()
{
    return mProcessor ? static_cast<int32_t>(mProcessor->getLatencySamples()) : 0;
}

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

void Vst3PluginInstance::setAudioBusActive(BusDirection direction, int32_t bus, bool active)
{
    if (bus < 0 || bus >= MAX_ACTIVITY_BUSES) {
        throw base::core::InvalidArgumentException(
            String(StringBuilder("Audio bus index out of range: ").append(bus)));
    }
    std::bitset<MAX_ACTIVITY_BUSES>& bits = direction == kInput ? mActiveInputBuses : mActiveOutputBuses;
    bool const changed = bits.test(bus) != active;
    bits.set(bus, active);
    int32_t const state = getState();
    if (state != STATE_ACTIVE && state != STATE_PROCESSING) {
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
    if (isCreationFinished() && mProcessor && mProcessor->getTailSamples() == kInfiniteTail) {
        sendNotification(new PluginProcessRequest());
    }
}

void Vst3PluginInstance::deactivate()
{
    if (mComponent) {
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
    if (mController && mControllerIsSeparate) {
        if (mComponentConnection && mControllerConnection) {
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

void Vst3PluginInstance::applyBusArrangements()
{
    if (!mProcessor || !mComponent) {
        return;
    }
    auto read = [this](BusDirection direction, std::vector<SpeakerArrangement>& arrangements) {
        int32 const count = std::clamp<int32>(mComponent->getBusCount(kAudio, direction), 0, MAX_ACTIVITY_BUSES);
        arrangements.assign(std::max<int32>(count, 1), 0);
        for (int32 i = 0; i < count; ++i) {
            SpeakerArrangement arrangement = 0;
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
    mInputPresentationLatency.store(-1);
    mOutputPresentationLatency.store(-1);
}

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

// --- parameters and programs -----------------------------------------------------------------------------------

bool Vst3PluginInstance::readParameterInfo(int32_t position, ParameterInfo& info)
{
    info = ParameterInfo{};
    tresult const result = mController ? mController->getParameterInfo(position, info) : kNotInitialized;
    if (result != kResultOk) {
        pluginMisbehaving(mParameterInfoFailedReported, String(StringBuilder("IEditController::getParameterInfo(")
                                                                   .append(position)
                                                                   .append(") failed with error code: ")
                                                                   .append(static_cast<int32_t>(result))));
        return false;
    }
    return true;
}

void Vst3PluginInstance::removeFromMidiTables(uint32_t id)
{
    for (auto entry = mMidiControllerParameters.begin(); entry != mMidiControllerParameters.end();) {
        entry = entry->second == id ? mMidiControllerParameters.erase(entry) : std::next(entry);
    }
    for (int32_t& special : mMidiSpecialParameters) {
        if (special == static_cast<int32_t>(id)) {
            special = -1;
        }
    }
}

void Vst3PluginInstance::scanParameters()
{
    mParameterIndexById.clear();
    mParameterIdsByIndex.clear();
    mNotAutomatableParameters.clear();
    // 2.
    int32_t count = mController ? mController->getParameterCount() : 0;
    if (count < 0) {
        logError(String(StringBuilder("Plugin ").append(getName()).append(" reported invalid parameter count: ").append(count)));
        count = 0;
    } else if (count > MAX_PARAMETERS) {
        logError(String(StringBuilder("Plugin ")
                            .append(getName())
                            .append(" reports more parameter than Tonvik can manage: ")
                            .append(count)
                            .append(". Shrinking the parameter count to: ")
                            .append(MAX_PARAMETERS)));
        count = MAX_PARAMETERS;
    }
    // 3.
    mParameterIdsByIndex.assign(count, 0);
    mNotAutomatableValues.assign(count, 0.0);
    setPluginParameterCount(count);
    // 4. The MIDI mapping tables.
    mMidiControllerParameters.clear();
    std::fill(std::begin(mMidiSpecialParameters), std::end(mMidiSpecialParameters), -1);
    mPitchBendIsAutomatable = false;
    std::set<uint32_t> midiMapped;
    if (mMidiMapping && mComponent) {
        int32 const buses = std::min<int32>(mComponent->getBusCount(kEvent, kInput), MAX_MIDI_MAPPING_BUSES);
        for (int32 bus = 0; bus < buses; ++bus) {
            for (int16 channel = 0; channel < 16; ++channel) {
                for (CtrlNumber controller = 0; controller <= kPitchBend; ++controller) {
                    ParamID id = 0;
                    if (mMidiMapping->getMidiControllerAssignment(bus, channel, controller, id) != kResultOk) {
                        continue;
                    }
                    midiMapped.insert(id);
                    if (bus != 0) {
                        continue;
                    }
                    if (controller < 128) {
                        mMidiControllerParameters[static_cast<uint16_t>(channel * 256 + controller)] = id;
                    } else if (controller == kAfterTouch) {
                        mMidiSpecialParameters[channel] = static_cast<int32_t>(id);
                    } else {
                        mMidiSpecialParameters[16 + channel] = static_cast<int32_t>(id);
                    }
                }
            }
        }
    }
    // 5. Over the clamped count: a plug-in's count is not a loop bound of its own.
    for (int32_t position = 0; position < count; ++position) {
        ParameterInfo info;
        if (!readParameterInfo(position, info) || (info.flags & ParameterInfo::kCanAutomate) == 0) {
            continue;
        }
        if (std::any_of(mMidiSpecialParameters + 16, mMidiSpecialParameters + 32,
                        [&](int32_t id) { return id != -1 && static_cast<uint32_t>(id) == info.id; })) {
            mPitchBendIsAutomatable = true;
            break;
        }
    }
    // 6.
    readProgramListInfo();
    // 7.
    std::set<uint32_t> duplicates;
    for (int32_t position = 0; position < count; ++position) {
        ParameterInfo info;
        if (!readParameterInfo(position, info)) {
            continue;
        }
        uint32_t const id = info.id;
        bool firstPosition = true;
        if (mParameterIndexById.count(id) != 0) {
            duplicates.insert(id);
            firstPosition = false;
        } else {
            mParameterIndexById[id] = position;
        }
        mParameterIdsByIndex[position] = id;
        bool const automatable = isAutomatable(info.flags);
        bool const programChange =
            mProgramListId != -1 && info.unitId == 0 && (info.flags & ParameterInfo::kIsProgramChange) != 0;
        if (midiMapped.count(id) != 0) {
            if (mPitchBendIsAutomatable || !automatable || programChange) {
                continue;
            }
            pluginMisbehaving(mAutomatableMidiParameterReported,
                              String(StringBuilder("Listed an automatable parameter as a MIDI parameter: ParamID = ")
                                         .append(static_cast<unsigned int>(id))
                                         .append(" index = ")
                                         .append(position)));
            midiMapped.erase(id);
            removeFromMidiTables(id);
        }
        if ((info.flags & ParameterInfo::kIsBypass) != 0 || (!automatable && !programChange)) {
            mNotAutomatableParameters.emplace_back(position, id);
            continue;
        }
        SmartPtr<PluginParameterInfo> parameter(new PluginParameterInfo(*this, position, id));
        updateParameterInfos(*parameter);
        if (programChange) {
            if (!mProgramChangeParameter) {
                mProgramChangeParameter = parameter;
            }
            mNotAutomatableParameters.emplace_back(position, id);
            continue;
        }
        if (findParameterById(id) != nullptr) {
            continue;
        }
        addParameter(parameter);
        if (!firstPosition) {
            mParameterIndexById[id] = position;
            removeFromMidiTables(id);
            auto const first = std::find_if(mNotAutomatableParameters.begin(), mNotAutomatableParameters.end(),
                                            [id](auto const& entry) { return entry.second == id; });
            if (first != mNotAutomatableParameters.end()) {
                mNotAutomatableParameters.erase(first);
            }
        }
    }
    // 8.
    chooseParamUpdateQueue(mProcessorToEditorUpdates, static_cast<uint32_t>(mParameterIdsByIndex.size()));
    mEngineEventsHaveEffects.store(engineEventsHaveEffects(), std::memory_order_relaxed);
    // 9.
    if (getPluginHost()->isTracing()) {
        logMessage(base::core::LogSeverity::Trace, String(StringBuilder("Parameter count: ")
                                                              .append(static_cast<int32_t>(getParameters().size()))
                                                              .append(" Plugin parameter count: ")
                                                              .append(count)));
    }
    // 10.
    if (!duplicates.empty()) {
        StringBuilder message(
            "Multiple definitions of parameters with the same parameter id were found for the following parameter ids: ");
        bool first = true;
        for (uint32_t id : duplicates) {
            if (!first) {
                message.append(", ");
            }
            message.append(static_cast<unsigned int>(id));
            first = false;
        }
        pluginMisbehaving(mDuplicateParameterIdsReported, String(message));
    }
}

void Vst3PluginInstance::parameterListRebuilt()
{
    mPluginIndexByListIndex.clear();
    for (SmartPtr<PluginParameterInfo> const& parameter : getParameters()) {
        mPluginIndexByListIndex.push_back(parameter->mPluginIndex);
    }
    // The fills give each entry a queue of its own only while no two entries share an id
    // (the list is built so); else they search the changes for the id.
    std::unordered_set<uint32_t> ids;
    bool distinct = true;
    for (SmartPtr<PluginParameterInfo> const& parameter : getParameters()) {
        distinct = distinct && ids.insert(parameter->mId).second;
    }
    mRecordQueues.assign(distinct ? mPluginIndexByListIndex.size() : 0, RecordQueue{});
}

void Vst3PluginInstance::updateParameterInfos(PluginParameterInfo& parameter)
{
    ParameterInfo info;
    if (!readParameterInfo(parameter.mPluginIndex, info)) {
        return;
    }
    int32_t const steps = info.stepCount;
    std::vector<String> texts;
    if (steps > 0) {
        for (int32_t k = 0; k <= std::min(steps, MAX_VALUE_TEXTS); ++k) {
            String128 text = {};
            if (mController->getParamStringByValue(info.id, static_cast<double>(k) / steps, text) == kResultOk) {
                texts.push_back(fromString128(text));
            } else {
                texts.push_back(String());
            }
        }
    }
    bool const readOnly = (info.flags & ParameterInfo::kIsReadOnly) != 0;
    updateParameterInfo(parameter, fromString128(info.title), fromString128(info.shortTitle), String(),
                        fromString128(info.units), readOnly,
                        (info.flags & ParameterInfo::kCanAutomate) != 0 && !readOnly, steps == 1, steps > 1, 0,
                        std::max(steps, 0), info.defaultNormalizedValue, std::move(texts));
}

double Vst3PluginInstance::getParameterValue(uint32_t id)
{
    return mController ? mController->getParamNormalized(id) : 0.0;
}

String Vst3PluginInstance::getParameterValueText(PluginParameterInfo& parameter)
{
    if (!mController) {
        return String();
    }
    return getParameterValueTextForValue(parameter, mController->getParamNormalized(parameter.mId));
}

String Vst3PluginInstance::getParameterValueTextForValue(PluginParameterInfo& parameter, double value)
{
    String128 text = {};
    if (!mController || mController->getParamStringByValue(parameter.mId, value, text) != kResultOk) {
        return String();
    }
    return fromString128(text);
}

void Vst3PluginInstance::handlePluginChangedNormalizedValue(int32_t pluginIndex, uint32_t id, double value)
{
    PluginInstance::handlePluginChangedNormalizedValue(pluginIndex, id, value);
    if (findParameterByPluginIndex(pluginIndex) == nullptr) {
        sendNotification(new UpdateNotAutomatableParameterValueNotification(pluginIndex, static_cast<float>(value)));
    }
}

SmartPtr<NotAutomatableParameterValues> Vst3PluginInstance::getNotAutomatableParameterValues()
{
    NotAutomatableParameterValues::Values changed;
    for (auto const& [position, id] : mNotAutomatableParameters) {
        if (position < 0 || static_cast<size_t>(position) >= mNotAutomatableValues.size()) {
            continue;
        }
        double const value = getValidatedParameterValue(id);
        double& last = mNotAutomatableValues[position];
        if (value != last || std::isnan(value) || std::isnan(last)) {
            changed.emplace_back(position, static_cast<float>(value));
            last = value;
        }
    }
    if (changed.empty()) {
        return nullptr;
    }
    return SmartPtr<NotAutomatableParameterValues>(new NotAutomatableParameterValues(std::move(changed)));
}

int32_t Vst3PluginInstance::getProgramCount()
{
    return mProgramChangeParameter && mProgramListId != -1 ? mProgramChangeParameter->mMaxValue : 0;
}

String Vst3PluginInstance::getProgramName(int32_t program)
{
    if (mProgramListId == -1) {
        return String();
    }
    String128 name = {};
    if (mUnitInfo && mUnitInfo->getProgramName(mProgramListId, program, name) == kResultOk && name[0] != 0) {
        return fromString128(name);
    }
    return String(StringBuilder("Program ").append(program + 1));
}

void Vst3PluginInstance::setCurrentProgram(int32_t program)
{
    if (mProgramChangeParameter && program >= 0 && program < getProgramCount()) {
        mPendingProgram.store(program);
        mProgramChangePending.store(true);
    }
}

void Vst3PluginInstance::queueProgramChange(int32_t program)
{
    // Off the process call the change waits for the next block, as a program set does:
    // the input changes belong to the audio thread.
    setCurrentProgram(program);
}

void Vst3PluginInstance::queueProgramChange(int32_t index, int32_t sampleOffset)
{
    if (!mProgramChangeParameter || index < 0 || index >= getProgramCount()) {
        return;
    }
    double const value = std::clamp(static_cast<double>(index) / mProgramChangeParameter->mMaxValue, 0.0, 1.0);
    int32 queueIndex = 0;
    if (Vst3ParamValueQueue* queue = mInputParameterChanges->addQueue(mProgramChangeParameter->mId, queueIndex)) {
        int32 pointIndex = 0;
        queue->addPoint(sampleOffset, value, pointIndex);
    }
    pushParameterUpdate(mProgramChangeParameter->mPluginIndex, value, false);
    parameterValuesChanged();
}

void Vst3PluginInstance::publishParameterUpdate(int32_t position, double value, bool notify)
{
    if (PluginParameterInfo* parameter = findParameterByPluginIndex(position)) {
        if (notify) {
            sendNotification(new UpdateParameterNotification(parameter->mListIndex, value,
                                                             base::core::getHighResolutionClockTimeNanos()));
        }
        if (parameter->mIsReadOnly || parameter->mIsBeingEdited || !mController) {
            return;
        }
        if (mHostEditing && !parameter->mIsAutomatable) {
            mHostEditing->beginEditFromHost(parameter->mId);
            mController->setParamNormalized(parameter->mId, value);
            mHostEditing->endEditFromHost(parameter->mId);
        } else {
            mController->setParamNormalized(parameter->mId, value);
        }
    } else if (position >= 0 && static_cast<size_t>(position) < mParameterIdsByIndex.size() && mController) {
        mController->setParamNormalized(mParameterIdsByIndex[position], value);
    }
}

void Vst3PluginInstance::deliverProcessorToEditorUpdates()
{
    if (mProcessorToEditorUpdates && mProcessorToEditorUpdates->hasPublished()) {
        mProcessorToEditorUpdates->drain(this, [](void* context, uint32_t index, double value, bool notify) {
            static_cast<Vst3PluginInstance*>(context)->publishParameterUpdate(static_cast<int32_t>(index), value,
                                                                              notify);
        });
    }
}

// --- the event conversion's view (audio thread) ----------------------------------------------------------------

bool Vst3PluginInstance::getMidiControllerParameter(int32_t channel, int32_t controller, uint32_t& id)
{
    // Most plug-ins map no controller: a block of controllers then hashes nothing.
    if (mMidiControllerParameters.empty()) {
        return false;
    }
    auto const found = mMidiControllerParameters.find(static_cast<uint16_t>(channel * 256 + controller));
    if (found == mMidiControllerParameters.end()) {
        return false;
    }
    id = found->second;
    return true;
}

bool Vst3PluginInstance::getChannelPressureParameter(int32_t channel, uint32_t& id)
{
    if (channel < 0 || channel > 15 || mMidiSpecialParameters[channel] == -1) {
        return false;
    }
    id = static_cast<uint32_t>(mMidiSpecialParameters[channel]);
    return true;
}

bool Vst3PluginInstance::getPitchBendParameter(int32_t channel, uint32_t& id)
{
    if (channel < 0 || channel > 15 || mMidiSpecialParameters[16 + channel] == -1) {
        return false;
    }
    id = static_cast<uint32_t>(mMidiSpecialParameters[16 + channel]);
    return true;
}

int32_t Vst3PluginInstance::getParameterIndexForId(uint32_t id)
{
    auto const found = mParameterIndexById.find(id);
    return found != mParameterIndexById.end() ? found->second : -1;
}

void Vst3PluginInstance::pushParameterUpdate(int32_t position, double value, bool notify)
{
    if (mProcessorToEditorUpdates && position >= 0) {
        mProcessorToEditorUpdates->push(static_cast<uint32_t>(position), value, notify);
    }
}

void Vst3PluginInstance::queueLiveMidiControllerInput(int16_t channel, int16_t controller)
{
    if (mLiveMidiControllerPending.load(std::memory_order_acquire)) {
        return;
    }
    mLiveMidiChannel = channel;
    mLiveMidiController = controller;
    mLiveMidiControllerPending.store(true, std::memory_order_release);
}
