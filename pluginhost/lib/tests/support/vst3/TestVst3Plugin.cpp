// The project's VST3 test plug-in (tests only). One source, several bundles; the main
// bundle's factory lists one class per behaviour. A class id is the class's key in ASCII,
// padded with zero bytes to 16 (TestVst3Plugin.h turns a key into the 32-digit text id);
// the controller class of a key has the same id with its last byte 'C'.
//
// Classes of the main bundle (key: behaviour; the configuration grammar follows):
//   single     one object is component and edit controller; stereo in and out, 4 parameters
//   separate   component with a separate controller class (connected through IConnectionPoint)
//   fallback   like separate, but getControllerClassId fails (the host takes the first
//              controller class of the factory, which is separate's)
//
// Configuration of a class: "<flag|key=value>/..." (the table in kClasses):
//   single | separate | fallback   how the controller is reached
//   ain=2,1 aout=2          audio bus channel counts per direction ("" none; "130x2" 130 buses
//                           of 2; 6 is 5.1; -1 a bus answering -1 channels)
//   params=N                N parameters (ids 0..N-1: "Gain", "Mix", "Mode" with 2 steps, then
//                           "P<id>"); 4 by default
//
// Every call is journaled as "<call> <thread>[ <details>]", where call is
// "<role>.<method>" (role factory, module, component, controller) and thread is main (the
// thread that first asked for the factory), audio (inside process), own (a thread of the
// plug-in) or other. The journal is read through the exported tonvikTestVst3Journal and
// cleared with tonvikTestVst3JournalClear (TestClapJournal with the prefix
// "tonvikTestVst3"), and also appended to the file TONVIK_TEST_VST3_JOURNAL names (for
// plug-ins running in another process).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// --- journal -------------------------------------------------------------------------

std::mutex gJournalMutex;
std::string gJournal; // lines, each ending in '\n'
std::atomic<bool> gMainThreadKnown{false};
std::thread::id gMainThread;
thread_local char const* tThreadKind = nullptr; // "own" or "audio" where the plug-in knows

void journal(std::string const& line)
{
    std::lock_guard<std::mutex> lock(gJournalMutex);
    gJournal += line;
    gJournal += '\n';
    if (char const* path = getenv("TONVIK_TEST_VST3_JOURNAL")) {
        int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            std::string const text = line + "\n";
            ssize_t written = write(fd, text.data(), text.size());
            (void)written;
            close(fd);
        }
    }
}

std::string threadKind()
{
    if (tThreadKind != nullptr) {
        return tThreadKind;
    }
    if (gMainThreadKnown.load() && std::this_thread::get_id() == gMainThread) {
        return "main";
    }
    return "other";
}

void record(std::string const& call, std::string const& details = std::string())
{
    journal(call + " " + threadKind() + (details.empty() ? "" : " " + details));
}

// Sets the thread kind for a scope (the process call, a thread of the plug-in's own).
class ThreadKindScope {
public:
    explicit ThreadKindScope(char const* kind) : mPrevious(tThreadKind) { tThreadKind = kind; }
    ~ThreadKindScope() { tThreadKind = mPrevious; }
    ThreadKindScope(ThreadKindScope const&) = delete;
    ThreadKindScope& operator=(ThreadKindScope const&) = delete;

private:
    char const* mPrevious;
};

// --- texts ---------------------------------------------------------------------------------

void copyAscii(char16* target, size_t capacity, std::string const& text)
{
    size_t const n = std::min(capacity - 1, text.size());
    for (size_t i = 0; i < n; ++i) {
        target[i] = static_cast<char16>(static_cast<unsigned char>(text[i]));
    }
    target[n] = 0;
}

void copyText(char8* target, size_t capacity, std::string const& text)
{
    size_t const n = std::min(capacity - 1, text.size());
    std::memcpy(target, text.data(), n);
    target[n] = 0;
}

std::string fromUtf16(char16 const* text)
{
    std::string result;
    for (; text != nullptr && *text != 0; ++text) {
        result += *text < 128 ? static_cast<char>(*text) : '?';
    }
    return result;
}

std::string formatDouble(double value)
{
    char text[40];
    snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::vector<std::string> split(std::string const& text, char separator)
{
    std::vector<std::string> items;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// "2,1" or "130x2" (130 entries of 2).
std::vector<int32> parseCounts(std::string const& text)
{
    std::vector<int32> values;
    for (std::string const& item : split(text, ',')) {
        size_t const times = item.find('x');
        int32 const repeat = times == std::string::npos ? 1 : static_cast<int32>(strtol(item.c_str(), nullptr, 10));
        int32 const value = static_cast<int32>(strtol(item.c_str() + (times == std::string::npos ? 0 : times + 1), nullptr, 10));
        values.insert(values.end(), static_cast<size_t>(std::max(repeat, 0)), value);
    }
    return values;
}

// --- configuration -------------------------------------------------------------------------

enum class ControllerKind { single, separate, fallback };

struct Config {
    std::string key;
    ControllerKind controller = ControllerKind::single;
    std::vector<int32> audioIn{2};
    std::vector<int32> audioOut{2};
    int32 parameterCount = 4;
};

Config parseConfig(std::string const& key, std::string const& text)
{
    Config config;
    config.key = key;
    for (std::string const& item : split(text, '/')) {
        size_t const equals = item.find('=');
        std::string const name = item.substr(0, equals);
        std::string const value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
        if (name == "single") {
            config.controller = ControllerKind::single;
        } else if (name == "separate") {
            config.controller = ControllerKind::separate;
        } else if (name == "fallback") {
            config.controller = ControllerKind::fallback;
        } else if (name == "ain") {
            config.audioIn = parseCounts(value);
        } else if (name == "aout") {
            config.audioOut = parseCounts(value);
        } else if (name == "params") {
            config.parameterCount = static_cast<int32>(strtol(value.c_str(), nullptr, 10));
        } else if (!name.empty()) {
            fprintf(stderr, "TestVst3Plugin: unknown configuration item %s of %s\n", name.c_str(), key.c_str());
            abort();
        }
    }
    return config;
}

struct ClassEntry {
    char const* key; // at most 15 characters: the class id
    char const* subCategories;
    char const* config;
};

ClassEntry const kClasses[] = {
    {"single", "Fx", "single"},
    {"separate", "Fx|Delay", "separate"},
    {"fallback", "Fx", "fallback"},
};

constexpr int32 kClassCount = static_cast<int32>(sizeof kClasses / sizeof kClasses[0]);

void classId(char const* key, bool controller, TUID id)
{
    std::memset(id, 0, sizeof(TUID));
    std::memcpy(id, key, std::min<size_t>(strlen(key), 15));
    if (controller) {
        id[15] = 'C';
    }
}

bool hasController(ClassEntry const& entry)
{
    return parseConfig(entry.key, entry.config).controller != ControllerKind::single;
}

// The factory's listing: each class, then its controller class where it has one.
struct Listing {
    int32 entry;
    bool controller;
};

std::vector<Listing> const& listing()
{
    static std::vector<Listing> const items = [] {
        std::vector<Listing> result;
        for (int32 i = 0; i < kClassCount; ++i) {
            result.push_back({i, false});
            // fallback shares separate's controller class, which comes first.
            if (hasController(kClasses[i]) && std::string(kClasses[i].config).find("fallback") == std::string::npos) {
                result.push_back({i, true});
            }
        }
        return result;
    }();
    return items;
}

std::string idText(TUID const id)
{
    std::string text;
    char digits[3];
    for (int i = 0; i < 16; ++i) {
        snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(id[i]));
        text += digits;
    }
    return text;
}

std::string interfaceName(TUID const iid)
{
#define TEST_VST3_NAME(Interface)                                                                                     \
    if (FUnknownPrivate::iidEqual(iid, Interface::iid)) {                                                              \
        return #Interface;                                                                                             \
    }
    TEST_VST3_NAME(FUnknown)
    TEST_VST3_NAME(IPluginBase)
    TEST_VST3_NAME(IComponent)
    TEST_VST3_NAME(IAudioProcessor)
    TEST_VST3_NAME(IProcessContextRequirements)
    TEST_VST3_NAME(IEditController)
    TEST_VST3_NAME(IConnectionPoint)
#undef TEST_VST3_NAME
    return idText(iid);
}

// --- the plug-in object --------------------------------------------------------------------

// An interface of this library only: hands a connected peer its object.
class ITestVst3Object : public FUnknown {
public:
    static const FUID iid;
};
DECLARE_CLASS_IID(ITestVst3Object, 0x746F6E76, 0x696B5465, 0x73745673, 0x74334F62)
DEF_CLASS_IID(ITestVst3Object)

enum class Role { single, component, controller };

char const* roleName(Role role, bool controllerCall)
{
    if (role == Role::single) {
        return controllerCall ? "controller" : "component";
    }
    return role == Role::controller ? "controller" : "component";
}

struct Parameter {
    ParamID id;
    std::string title;
    int32 stepCount;
    double defaultValue;
    int32 flags;
};

std::vector<Parameter> makeParameters(Config const& config)
{
    std::vector<Parameter> parameters;
    for (int32 i = 0; i < config.parameterCount; ++i) {
        Parameter parameter{static_cast<ParamID>(i), "P" + std::to_string(i), 0, 0.0, ParameterInfo::kCanAutomate};
        if (i == 0) {
            parameter.title = "Gain";
            parameter.defaultValue = 0.5;
        } else if (i == 1) {
            parameter.title = "Mix";
            parameter.defaultValue = 1.0;
        } else if (i == 2) {
            parameter.title = "Mode";
            parameter.stepCount = 2;
            parameter.flags |= ParameterInfo::kIsList;
        }
        parameters.push_back(parameter);
    }
    return parameters;
}

SpeakerArrangement arrangementOf(int32 channels)
{
    switch (channels) {
    case 1: return SpeakerArr::kMono;
    case 2: return SpeakerArr::kStereo;
    case 6: return SpeakerArr::k51;
    default: return channels > 0 && channels < 64 ? (SpeakerArrangement(1) << channels) - 1 : 0;
    }
}

class TestPlugin final : public IComponent,
                   public IAudioProcessor,
                   public IProcessContextRequirements,
                   public IEditController,
                   public IConnectionPoint,
                   public ITestVst3Object {
public:
    TestPlugin(Config config, Role role) : mConfig(std::move(config)), mRole(role), mParameters(makeParameters(mConfig))
    {
        for (Parameter const& parameter : mParameters) {
            mValues.push_back(parameter.defaultValue);
        }
        for (int32 channels : mConfig.audioIn) {
            mInputArrangements.push_back(arrangementOf(channels));
        }
        for (int32 channels : mConfig.audioOut) {
            mOutputArrangements.push_back(arrangementOf(channels));
        }
    }

    // FUnknown
    tresult PLUGIN_API queryInterface(TUID const iid, void** obj) override
    {
        bool const component = mRole != Role::controller;
        bool const controller = mRole != Role::component;
        FUnknown* answer = nullptr;
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPluginBase::iid)) {
            answer = static_cast<IComponent*>(this);
            if (!component) {
                answer = static_cast<IEditController*>(this);
            }
        } else if (component && FUnknownPrivate::iidEqual(iid, IComponent::iid)) {
            answer = static_cast<IComponent*>(this);
        } else if (component && FUnknownPrivate::iidEqual(iid, IAudioProcessor::iid)) {
            answer = static_cast<IAudioProcessor*>(this);
        } else if (component && FUnknownPrivate::iidEqual(iid, IProcessContextRequirements::iid)) {
            answer = static_cast<IProcessContextRequirements*>(this);
        } else if (controller && FUnknownPrivate::iidEqual(iid, IEditController::iid)) {
            answer = static_cast<IEditController*>(this);
        } else if (mRole != Role::single && FUnknownPrivate::iidEqual(iid, IConnectionPoint::iid)) {
            answer = static_cast<IConnectionPoint*>(this);
        } else if (FUnknownPrivate::iidEqual(iid, ITestVst3Object::iid)) {
            answer = static_cast<ITestVst3Object*>(this);
        }
        if (answer == nullptr) {
            record(std::string(roleName(mRole, false)) + ".queryInterface", interfaceName(iid) + " -> kNoInterface");
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        *obj = answer;
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return ++mReferences; }
    uint32 PLUGIN_API release() override
    {
        uint32 const left = --mReferences;
        if (left == 0) {
            record(std::string(roleName(mRole, mRole == Role::controller)) + ".deleted");
            delete this;
        }
        return left;
    }

    // IPluginBase (component and controller)
    tresult PLUGIN_API initialize(FUnknown* context) override
    {
        record(std::string(roleName(mRole, mRole == Role::controller)) + ".initialize", mConfig.key);
        if (mHostContext != nullptr) {
            return kResultFalse;
        }
        mHostContext = context;
        if (mHostContext != nullptr) {
            mHostContext->addRef();
        }
        return kResultOk;
    }
    tresult PLUGIN_API terminate() override
    {
        record(std::string(roleName(mRole, mRole == Role::controller)) + ".terminate");
        if (mComponentHandler != nullptr) {
            mComponentHandler->release();
            mComponentHandler = nullptr;
        }
        if (mHostContext != nullptr) {
            mHostContext->release();
            mHostContext = nullptr;
        }
        return kResultOk;
    }

    // IComponent
    tresult PLUGIN_API getControllerClassId(TUID id) override
    {
        if (mConfig.controller == ControllerKind::separate) {
            classId(mConfig.key.c_str(), true, id);
            record("component.getControllerClassId", "kResultOk " + idText(id));
            return kResultOk;
        }
        record("component.getControllerClassId", "kResultFalse");
        return kResultFalse;
    }
    tresult PLUGIN_API setIoMode(IoMode mode) override
    {
        record("component.setIoMode", std::to_string(mode));
        return kResultOk;
    }
    int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) override
    {
        int32 count = 0;
        if (type == kAudio) {
            count = static_cast<int32>(dir == kInput ? mConfig.audioIn.size() : mConfig.audioOut.size());
        }
        record("component.getBusCount", std::string(type == kAudio ? "audio " : "event ") + (dir == kInput ? "in" : "out") + " -> " +
                                            std::to_string(count));
        return count;
    }
    tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override
    {
        record("component.getBusInfo", std::string(type == kAudio ? "audio " : "event ") + (dir == kInput ? "in " : "out ") + std::to_string(index));
        std::vector<int32> const& channels = dir == kInput ? mConfig.audioIn : mConfig.audioOut;
        if (type != kAudio || index < 0 || index >= static_cast<int32>(channels.size())) {
            return kInvalidArgument;
        }
        bus.mediaType = type;
        bus.direction = dir;
        bus.channelCount = channels[static_cast<size_t>(index)];
        std::vector<SpeakerArrangement> const& arrangements = dir == kInput ? mInputArrangements : mOutputArrangements;
        if (bus.channelCount > 0) {
            bus.channelCount = SpeakerArr::getChannelCount(arrangements[static_cast<size_t>(index)]);
        }
        copyAscii(bus.name, 128, std::string(dir == kInput ? "In " : "Out ") + std::to_string(index));
        bus.busType = index == 0 ? kMain : kAux;
        bus.flags = index == 0 ? BusInfo::kDefaultActive : 0;
        return kResultOk;
    }
    tresult PLUGIN_API getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override
    {
        record("component.activateBus", std::string(type == kAudio ? "audio " : "event ") + (dir == kInput ? "in " : "out ") +
                                            std::to_string(index) + (state ? " on" : " off"));
        return kResultOk;
    }
    tresult PLUGIN_API setActive(TBool state) override
    {
        record("component.setActive", state ? "true" : "false");
        return kResultOk;
    }
    tresult PLUGIN_API setState(IBStream* state) override { return readValues("component.setState", state); }
    tresult PLUGIN_API getState(IBStream* state) override
    {
        record("component.getState");
        return writeValues(state);
    }

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs, int32 numOuts) override
    {
        std::string details;
        for (int32 i = 0; i < numIns; ++i) {
            details += (i == 0 ? "in " : ",") + std::to_string(inputs[i]);
        }
        for (int32 i = 0; i < numOuts; ++i) {
            details += (i == 0 ? (details.empty() ? "out " : " out ") : ",") + std::to_string(outputs[i]);
        }
        record("component.setBusArrangements", details);
        if (numIns != static_cast<int32>(mInputArrangements.size()) || numOuts != static_cast<int32>(mOutputArrangements.size())) {
            return kResultFalse;
        }
        for (int32 i = 0; i < numIns; ++i) {
            if (mConfig.audioIn[static_cast<size_t>(i)] > 0) {
                mInputArrangements[static_cast<size_t>(i)] = inputs[i];
            }
        }
        for (int32 i = 0; i < numOuts; ++i) {
            if (mConfig.audioOut[static_cast<size_t>(i)] > 0) {
                mOutputArrangements[static_cast<size_t>(i)] = outputs[i];
            }
        }
        return kResultTrue;
    }
    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override
    {
        std::vector<SpeakerArrangement> const& arrangements = dir == kInput ? mInputArrangements : mOutputArrangements;
        if (index < 0 || index >= static_cast<int32>(arrangements.size())) {
            return kInvalidArgument;
        }
        arr = arrangements[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override
    {
        return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
    }
    uint32 PLUGIN_API getLatencySamples() override { return 0; }
    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override
    {
        record("component.setupProcessing", std::to_string(setup.processMode) + " " + std::to_string(setup.symbolicSampleSize) + " " +
                                                std::to_string(setup.maxSamplesPerBlock) + " " + formatDouble(setup.sampleRate));
        return kResultOk;
    }
    tresult PLUGIN_API setProcessing(TBool state) override
    {
        record("component.setProcessing", state ? "true" : "false");
        return kResultOk;
    }
    tresult PLUGIN_API process(ProcessData& data) override
    {
        ThreadKindScope scope("audio");
        record("component.process", std::to_string(data.numSamples));
        applyParameterChanges(data.inputParameterChanges);
        float const gain = mValues.empty() ? 1.0f : static_cast<float>(2.0 * mValues[0]);
        for (int32 bus = 0; bus < data.numOutputs; ++bus) {
            AudioBusBuffers& out = data.outputs[bus];
            for (int32 channel = 0; channel < out.numChannels; ++channel) {
                float* target = out.channelBuffers32 != nullptr ? out.channelBuffers32[channel] : nullptr;
                if (target == nullptr) {
                    continue;
                }
                float const* source = nullptr;
                if (bus < data.numInputs && data.inputs[bus].numChannels > 0 && data.inputs[bus].channelBuffers32 != nullptr) {
                    source = data.inputs[bus].channelBuffers32[channel % data.inputs[bus].numChannels];
                }
                for (int32 i = 0; i < data.numSamples; ++i) {
                    target[i] = source != nullptr ? source[i] * gain : 0.0f;
                }
            }
            out.silenceFlags = 0;
        }
        return kResultOk;
    }
    uint32 PLUGIN_API getTailSamples() override { return 0; }

    // IProcessContextRequirements
    uint32 PLUGIN_API getProcessContextRequirements() override
    {
        record("component.getProcessContextRequirements");
        return IProcessContextRequirements::kNeedTempo | IProcessContextRequirements::kNeedTimeSignature;
    }

    // IEditController
    tresult PLUGIN_API setComponentState(IBStream* state) override { return readValues("controller.setComponentState", state); }
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(mParameters.size()); }
    tresult PLUGIN_API getParameterInfo(int32 paramIndex, ParameterInfo& info) override
    {
        if (paramIndex < 0 || paramIndex >= static_cast<int32>(mParameters.size())) {
            return kInvalidArgument;
        }
        Parameter const& parameter = mParameters[static_cast<size_t>(paramIndex)];
        info.id = parameter.id;
        copyAscii(info.title, 128, parameter.title);
        copyAscii(info.shortTitle, 128, parameter.title.substr(0, 4));
        copyAscii(info.units, 128, "");
        info.stepCount = parameter.stepCount;
        info.defaultNormalizedValue = parameter.defaultValue;
        info.unitId = 0;
        info.flags = parameter.flags;
        return kResultOk;
    }
    tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override
    {
        if (findParameter(id) < 0) {
            return kInvalidArgument;
        }
        char text[32];
        snprintf(text, sizeof text, "%.3f", valueNormalized);
        copyAscii(string, 128, text);
        return kResultOk;
    }
    tresult PLUGIN_API getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override
    {
        if (findParameter(id) < 0 || string == nullptr) {
            return kInvalidArgument;
        }
        std::string const text = fromUtf16(string);
        char* end = nullptr;
        double const value = strtod(text.c_str(), &end);
        if (end == text.c_str()) {
            return kResultFalse;
        }
        valueNormalized = value;
        return kResultOk;
    }
    ParamValue PLUGIN_API normalizedParamToPlain(ParamID, ParamValue valueNormalized) override { return valueNormalized; }
    ParamValue PLUGIN_API plainParamToNormalized(ParamID, ParamValue plainValue) override { return plainValue; }
    ParamValue PLUGIN_API getParamNormalized(ParamID id) override
    {
        int32 const index = findParameter(id);
        return index < 0 ? 0.0 : mValues[static_cast<size_t>(index)];
    }
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override
    {
        record("controller.setParamNormalized", std::to_string(id) + " " + formatDouble(value));
        int32 const index = findParameter(id);
        if (index < 0) {
            return kInvalidArgument;
        }
        mValues[static_cast<size_t>(index)] = value;
        return kResultOk;
    }
    tresult PLUGIN_API setComponentHandler(IComponentHandler* handler) override
    {
        record("controller.setComponentHandler", handler != nullptr ? "handler" : "null");
        if (handler != nullptr) {
            handler->addRef();
        }
        if (mComponentHandler != nullptr) {
            mComponentHandler->release();
        }
        mComponentHandler = handler;
        return kResultOk;
    }
    IPlugView* PLUGIN_API createView(FIDString name) override
    {
        record("controller.createView", name != nullptr ? name : "(null)");
        return nullptr;
    }

    // IConnectionPoint
    tresult PLUGIN_API connect(IConnectionPoint* other) override
    {
        record(std::string(roleName(mRole, false)) + ".connect", other != nullptr ? "peer" : "null");
        if (other == nullptr) {
            return kInvalidArgument;
        }
        mPeer = other;
        return kResultOk;
    }
    tresult PLUGIN_API disconnect(IConnectionPoint* other) override
    {
        record(std::string(roleName(mRole, false)) + ".disconnect", other != nullptr ? "peer" : "null");
        mPeer = nullptr;
        return kResultOk;
    }
    tresult PLUGIN_API notify(IMessage* message) override
    {
        record(std::string(roleName(mRole, false)) + ".notify", message != nullptr && message->getMessageID() != nullptr ? message->getMessageID() : "(null)");
        return kResultOk;
    }

private:
    ~TestPlugin()
    {
        if (mComponentHandler != nullptr) {
            mComponentHandler->release();
        }
        if (mHostContext != nullptr) {
            mHostContext->release();
        }
    }

    int32 findParameter(ParamID id) const
    {
        for (size_t i = 0; i < mParameters.size(); ++i) {
            if (mParameters[i].id == id) {
                return static_cast<int32>(i);
            }
        }
        return -1;
    }

    void applyParameterChanges(IParameterChanges* changes)
    {
        if (changes == nullptr) {
            return;
        }
        int32 const count = changes->getParameterCount();
        for (int32 i = 0; i < count; ++i) {
            IParamValueQueue* queue = changes->getParameterData(i);
            if (queue == nullptr || queue->getPointCount() <= 0) {
                continue;
            }
            int32 offset = 0;
            ParamValue value = 0.0;
            if (queue->getPoint(queue->getPointCount() - 1, offset, value) != kResultOk) {
                continue;
            }
            record("component.parameterChange", std::to_string(queue->getParameterId()) + " " + std::to_string(queue->getPointCount()) + " " +
                                                    formatDouble(value));
            int32 const index = findParameter(queue->getParameterId());
            if (index >= 0) {
                mValues[static_cast<size_t>(index)] = value;
            }
        }
    }

    // State: "TVK3", the value count (int32) and the values (doubles), host byte order.
    tresult writeValues(IBStream* state)
    {
        if (state == nullptr) {
            return kInvalidArgument;
        }
        int32 const count = static_cast<int32>(mValues.size());
        int32 written = 0;
        if (state->write(const_cast<char*>("TVK3"), 4, &written) != kResultOk || written != 4 ||
            state->write(const_cast<int32*>(&count), 4, &written) != kResultOk || written != 4) {
            return kResultFalse;
        }
        for (double value : mValues) {
            if (state->write(&value, 8, &written) != kResultOk || written != 8) {
                return kResultFalse;
            }
        }
        return kResultOk;
    }
    tresult readValues(char const* call, IBStream* state)
    {
        if (state == nullptr) {
            record(call, "null");
            return kInvalidArgument;
        }
        char magic[4] = {};
        int32 count = 0;
        int32 read = 0;
        if (state->read(magic, 4, &read) != kResultOk || read != 4 || std::memcmp(magic, "TVK3", 4) != 0 ||
            state->read(&count, 4, &read) != kResultOk || read != 4 || count != static_cast<int32>(mValues.size())) {
            record(call, "refused");
            return kResultFalse;
        }
        std::vector<double> values(static_cast<size_t>(count));
        for (double& value : values) {
            if (state->read(&value, 8, &read) != kResultOk || read != 8) {
                record(call, "short");
                return kResultFalse;
            }
        }
        mValues = values;
        record(call, std::to_string(count) + " values");
        return kResultOk;
    }

    Config const mConfig;
    Role const mRole;
    std::atomic<uint32> mReferences{1};
    std::vector<Parameter> const mParameters;
    std::vector<double> mValues;
    std::vector<SpeakerArrangement> mInputArrangements;
    std::vector<SpeakerArrangement> mOutputArrangements;
    FUnknown* mHostContext = nullptr;
    IComponentHandler* mComponentHandler = nullptr;
    IConnectionPoint* mPeer = nullptr; // not counted: the host connects and disconnects
};

// --- the factory ---------------------------------------------------------------------------

class TestFactory final : public IPluginFactory3 {
public:
    tresult PLUGIN_API queryInterface(TUID const iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory::iid) ||
            FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory3::iid)) {
            addRef();
            *obj = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++mReferences; }
    // The factory outlives its references (it is static): the last release is journaled.
    uint32 PLUGIN_API release() override
    {
        uint32 const left = --mReferences;
        if (left == 0) {
            record("factory.released");
        }
        return left;
    }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override
    {
        record("factory.getFactoryInfo");
        if (info == nullptr) {
            return kInvalidArgument;
        }
        copyText(info->vendor, PFactoryInfo::kNameSize, "Tonvik Tests");
        copyText(info->url, PFactoryInfo::kURLSize, "");
        copyText(info->email, PFactoryInfo::kEmailSize, "");
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() override { return static_cast<int32>(listing().size()); }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override
    {
        if (index < 0 || index >= countClasses() || info == nullptr) {
            return kInvalidArgument;
        }
        Listing const& item = listing()[static_cast<size_t>(index)];
        ClassEntry const& entry = kClasses[item.entry];
        classId(entry.key, item.controller, info->cid);
        info->cardinality = PClassInfo::kManyInstances;
        copyText(info->category, PClassInfo::kCategorySize, item.controller ? kVstComponentControllerClass : kVstAudioEffectClass);
        copyText(info->name, PClassInfo::kNameSize, item.controller ? std::string(entry.key) + " controller" : entry.key);
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override
    {
        PClassInfo base;
        if (info == nullptr || getClassInfo(index, &base) != kResultOk) {
            return kInvalidArgument;
        }
        ClassEntry const& entry = kClasses[listing()[static_cast<size_t>(index)].entry];
        std::memcpy(info->cid, base.cid, sizeof(TUID));
        info->cardinality = base.cardinality;
        copyText(info->category, PClassInfo::kCategorySize, base.category);
        copyText(info->name, PClassInfo::kNameSize, base.name);
        info->classFlags = 0;
        copyText(info->subCategories, PClassInfo2::kSubCategoriesSize, entry.subCategories);
        copyText(info->vendor, PClassInfo2::kVendorSize, "Tonvik Class Vendor");
        copyText(info->version, PClassInfo2::kVersionSize, "1.2.3");
        copyText(info->sdkVersion, PClassInfo2::kVersionSize, kVstVersionString);
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        PClassInfo2 base;
        if (info == nullptr || getClassInfo2(index, &base) != kResultOk) {
            return kInvalidArgument;
        }
        std::memcpy(info->cid, base.cid, sizeof(TUID));
        info->cardinality = base.cardinality;
        copyText(info->category, PClassInfo::kCategorySize, base.category);
        copyAscii(info->name, PClassInfo::kNameSize, base.name);
        info->classFlags = 0;
        copyText(info->subCategories, PClassInfo2::kSubCategoriesSize, base.subCategories);
        copyAscii(info->vendor, PClassInfo2::kVendorSize, base.vendor);
        copyAscii(info->version, PClassInfo2::kVersionSize, base.version);
        copyAscii(info->sdkVersion, PClassInfo2::kVersionSize, base.sdkVersion);
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        *obj = nullptr;
        TUID wanted;
        std::memcpy(wanted, cid, sizeof(TUID));
        for (Listing const& item : listing()) {
            TUID id;
            ClassEntry const& entry = kClasses[item.entry];
            classId(entry.key, item.controller, id);
            if (!FUnknownPrivate::iidEqual(id, wanted)) {
                continue;
            }
            record("factory.createInstance", std::string(entry.key) + (item.controller ? " controller " : " ") + interfaceName(iid));
            Config const config = parseConfig(entry.key, entry.config);
            Role const role = item.controller ? Role::controller : config.controller == ControllerKind::single ? Role::single : Role::component;
            TestPlugin* plugin = new TestPlugin(config, role);
            tresult const result = plugin->queryInterface(iid, obj);
            plugin->release();
            return result;
        }
        record("factory.createInstance", idText(wanted) + " unknown");
        return kInvalidArgument;
    }
    tresult PLUGIN_API setHostContext(FUnknown* context) override
    {
        record("factory.setHostContext", context != nullptr ? "context" : "null");
        return kResultOk;
    }

private:
    std::atomic<uint32> mReferences{0};
};

TestFactory gFactory;

} // namespace

extern "C" {

__attribute__((visibility("default"))) bool ModuleEntry(void*)
{
    record("module.ModuleEntry");
    return true;
}

__attribute__((visibility("default"))) bool ModuleExit()
{
    record("module.ModuleExit");
    return true;
}

__attribute__((visibility("default"))) IPluginFactory* GetPluginFactory()
{
    if (!gMainThreadKnown.exchange(true)) {
        gMainThread = std::this_thread::get_id();
    }
    record("module.GetPluginFactory");
    gFactory.addRef();
    return &gFactory;
}

__attribute__((visibility("default"))) size_t tonvikTestVst3Journal(char* buffer, size_t capacity)
{
    std::lock_guard<std::mutex> lock(gJournalMutex);
    if (capacity > 0) {
        size_t const n = std::min(capacity - 1, gJournal.size());
        std::memcpy(buffer, gJournal.data(), n);
        buffer[n] = 0;
    }
    return gJournal.size();
}

__attribute__((visibility("default"))) void tonvikTestVst3JournalClear()
{
    std::lock_guard<std::mutex> lock(gJournalMutex);
    gJournal.clear();
}

} // extern "C"
