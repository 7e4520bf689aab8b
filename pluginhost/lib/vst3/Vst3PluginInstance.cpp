/*
 * Builds one live VST3 plug-in from its module's factory and takes it down again. The constructor
 * only prepares host-side objects and the parsed class id; initialize() then creates the
 * component, finds its processor and controller, connects them and gathers the optional
 * interfaces, throwing when a required part is missing. doDeleteObject() moves deletion to the
 * main thread, where the destructor unregisters leftover run-loop handlers before it lets go of
 * the component and controller. Identity questions are answered from the module's catalogue, and
 * result codes are turned into text for exceptions.
 */
#include "vst3/Vst3PluginInstance.h"

#include <algorithm>
#include <cstring>

#include "base/core/IOException.h"
#include "base/core/LockGuard.h"
#include "base/core/StringBuilder.h"
#include "plugin/host/PluginHost.h"
#include "plugin/plugins/PluginException.h"
#include "public.sdk/source/common/memorystream.h"
#include "vst3/Vst3Host.h"
#include "vst3/Vst3Plugin.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Containment with the ASCII letters folded, every other character compared exactly.
bool containsFolded(String const& text, char const* word)
{
    std::string const haystack = text.getStdString();
    size_t const length = std::strlen(word);
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Written as a sum because haystack.size() - length would wrap around for a word longer than
    // the text; this way the loop does not run and the answer is false. An empty word is found in
    // any text.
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

// A default-made FUID is all zero, which is how the controller search in initialize() tells that
// it has no class to create.
bool isAllZero(FUID const& id)
{
    TUID const& data = id.toTUID();
    return std::all_of(std::begin(data), std::end(data), [](char c) { return c == 0; });
}

// The creation-context kinds of the engine as the device context extension counts them.
constexpr int32_t CONTEXT_KIND_MAP[] = {7, 8, 1, 2, 0, 4, 5, 6, 3};

} // namespace

String Vst3PluginInstance::fromString128(String128 const text)
{
    int32_t length = 0;
    // A text that fills all 128 units need not end in a zero, so the bound is tested before the
    // unit is read.
    while (length < 128 && text[length] != 0) {
        ++length;
    }
    return String(reinterpret_cast<unsigned short const*>(text), length);
}

// --- Creation ---------------------------------------------------------------------------------------------------

Vst3PluginInstance::Vst3PluginInstance(PluginHost& host, Vst3Plugin& plugin, PluginInstanceArgs const& args)
    : PluginInstance(host, &plugin, args)
{
    // This reference is given back by release() at the end of the destructor. owned() below takes
    // over the creation reference of each object without adding another.
    mHost = new Vst3Host(this);
    mInputParameterChanges = owned(new Vst3ParameterChanges());
    mOutputParameterChanges = owned(new Vst3ParameterChanges());
    std::string const text = args.pluginId.getStdString();
    // An id that does not parse is not refused here: mClassId falls back to the default id, and
    // initialize() asks the factory for that one.
    if (!mClassId.fromString(text.c_str())) {
        mClassId = FUID();
    }
    std::fill(std::begin(mMidiSpecialParameters), std::end(mMidiSpecialParameters), -1);
}

Vst3PluginInstance::~Vst3PluginInstance()
{
    mComponentConnection = nullptr;
    mControllerConnection = nullptr;
    // Reported before the loops below empty the lists, since afterwards nothing would tell that
    // the plug-in left handlers behind.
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
        // The same guard as above: if unregisterTimer() leaves 2 entries at 2, the front one is
        // erased by hand, so each round shortens the list.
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
    // The processor and the component go after the interfaces queried from them above, and the
    // host object's reference goes later still, so the host object stays alive while the plug-in's
    // code runs in these releases.
    mProcessor = nullptr;
    mComponent = nullptr;
    if (mHost != nullptr) {
        mHost->release();
        mHost = nullptr;
    }
}

// Runs on whichever thread dropped the last reference. The host object is detached at once, even
// if the deletion itself has to wait for the main thread. The posted call names
// Object::doDeleteObject() explicitly, so it deletes the object instead of coming back here.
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
    // The cast holds because the constructor accepts only a Vst3Plugin as the module.
    return static_cast<Vst3Plugin&>(*getPlugin());
}

String Vst3PluginInstance::getClassIdString() const
{
    // Made from the parsed id by the same function that made the catalogue's keys, so the text can
    // be used directly for lookups there.
    return Vst3Plugin::classIdToString(mClassId.toTUID());
}

// Must run once after construction and before the instance is used. The steps depend on each
// other: the component must be initialized before it is queried, the controller search needs the
// processor, and the connection and state transfer need both sides. A PluginException may leave
// some members set; Vst3Plugin::createInstance() then drops the only reference and the destructor
// releases them.
void Vst3PluginInstance::initialize()
{
    Vst3Plugin& plugin = getVst3Plugin();
    IPluginFactory* factory = plugin.getFactory();
    String const classIdText = getClassIdString();
    // Always throws, so the code after a call may rely on the condition just tested.
    auto fail = [&](String const& reason) -> void {
        throw PluginException(String(StringBuilder("Could not create VST3 instance for class id ")
                                         .append(classIdText)
                                         .append(": ")
                                         .append(reason)));
    };
    // The engine's creation-context kind indexes a table: refused before the plug-in is
    // touched.
    int32_t const contextKind = getAdapterValue();
    // CONTEXT_KIND_MAP has nine entries, so 0 to 8 are the valid indexes; step 16 reads the table
    // without testing again.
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
        // Owned before the result is looked at, so an object handed over together with an error
        // code is released when fail() throws.
        IPtr<IComponent> component = owned(static_cast<IComponent*>(object));
        if (result != kResultOk) {
            fail(vst3ResultToString(result));
        }
        mComponent = component;
    }
    // 2.
    FUnknown* hostContext = static_cast<IHostApplication*>(mHost);
    // hostContext was converted through IHostApplication because the host object also serves as
    // IComponentHandler, and each interface brings its own FUnknown base. A separate controller
    // gets the same pointer in step 7.
    tresult result = mComponent->initialize(hostContext);
    if (result != kResultOk) {
        // A component that refused to initialize is released right away, before the exception
        // leaves.
        mComponent = nullptr;
        throw PluginException(String(StringBuilder("Could not initialize component: ").append(vst3ResultToString(result))));
    }
    // 3.
    {
        void* object = nullptr;
        result = mComponent->queryInterface(IAudioProcessor::iid, &object);
        if (result == kResultOk && object != nullptr) {
            // queryInterface() has already added a reference for the caller; owned() takes it
            // over, where a plain assignment would add a second one that nobody releases.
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
    // Both the plug-in's name and its vendor must match, so a plug-in of another vendor with a
    // similar name is still asked for stereo.
    bool const keepArrangement =
        ((containsFolded(name, "BreakTweaker") || containsFolded(name, "Iris 2")) && containsFolded(vendor, "iZotope")) ||
        (containsFolded(name, "VSTDynamics") && containsFolded(vendor, "Steinberg"));
    if (!keepArrangement) {
        int32 const inputs = mComponent->getBusCount(kAudio, kInput);
        int32 const outputs = mComponent->getBusCount(kAudio, kOutput);
        bool notStereo = false;
        for (BusDirection direction : {kInput, kOutput}) {
            int32 const count = direction == kInput ? inputs : outputs;
            // Looks at the first MAX_ACTIVITY_BUSES audio buses of a direction and stops at the
            // first one that is not stereo. A bus whose info cannot be read does not count as a
            // mismatch.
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
        // One odd bus makes the request cover all of the buses considered: a stereo input and a
        // mono output lead to one kStereo entry for each direction. A plug-in that is stereo
        // throughout is not called at all.
        if (notStereo) {
            int32 const inCount = std::clamp<int32>(inputs, 0, MAX_ACTIVITY_BUSES);
            int32 const outCount = std::clamp<int32>(outputs, 0, MAX_ACTIVITY_BUSES);
            // At least one element, so data() points at a real entry even when the count passed is
            // 0. A negative count from the plug-in was clamped to 0 above.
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
    // The answer is only used if neither the processor nor the component turns out to be the
    // controller itself.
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
            // The component named no controller class, so the first class of the factory with the
            // controller category is taken. If there is none, classId stays all zero and nothing
            // is created.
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
            // Owned whatever the result was, so a controller that came with an error code is
            // released here; mController then stays null and the check below throws.
            IPtr<IEditController> controller = owned(static_cast<IEditController*>(object));
            if (created == kResultOk && controller) {
                mController = controller;
                // Only a controller of its own needs initialize() here, since one that is the
                // component was initialized in step 2. The flag also decides in step 14 whether
                // there are two objects to connect and whether state has to be copied.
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
        // Stays null for the vendor excluded above, just as for a controller without the
        // interface.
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
    // The newer interface is preferred, and the component is asked before the controller. The
    // older one is looked for only when neither offers the newer, so at most one of the two
    // pointers gets set.
    if (!mContextInfoHandler2) {
        queryInto(mContextInfoHandler2, mController);
    }
    // The access flags computed next depend on these pointers: either handler contributes 3 and
    // mInfoListener contributes 1, added to the bits already set. With flags 0, a listener alone
    // gives 1, and a handler gives 3 with or without a listener.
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
        // The two sides are introduced to each other only when both offer a connection point. This
        // comes before the state transfer, so they can already exchange messages while the
        // controller takes the state.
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
            // getState() leaves the position behind the data it wrote; without going back to 0 the
            // controller would start reading at the end.
            stream->seek(0, IBStream::kIBSeekSet, nullptr);
            mController->setComponentState(stream);
        }
    }
    // 15.
    readProgramListInfo();
    // 16.
    queryInto(mDeviceContextExtension, mComponent);
    // The index was checked at the top of this method. Kind 0 is told as 7, kind 4 as 0 and kind 8
    // as 3.
    tellCreationContext(CONTEXT_KIND_MAP[contextKind]);
    // 17.
    mHardRealtimeRequirement = false;
    String const subCategories = plugin.getSubCategoriesText(classIdText);
    // A text such as "Fx|OnlyRT" settles the question without asking the plug-in. Otherwise an
    // offline setup is tried, and a refusal is taken to mean that it must run in real time.
    if (subCategories.contains("OnlyRT") || subCategories.contains("NoOfflineProcess")) {
        mHardRealtimeRequirement = true;
    } else if (mProcessor) {
        // The sample rate passes through uint32_t, so the plug-in is given a whole number.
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

// Takes a kind already translated by CONTEXT_KIND_MAP and does nothing without the extension. The
// two local strings keep the character pointers valid for the length of the call.
TONVIK_CALLS_PLUGIN_EXTENSION void Vst3PluginInstance::tellCreationContext(int32_t kind)
{
    if (mDeviceContextExtension) {
        std::string const text1 = getAdapterText1().getStdString();
        std::string const text2 = getAdapterText2().getStdString();
        mDeviceContextExtension->setCreationContext(kind, text1.c_str(), 0, text2.c_str());
    }
}

// Resets first, so it can be run again. Only unit 0 is read; if the controller, the unit
// interface, the unit or its info is missing, mProgramListId stays -1, which stands for no program
// list. The read flag is set in those cases too.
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

// --- Identity ---------------------------------------------------------------------------------------------------

String Vst3PluginInstance::getName()
{
    // Comes from the catalogue and not from the component, so it already answers while
    // initialize() is still at work, which step 5 relies on.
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

// --- Results ----------------------------------------------------------------------------------------------------

void Vst3PluginInstance::vst3ResultToString(StringBuilder& out, tresult result)
{
    // Codes without a name fall to the default, and that includes success: kResultOk gives "Error
    // code 0".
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

// Does not return. context names the call that failed, while file and line are the caller's own
// position. Unlike initialize(), it throws an IOException.
void Vst3PluginInstance::throwVst3Error(tresult result, char const* context, char const* file, int32_t line)
{
    StringBuilder message;
    message.append(context).append(" returned error code: ").append(static_cast<int32_t>(result)).append(" (");
    // kNoInterface is tested by itself because its value of -1 lies outside the run from
    // kResultFalse (1) to kOutOfMemory (6). Result 3 reads "returned error code: 3
    // (kNotImplemented)", and 42 reads "returned error code: 42 (Unknown result!)".
    if (result == kNoInterface || (result >= kResultFalse && result <= kOutOfMemory)) {
        vst3ResultToString(message, result);
    } else {
        message.append("Unknown result!");
    }
    message.append(")\n in ").append(file).append(" : ").append(line);
    throw base::core::IOException(String(message));
}
