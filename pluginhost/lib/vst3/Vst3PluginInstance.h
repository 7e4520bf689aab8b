#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstmidilearn.h"
#include "pluginterfaces/vst/ivstnoteexpression.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "pslextensions/ipslcontextinfo.h"
#include "pslextensions/ipslgainreduction.h"
#include "vst3/ProcessorToEditorParamUpdateQueue.h"
#include "vst3/Vst3ComponentExtensions.h"
#include "vst3/Vst3EventConversion.h"
#include "vst3/Vst3EventList.h"
#include "vst3/Vst3HostInstance.h"
#include "vst3/Vst3ParameterChanges.h"
#include "vst3/Vst3RunLoop.h"

class Vst3Host;
class Vst3ParameterContextMenu;
class Vst3Plugin;

// The instance of one VST3 plug-in class: creates the component and edit controller
// through the module's factory, connects them, collects the extension interfaces and
// answers the instance model's operations in VST3 terms. The plug-in sees one Vst3Host
// per instance, which this instance makes and detaches before it goes.
//
// Main thread, except: process, startProcessing and stopProcessing (the engine audio
// thread serving the instance), the event-conversion callbacks (inside process, on the
// audio thread or on the plug-in's thread that first reads a lazily filled list) and the host-context callbacks (any thread, under the host context's lock).
// The last reference may go on any thread; the teardown itself always runs on the main
// thread.
//
// The members live in sources by concern, in this order: Vst3PluginInstance.cpp (creation,
// teardown, identity, result texts), Vst3PluginInstanceBuses.cpp (buses and activation),
// Vst3PluginInstanceProcess.cpp (the process call and its native audio context),
// Vst3PluginInstanceParameters.cpp (parameters and programs, the event conversion's view),
// Vst3PluginInstanceEditor.cpp (view and controller queries, the editor, note names,
// main-thread idle, the run loop) and Vst3PluginInstancePresets.cpp (presets and state).
// The plug-in's calls on the host reach Vst3Host (Vst3Host.cpp), which asks the instance
// through Vst3HostInstance. The VST3-only concerns follow: Vst3PluginInstanceContextMenu.cpp
// (parameter context menus and debug actions) and Vst3PluginInstanceChannelContext.cpp
// (channel context information).
class Vst3PluginInstance : public PluginInstance,
                           public Vst3HostInstance,
                           public Vst3EventConversion::Instance,
                           public Vst3EventConversion::OutputFaults {
public:
    // Audio buses beyond these are never switched by the engine (their activity bits).
    static constexpr int32_t MAX_ACTIVITY_BUSES = 128;
    // Channels per direction the engine's buses may declare altogether.
    static constexpr int32_t MAX_CHANNELS = 1024;
    // Parameters the instance can manage; a larger count is cut here.
    static constexpr int32_t MAX_PARAMETERS = 65535;
    // Buses of each direction that take part in processing.
    static constexpr int32_t MAX_PROCESS_BUSES = 64;
    // Event input buses read for MIDI controller assignments.
    static constexpr int32_t MAX_MIDI_MAPPING_BUSES = 128;
    // Value texts read for a stepped parameter: its first 51 steps.
    static constexpr int32_t MAX_VALUE_TEXTS = 50;

    // --- Creation (Vst3PluginInstance.cpp) --------------------------------------------------------
    // Called only by Vst3Plugin::createInstance, which then calls initialize. Makes no
    // call into the plug-in. A class id that does not parse leaves the id all zero.
    // The plug-in id of the arguments is the class id.
    Vst3PluginInstance(PluginHost& host, Vst3Plugin& plugin, PluginInstanceArgs const& args);
    ~Vst3PluginInstance() override;

    // Creates and wires the plug-in. Throws PluginException (error code 0).
    virtual void initialize();
    // Detaches the host context, then deletes the instance on the main thread (posted
    // there when the last reference went on another thread).
    void doDeleteObject() override;

    // --- Identity (Vst3PluginInstance.cpp) --------------------------------------------------------
    virtual base::core::String getFormatVersionString() { return "3"; }
    bool hasPlugin() override { return mComponent != nullptr; }
    bool hasHardRealtimeRequirement() override { return mHardRealtimeRequirement; }
    base::core::String getName() override;
    base::core::String getVendor() override;
    base::core::String getPluginId() override;
    base::core::String getCategoryName() override;
    base::core::String getVersion() override;

    // --- Buses and activation (Vst3PluginInstanceBuses.cpp) --------------------------------------
    std::vector<int32_t> getCategories() override;
    bool hasEventInput() override;
    bool hasEventOutput() override;
    bool receivesSysexEvents() override { return false; }
    bool supportsMpe() override { return false; }
    // Indices 0 to 127; a larger (or negative) one throws before anything is stored.
    void setAudioInputBusActive(int32_t bus, bool active) override;
    void setAudioOutputBusActive(int32_t bus, bool active) override;
    int32_t getLatency() override;
    void activate() override;
    void deactivate() override;
    void shutdown() override;
    void startProcessing() override;
    void stopProcessing() override;
    void reset() override {}
    void reactivate() override;
    void updateHardwareChannelMapping(int32_t inputLeft, int32_t inputRight) override;
    void getAudioInputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) override;
    void getAudioOutputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) override;

    // --- Processing (Vst3PluginInstanceProcess.cpp) ----------------------------------------------
    void createNativeAudioContext(PluginIOState& state) override;
    int32_t process(int32_t frames, bool inputActive) override;
    // Vst3EventConversion::OutputFaults: each kind once, through pluginMisbehaving.
    void outputEventFault(Vst3EventConversion::OutputFault fault, base::core::String const& message) override;

    // --- Parameters and programs (Vst3PluginInstanceParameters.cpp) ------------------------------
    int32_t getProgramCount() override;
    base::core::String getProgramName(int32_t program) override;
    int32_t getCurrentProgram() override { return mCurrentProgram; }
    void queueProgramChange(int32_t program) override;
    void setCurrentProgram(int32_t program) override;
    base::core::String getParameterValueText(PluginParameterInfo& parameter) override;
    base::core::String getParameterValueTextForValue(PluginParameterInfo& parameter, double value) override;
    double getParameterValue(uint32_t id) override;
    void handlePluginChangedNormalizedValue(int32_t pluginIndex, uint32_t id, double value) override;
    bool usesParameterIndexAsId() override { return false; }
    base::core::SmartPtr<NotAutomatableParameterValues> getNotAutomatableParameterValues() override;
    void scanParameters() override;
    void parameterListRebuilt() override;
    void updateParameterInfos(PluginParameterInfo& parameter) override;
    // The main-thread end of the processor-to-editor updates.
    void publishParameterUpdate(int32_t position, double value, bool notify);
    // Main thread: hands the published batch of processor-to-editor updates, if one
    // waits, to publishParameterUpdate (the last step of the idle pass).
    void deliverProcessorToEditorUpdates();

    // Vst3EventConversion::Instance: inside process, no lock, no allocation.
    bool getMidiControllerParameter(int32_t channel, int32_t controller, uint32_t& id) override;
    bool getChannelPressureParameter(int32_t channel, uint32_t& id) override;
    bool getPitchBendParameter(int32_t channel, uint32_t& id) override;
    int32_t getParameterIndexForId(uint32_t id) override;
    void pushParameterUpdate(int32_t position, double value, bool notify) override;
    void queueLiveMidiControllerInput(int16_t channel, int16_t controller) override;
    void queueProgramChange(int32_t index, int32_t sampleOffset) override;
    Vst3ParameterChanges& getInputParameterChanges() override { return *mInputParameterChanges; }
    Steinberg::Vst::INoteExpressionController* getNoteExpressionController() override
    {
        return mNoteExpressionController.get();
    }

    // --- Editor: view and controller queries, editor, note names, idle, run loop
    //     (Vst3PluginInstanceEditor.cpp) ----------------------------------------------------------
    bool supportsNoteExpressions() override;
    // Whether the note-expression controller offers the type on the bus and channel.
    virtual bool supportsNoteExpressionType(int32_t busIndex, int16_t channel, uint32_t typeId);
    bool supportsEditorDpiScaling() override;
    double getParameterValueFromText(PluginParameterInfo& parameter, base::core::String const& text) override;
    bool hasEditor() override;
    bool isEditorResizable() override;
    bool constrainEditorSize(int32_t& width, int32_t& height) override;
    bool onEditorWheel(float distance);
    bool onEditorKeyDown(uint16_t key, int16_t keyCode, uint16_t modifiers);
    bool onEditorKeyUp(uint16_t key, int16_t keyCode, uint16_t modifiers);
    bool onEditorFocus(bool focus);
    void checkEditorSize(int32_t& width, int32_t& height);
    // Ends with deliverProcessorToEditorUpdates.
    void onMainThreadIdle() override;
    void onEditorIdle() override;
    bool needsEditorIdle() override;
    void setEditorSize(int32_t width, int32_t height) override;
    // A new view of the controller with the host as its frame; null when there is none.
    // The caller decides whether it becomes mView.
    Steinberg::IPtr<Steinberg::IPlugView> createView();
    bool findNoteExpressionInfo(int32_t busIndex, int16_t channel, uint32_t typeId,
                                Steinberg::Vst::NoteExpressionTypeInfo& info);
    base::core::String getNoteName(int32_t channel, int32_t key) override;
    bool prefersFloatingEditor() override;
    void closeEditor() override;
    bool createEditor() override;
    void setEditorContentScaleFactor(double factor) override;
    bool getPluginSize(int32_t& width, int32_t& height) override;
    bool attachEditor() override;
    bool openFloatingEditor(uint32_t parentWindow) override;
    void setFloatingEditorTitle(base::core::String const& title) override;
    bool resizePlugin(int32_t width, int32_t height) override;

    // --- Presets and state (Vst3PluginInstancePresets.cpp) ---------------------------------------
    void loadPresetFile(base::core::String const& path) override;
    void savePresetFile(base::core::String const& path) override;
    void saveState(base::core::OutputStream& out) override;
    void loadState(base::core::InputStream& in) override;

    // --- Host callbacks: Vst3HostInstance, what the host context asks of the instance ------------
    PluginInstance& getPluginInstance() override { return *this; }
    int32_t getParameterIndexById(Steinberg::Vst::ParamID id) override { return getParameterIndexForId(id); }
    void markIoBusNamesChanged() override; // Vst3PluginInstance.cpp
    // The editor (Vst3PluginInstanceEditor.cpp).
    Steinberg::IPlugView* getView() override { return mView.get(); }
    void requestWindowResize(int32_t width, int32_t height) override;
    // The run loop (Vst3PluginInstanceEditor.cpp).
    Steinberg::tresult registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                            Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                     Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;
    // Parameter context menus (Vst3PluginInstanceContextMenu.cpp).
    Steinberg::Vst::IContextMenu* createParameterContextMenu(Steinberg::IPlugView* view,
                                                             Steinberg::Vst::ParamID id) override;

    // --- parameter context menus and debug actions (Vst3PluginInstanceContextMenu.cpp) ------------
    void invokeDebugAction(base::core::String const& name) override;
    // The caller owns the one reference; null when no menu can be made.
    Vst3ParameterContextMenu* createParameterContextMenu(uint32_t id);
    void showParameterContextMenu(uint32_t id, int32_t x, int32_t y);
    // Any thread: runs on the main thread.
    void invokeClientParameterAction(uint32_t id, int32_t action);

    // --- channel context (Vst3PluginInstanceChannelContext.cpp) -----------------------------------
    void setChannelName(base::core::String const& name) override;
    void setChannelColor(int32_t color) override;
    void setChannelIndex(int32_t index) override;
    void setChannelId(base::core::String const& id) override;
    void setChannelParameterValue(int32_t index, double value) override;
    void setChannelSendCount(int32_t count) override;
    void setIsChannelSelected(bool selected) override;
    void setIsChannelVisible(bool visible) override;
    void setIsCursorChannel(bool cursor) override;
    void notifyPresonusContextInfoChange(char const* id);

    // --- results (Vst3PluginInstance.cpp) ---------------------------------------------------------
    // Appends the name of a VST3 result ("kResultFalse" ..., else "Error code " and the value).
    static void vst3ResultToString(base::core::StringBuilder& out, Steinberg::tresult result);
    static base::core::String vst3ResultToString(Steinberg::tresult result);
    // Throws base::core::IOException naming the result, the context and the source line.
    [[noreturn]] static void throwVst3Error(Steinberg::tresult result, char const* context, char const* file,
                                            int32_t line);

    // --- used by the VST3 parts -------------------------------------------------------------------
    Vst3Plugin& getVst3Plugin() const;
    Vst3Host* getHost() const { return mHost; }
    Steinberg::FUID const& getClassId() const { return mClassId; }
    base::core::String getClassIdString() const;
    Steinberg::Vst::IComponent* getComponent() const { return mComponent.get(); }
    Steinberg::Vst::IAudioProcessor* getProcessor() const { return mProcessor.get(); }
    Steinberg::Vst::IEditController* getController() const { return mController.get(); }
    bool isControllerSeparate() const { return mControllerIsSeparate; }
    std::vector<uint32_t> const& getParameterIdsByIndex() const { return mParameterIdsByIndex; }
    std::bitset<MAX_ACTIVITY_BUSES> const& getActiveInputBuses() const { return mActiveInputBuses; }
    std::bitset<MAX_ACTIVITY_BUSES> const& getActiveOutputBuses() const { return mActiveOutputBuses; }

    // One event handler registration of the plug-in's run loop.
    using EventHandlerEntry = Vst3RunLoopEventHandler;
    // One timer of the plug-in's run loop.
    using TimerEntry = Vst3RunLoopTimer;

protected:
    // A text of the controller: at most 128 UTF-16 units, up to the first zero.
    static base::core::String fromString128(Steinberg::Vst::String128 const text);
    // Fills `field` with the interface `object` answers; empty unless kResultOk.
    template <typename Interface>
    static void queryInto(Steinberg::IPtr<Interface>& field, Steinberg::FUnknown* object)
    {
        field = nullptr;
        if (object == nullptr) {
            return;
        }
        void* answer = nullptr;
        if (object->queryInterface(Interface::iid, &answer) == Steinberg::kResultOk && answer != nullptr) {
            field = Steinberg::owned(static_cast<Interface*>(answer));
        }
    }

    // Creation: the device context extension's creation context, when the component has one.
    void tellCreationContext(int32_t kind);
    // Reads the root unit's program list id (the program-list information).
    void readProgramListInfo();

    // Buses and activation: the shared bus reader of the two bus queries.
    void getBus(Steinberg::Vst::BusDirection direction, std::vector<base::core::SmartPtr<PluginAudioBus>>& buses);
    void setAudioBusActive(Steinberg::Vst::BusDirection direction, int32_t bus, bool active);
    void applyBusArrangements();
    void activateBussesOfType();

    // Parameters: the guarded parameter description: false (reported once) when unreadable.
    bool readParameterInfo(int32_t position, Steinberg::Vst::ParameterInfo& info);
    // Takes the id out of the MIDI controller and special tables.
    void removeFromMidiTables(uint32_t id);

    // Processing: the audio-thread steps of process.
    void applyProcessState(uint8_t const* transport);
    void applyPendingProgramChange();
    // Whether converting the engine's events does more than fill the input lists (MIDI
    // mappings, MIDI learn, program changes, note-expression lookups); the process call
    // reads the answer of the last parameter scan (mEngineEventsHaveEffects).
    bool engineEventsHaveEffects() const;
    // The fills of the input lists (Vst3InputFill), on whichever thread first reads one.
    static void fillParameterChanges(void* owner);
    static void fillInputEvents(void* owner);
    void pushOutputParameterChanges();

    // The fields, in their teardown order's reverse where it matters.
    Vst3Host* mHost = nullptr; // one owned reference; the host context of the plug-in
    Steinberg::IPtr<Steinberg::Vst::IComponent> mComponent;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> mProcessor;
    Steinberg::IPtr<Steinberg::Vst::IAudioPresentationLatency> mPresentationLatency;
    Steinberg::IPtr<Steinberg::Vst::IEditController> mController;
    Steinberg::IPtr<Steinberg::Vst::IEditController2> mController2;
    Steinberg::IPtr<Steinberg::Vst::IEditControllerHostEditing> mHostEditing;
    Steinberg::IPtr<Steinberg::Vst::IUnitInfo> mUnitInfo;
    Steinberg::IPtr<Steinberg::Vst::IUnitData> mUnitData;
    Steinberg::IPtr<Steinberg::Vst::IProgramListData> mProgramListData;
    Steinberg::IPtr<Steinberg::Vst::INoteExpressionController> mNoteExpressionController;
    Steinberg::IPtr<Steinberg::Vst::IMidiMapping> mMidiMapping;
    Steinberg::IPtr<Steinberg::Vst::IMidiLearn> mMidiLearn;
    Steinberg::IPtr<Steinberg::Vst::ChannelContext::IInfoListener> mInfoListener;
    bool mChannelInfoUpdatePending = false;
    Steinberg::IPtr<Steinberg::IPlugView> mView;
    Steinberg::IPtr<Steinberg::IPlugViewContentScaleSupport> mContentScaleSupport;
    Steinberg::IPtr<Tonvik::Vst3::IPresetFileLoading> mPresetFileLoader;
    Steinberg::IPtr<Tonvik::Vst3::IPresetContainerFileLoading> mPresetContainerLoader;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> mComponentConnection;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> mControllerConnection;
    Steinberg::IPtr<Tonvik::Vst3::ProcessStateExtension> mProcessStateExtension;
    Steinberg::IPtr<Tonvik::Vst3::DeviceContextExtension> mDeviceContextExtension;
    Steinberg::IPtr<Vst3ParameterChanges> mInputParameterChanges;
    Steinberg::IPtr<Vst3ParameterChanges> mOutputParameterChanges;
    Steinberg::IPtr<Presonus::IContextInfoHandler> mContextInfoHandler;
    Steinberg::IPtr<Presonus::IContextInfoHandler2> mContextInfoHandler2;
    std::vector<base::core::String> mPendingContextInfoIds;
    Steinberg::IPtr<Presonus::IGainReductionInfo> mGainReductionInfo;
    bool mControllerIsSeparate = false;
    bool mProcessStateFirst = false;  // audio thread: last values given to mProcessStateExtension
    bool mProcessStateSecond = false;
    int32_t mSilentFrameCount = 0; // audio thread
    std::atomic<bool> mProcessesFloat{false}; // canProcessSampleSize(kSample32) at the last set-up
    Steinberg::FUID mClassId;
    int32_t mCurrentProgram = -1;
    Steinberg::Vst::UnitInfo mRootUnitInfo{};
    int32_t mProgramListId = -1;
    bool mProgramListInfoRead = false;
    base::core::SmartPtr<PluginParameterInfo> mProgramChangeParameter;
    std::atomic<bool> mProgramChangePending{false};
    std::atomic<int32_t> mPendingProgram{0};
    std::unordered_map<uint16_t, uint32_t> mMidiControllerParameters;
    int32_t mMidiSpecialParameters[32];
    bool mPitchBendIsAutomatable = false;
    std::unordered_map<uint32_t, int32_t> mParameterIndexById;
    std::vector<uint32_t> mParameterIdsByIndex;
    std::vector<std::pair<int32_t, uint32_t>> mNotAutomatableParameters;
    // The controller position of each entry of the engine's parameter list, which is
    // what the engine's parameter records name; rebuilt with the list.
    std::vector<int32_t> mPluginIndexByListIndex;
    // Per entry of that list, the queue a fill of the input changes gave it (audio thread;
    // sized with the list). A queue counts only when its fill number is the current one.
    struct RecordQueue {
        uint32_t fill = 0;
        Vst3ParamValueQueue* queue = nullptr;
    };
    std::vector<RecordQueue> mRecordQueues;
    uint32_t mRecordFill = 0;
    // Until the parameters are scanned the events are converted before every call.
    std::atomic<bool> mEngineEventsHaveEffects{true};
    std::vector<double> mNotAutomatableValues;
    std::unique_ptr<ProcessorToEditorParamUpdateQueue> mProcessorToEditorUpdates;
    std::bitset<MAX_ACTIVITY_BUSES> mActiveInputBuses;
    std::bitset<MAX_ACTIVITY_BUSES> mActiveOutputBuses;

    // Misbehaviour once-flags, one per fault kind.
    std::atomic<bool> mEventHandlersLeftReported{false};
    std::atomic<bool> mTimersLeftReported{false};
    std::atomic<bool> mInvalidInputBusReported{false};
    std::atomic<bool> mInvalidOutputBusReported{false};
    std::atomic<bool> mTooManyInputChannelsReported{false};
    std::atomic<bool> mTooManyOutputChannelsReported{false};
    std::atomic<bool> mParameterInfoFailedReported{false};
    std::atomic<bool> mAutomatableMidiParameterReported{false};
    std::atomic<bool> mDuplicateParameterIdsReported{false};
    std::atomic<bool> mNoteOnPitchReported{false};
    std::atomic<bool> mNoteOnVelocityReported{false};
    std::atomic<bool> mNoteOffPitchReported{false};
    std::atomic<bool> mNoteOffVelocityReported{false};
    std::atomic<bool> mPolyPressurePitchReported{false};
    std::atomic<bool> mPolyPressureValueReported{false};

    bool mHardRealtimeRequirement = false;
    std::vector<EventHandlerEntry> mEventHandlers; // under the host's event-loop mutex
    std::vector<TimerEntry> mTimers;               // under the host's event-loop mutex
    Vst3RunLoop::Faults mRunLoopFaults; // the run loop's once-reported faults
    std::atomic<int32_t> mInputPresentationLatency{-1};
    std::atomic<int32_t> mOutputPresentationLatency{-1};
    std::atomic<bool> mLiveMidiControllerPending{false};
    int16_t mLiveMidiChannel = -1;
    int16_t mLiveMidiController = -1;
    Vst3NoteIdTable mOutputNotes; // audio thread
    // The block the input fills read: set by the process call before it binds them.
    Vst3EventList* mFillEvents = nullptr;
    uint32_t mFillFrames = 0;
};

// Throws the IOException of throwVst3Error for a failed call, naming this source line.
#define THROW_VST3_ERROR(result, context) throwVst3Error((result), (context), __FILE__, __LINE__)
