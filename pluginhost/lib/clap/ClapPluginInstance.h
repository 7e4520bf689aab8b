#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "clap/ClapEventConversion.h"
#include "clap/ClapStateFile.h"
#include "clap/abi/ClapAbi.h"
#include "clap/abi/ClapExtensions.h"

#include "plugin/host/LockedSharedPtr.h"
#include "plugin/instance/PluginInstance.h"

class ClapEventList;
class ClapParallelJob;
class ClapPlugin;

// The instance of one CLAP plug-in: owns the plug-in object its library's factory made,
// presents the host side of the interface to it (one clap_host record and the static host
// extension tables, which find the instance through host_data), reads the plug-in's
// extension tables once and answers the instance model's operations in CLAP terms.
//
// Main thread, except: process and the start, stop and reset of processing (the engine
// audio thread serving the instance), the clap_host callbacks and the host extension
// callbacks (any thread; those that change host state hop to the main thread).
//
// The members live in sources by concern, in the order of the sections below:
// ClapPluginInstance.cpp (creation, the extension query, identity and shutdown),
// ClapPluginInstanceBuses.cpp (audio and note ports, activation, voice info),
// ClapPluginInstanceProcess.cpp (the process call, its native audio context and the
// thread pool), ClapPluginInstanceParameters.cpp (parameters, their audio-thread table
// and flushes), ClapPluginInstanceEditor.cpp (the plug-in's "clap.gui" and its host
// callbacks), ClapPluginInstancePresets.cpp (state, preset load and state files) and
// ClapPluginInstanceHost.cpp (the clap_host callbacks, those of the thread-check, log,
// state, latency, port and thread-pool extensions, and every host extension table).
// The further extensions keep a source each, with their host callbacks:
// ClapPluginInstanceNoteNames.cpp (note names, remote controls, voice info changes),
// ClapPluginInstanceMiniCurve.cpp, ClapPluginInstanceTrackInfo.cpp,
// ClapPluginInstanceUndo.cpp, ClapPluginInstanceContextMenu.cpp,
// ClapPluginInstanceTransport.cpp, ClapPluginInstanceScratch.cpp and ClapTimerSupport.cpp
// (timers and file descriptors).
class ClapPluginInstance : public PluginInstance {
public:
    // How many parallel runs one process call may hand to the thread pool; later requests
    // of the same call run on the audio thread.
    static constexpr int32_t THREAD_POOL_JOBS = 16;
    static constexpr uint32_t MAX_PARAMETERS = 65535;

    // --- Creation ----------------------------------------------------------------------------------
    // Constructs and initialises an instance; throws PluginException when the plug-in
    // cannot be created or initialised.
    static base::core::SmartPtr<ClapPluginInstance> create(PluginHost& host, ClapPlugin& plugin,
                                                           PluginInstanceArgs const& args);

    ClapPluginInstance(PluginHost& host, ClapPlugin& plugin, PluginInstanceArgs const& args);
    ~ClapPluginInstance() override;

    // Creates and initialises the plug-in, prepares the thread-pool jobs and reads the
    // extensions. Throws PluginException.
    void initialize();
    void shutdown() override;
    // Reads the plug-in's extension tables once; refused (and reported) before
    // create_plugin has returned.
    void queryPluginExtensions();
    // True on the main thread; otherwise reports the wrong thread (on every call) and
    // answers false. Callers go on with their work.
    bool checkMainThread(char const* name);

    clap_plugin const* getClapPlugin() const { return mPlugin; }
    clap_host const* getClapHost() const { return &mHost; }
    base::core::String const& getLastPluginError() const { return mLastPluginError; }

    // --- Identity ----------------------------------------------------------------------------------
    bool hasPlugin() override { return mPlugin != nullptr; }
    std::vector<int32_t> getCategories() override;
    bool hasEventInput() override { return mHasNoteInput; }
    bool hasEventOutput() override { return mHasNoteOutput; }
    bool receivesSysexEvents() override { return mHasNoteInput; }
    bool supportsMpe() override { return mNoteDialect == CLAP_NOTE_DIALECT_MIDI_MPE; }
    bool usesMpe() override { return mNoteDialect == CLAP_NOTE_DIALECT_MIDI_MPE; }
    bool supportsNoteExpressions() override { return mNoteDialect == CLAP_NOTE_DIALECT_CLAP; }
    bool supportsEditorDpiScaling() override { return true; }
    bool hasHardRealtimeRequirement() override;
    base::core::String getName() override;
    base::core::String getVendor() override;
    base::core::String getPluginId() override;
    base::core::String getCategoryName() override { return base::core::String(); }
    base::core::String getVersion() override;
    int32_t getLatency() override;

    // --- Buses and activation ----------------------------------------------------------------------
    void setAudioInputBusActive(int32_t bus, bool active) override;
    void setAudioOutputBusActive(int32_t bus, bool active) override;
    void getAudioInputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) override;
    void getAudioOutputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) override;
    void activate() override;
    void deactivate() override;
    void startProcessing() override;
    void stopProcessing() override;
    void reset() override;
    void updateVoiceInfo() override;
    // Chooses the note dialect spoken to the first note input port.
    void chooseNoteDialect();
    uint32_t getNoteDialect() const { return static_cast<uint32_t>(mNoteDialect); }

    // --- Processing --------------------------------------------------------------------------------
    void createNativeAudioContext(PluginIOState& state) override;
    // Audio thread; reached through processAudio.
    int32_t process(int32_t frames, bool inputActive) override;
    // A job's task: the plug-in's exec for one index.
    void threadPoolExec(uint32_t taskIndex);

    // --- Parameters and programs -------------------------------------------------------------------
    bool usesParameterIndexAsId() override { return false; }
    void scanParameters() override;
    void parameterListRebuilt() override { publishParameterTable(); }
    void updateParameterInfos(PluginParameterInfo& parameter) override;
    double getParameterValue(uint32_t id) override;
    double getParameterValueFromText(PluginParameterInfo& parameter, base::core::String const& text) override;
    base::core::String getParameterValueText(PluginParameterInfo& parameter) override;
    base::core::String getParameterValueTextForValue(PluginParameterInfo& parameter, double value) override;
    void setParameterMappingIndication(uint32_t id, bool mapped, uint8_t red, uint8_t green, uint8_t blue,
                                       base::core::String const& label,
                                       base::core::String const& description) override;
    void setParameterAutomationIndication(uint32_t id, int32_t automationState, uint8_t red, uint8_t green,
                                          uint8_t blue) override;
    std::vector<clap_param_info> const& getParamInfos() const { return mParamInfos; }
    clap_plugin_params const* getParamsExtension() const { return mParams; }
    // CLAP plug-ins have no programs.
    int32_t getProgramCount() override { return 0; }
    base::core::String getProgramName(int32_t) override { return base::core::String(); }
    int32_t getCurrentProgram() override { return 0; }
    void queueProgramChange(int32_t) override {}
    void setCurrentProgram(int32_t) override {}

    // --- Editor (the plug-in's "clap.gui", X11 only) ---------------------------------------------------
    bool hasEditor() override;
    bool prefersFloatingEditor() override;
    bool isEditorResizable() override;
    bool constrainEditorSize(int32_t& width, int32_t& height) override;
    bool getEditorResizeHints(bool& preserveAspectRatio, uint32_t& numerator, uint32_t& denominator) override;
    void closeEditor() override;
    void hideEditor() override;
    void showEditor() override;
    bool createEditor() override;
    void setEditorContentScaleFactor(double factor) override;
    bool getPluginSize(int32_t& width, int32_t& height) override;
    bool attachEditor() override;
    bool openFloatingEditor(uint32_t parentWindow) override;
    void setFloatingEditorTitle(base::core::String const& title) override;
    bool resizePlugin(int32_t width, int32_t height) override;
    void setEditorSize(int32_t width, int32_t height) override;
    bool isGuiCreated() const { return mGuiCreated; }

    // --- Presets and state (ClapStateFile); failures throw base::core::IOException ------------------------
    void loadPresetFile(base::core::String const& path) override;
    void savePresetFile(base::core::String const& path) override;
    void saveState(base::core::OutputStream& out) override;
    void loadState(base::core::InputStream& in) override;

    // --- Note names and remote controls (ClapPluginInstanceNoteNames.cpp) ------------------------------
    // Key names are asked for all 16 channels.
    bool hasPerChannelNoteNames() override { return true; }
    // Main thread; reads the names on first use.
    base::core::String getNoteName(int32_t channel, int32_t key) override;
    void getRemoteControlsPages(std::vector<RemoteControlsPage>& pages) override;
    // Main thread: reads the plug-in's note-name table afresh.
    void readNoteNames();
    // The most a plug-in may list: one name for every (channel or any, key or any) pair,
    // and pages of remote controls; the excess is reported and ignored.
    static constexpr uint32_t MAX_NOTE_NAMES = 129 * 129;
    static constexpr uint32_t MAX_REMOTE_CONTROLS_PAGES = 1024;

    // --- The mini curve display and gain metering (ClapPluginInstanceMiniCurve.cpp) --------------------
    bool hasGainAdjustmentMetering() override;
    bool isMiniCurveDisplayDynamic() override { return mMiniCurveDisplayDynamic; }
    bool hasMiniCurveDisplay() override;
    std::vector<MiniCurveDisplayCurve> renderMiniCurve() override;
    void fetchMiniCurveDisplayData() override;
    void setMiniCurveDisplayIsObserved(bool observed) override;
    void onEditorIdle() override;
    bool needsEditorIdle() override { return true; }
    static constexpr uint32_t MINI_CURVE_VALUES = 128;
    static constexpr uint32_t MAX_MINI_CURVES = 64;

    // --- The mixer channel and the project location (ClapPluginInstanceTrackInfo.cpp) ------------------
    void setChannelPurpose(int32_t purpose) override;
    void setChannelName(base::core::String const& name) override;
    void setChannelColor(int32_t color) override;
    bool wantsPluginProjectLocation() override;
    void setPluginProjectLocation(std::vector<PluginProjectLocationElement> const& elements) override;
    // `text` as zero-terminated UTF-8 in `capacity` bytes, cut before the character that
    // does not fit.
    static void copyUtf8(char* target, size_t capacity, std::string const& text);

    // --- Undo deltas and the undo context (ClapPluginInstanceUndo.cpp) --------------------------------
    bool canUseUndoDeltaFormat(int32_t formatVersion) override;
    using PluginInstance::askPluginToApplyRedoDelta;
    using PluginInstance::askPluginToApplyUndoDelta;
    void askPluginToApplyRedoDelta(std::vector<uint8_t> const& delta, int32_t formatVersion) override;
    void askPluginToApplyUndoDelta(std::vector<uint8_t> const& delta, int32_t formatVersion) override;
    void setUndoName(base::core::String const& name) override;
    void setCanUndo(bool canUndo) override;
    void setRedoName(base::core::String const& name) override;
    void setCanRedo(bool canRedo) override;

    // --- Scratch memory (ClapPluginInstanceScratch.cpp) ---------------------------------------------------
    static constexpr uint32_t MAX_SCRATCH_MEMORY = 131072;

    // --- Timers and file descriptors (ClapTimerSupport.cpp) ---------------------------------------------
    // The timer ids (timerfd numbers) and plug-in descriptors registered now.
    std::vector<int32_t> const& getTimers() const { return mTimers; }
    std::vector<int32_t> const& getPosixFds() const { return mPosixFds; }

    // --- Host callbacks ------------------------------------------------------------------------------
    // What the host extension tables (ClapPluginInstanceHost.cpp) point at; each finds its
    // instance through host_data. Any thread unless said otherwise.
    // The clap_host callbacks (ClapPluginInstanceHost.cpp).
    static void const* clapGetExtension(clap_host const* host, char const* id);
    static void clapRestartPlugin(clap_host const* host);
    static void clapRequestProcess(clap_host const* host);
    static void clapRequestCallback(clap_host const* host);
    // Threads, log, state, latency, ports and the thread pool (ClapPluginInstanceHost.cpp).
    static bool clapIsMainThread(clap_host const* host);
    static bool clapIsAudioThread(clap_host const* host);
    static void clapLog(clap_host const* host, clap_log_severity severity, char const* message);
    static void clapStateMarkDirty(clap_host const* host);
    static void clapLatencyChanged(clap_host const* host);
    static bool clapAudioPortsIsRescanFlagSupported(clap_host const* host, uint32_t flag);
    static void clapAudioPortsRescan(clap_host const* host, uint32_t flags);
    static uint32_t clapNotePortsSupportedDialects(clap_host const* host);
    static void clapNotePortsRescan(clap_host const* host, uint32_t flags);
    static bool clapThreadPoolRequestExec(clap_host const* host, uint32_t taskCount);
    // Parameters (ClapPluginInstanceParameters.cpp).
    static void clapParamsRescan(clap_host const* host, clap_param_rescan_flags flags);
    static void clapParamsClear(clap_host const* host, clap_id id, clap_param_clear_flags flags);
    static void clapParamsRequestFlush(clap_host const* host);
    // The editor (ClapPluginInstanceEditor.cpp).
    static void clapGuiResizeHintsChanged(clap_host const* host);
    static bool clapGuiRequestResize(clap_host const* host, uint32_t width, uint32_t height);
    static bool clapGuiRequestShow(clap_host const* host);
    static bool clapGuiRequestHide(clap_host const* host);
    static void clapGuiClosed(clap_host const* host, bool wasDestroyed);
    // Note names, remote controls and voice info (ClapPluginInstanceNoteNames.cpp).
    static void clapNoteNameChanged(clap_host const* host);
    static void clapRemoteControlsChanged(clap_host const* host);
    static void clapRemoteControlsSuggestPage(clap_host const* host, clap_id pageId);
    static void clapVoiceInfoChanged(clap_host const* host);
    // Timers and file descriptors (main thread; served by the host's epoll loop;
    // ClapTimerSupport.cpp).
    static bool clapRegisterTimer(clap_host const* host, uint32_t periodMs, clap_id* timerId);
    static bool clapUnregisterTimer(clap_host const* host, clap_id timerId);
    static bool clapRegisterFd(clap_host const* host, int fd, clap_posix_fd_flags flags);
    static bool clapModifyFd(clap_host const* host, int fd, clap_posix_fd_flags flags);
    static bool clapUnregisterFd(clap_host const* host, int fd);
    // Undo (ClapPluginInstanceUndo.cpp).
    static void clapUndoBeginChange(clap_host const* host);
    static void clapUndoCancelChange(clap_host const* host);
    static void clapUndoChangeMade(clap_host const* host, char const* name, void const* delta, size_t deltaSize,
                                   bool deltaCanUndo);
    static void clapUndoRequestUndo(clap_host const* host);
    static void clapUndoRequestRedo(clap_host const* host);
    static void clapUndoSetWantsContextUpdates(clap_host const* host, bool isSubscribed);
    // Track info (ClapPluginInstanceTrackInfo.cpp).
    static bool clapTrackInfoGet(clap_host const* host, clap_track_info* info);
    // Transport requests (ClapPluginInstanceTransport.cpp).
    static void clapTransportRequestStart(clap_host const* host);
    static void clapTransportRequestStop(clap_host const* host);
    static void clapTransportRequestContinue(clap_host const* host);
    static void clapTransportRequestPause(clap_host const* host);
    static void clapTransportRequestTogglePlay(clap_host const* host);
    static void clapTransportRequestJump(clap_host const* host, clap_beattime position);
    static void clapTransportRequestLoopRegion(clap_host const* host, clap_beattime start, clap_beattime duration);
    static void clapTransportRequestToggleLoop(clap_host const* host);
    static void clapTransportRequestEnableLoop(clap_host const* host, bool enable);
    static void clapTransportRequestRecord(clap_host const* host, bool record);
    static void clapTransportRequestToggleRecord(clap_host const* host);
    // Scratch memory (ClapPluginInstanceScratch.cpp).
    static bool clapScratchMemoryReserve(clap_host const* host, uint32_t size, uint32_t maxConcurrencyHint);
    static void* clapScratchMemoryAccess(clap_host const* host);
    // The mini curve display (ClapPluginInstanceMiniCurve.cpp).
    static bool clapMiniCurveDisplayGetHints(clap_host const* host, uint32_t kind,
                                             clap_mini_curve_display_curve_hints* hints);
    static void clapMiniCurveDisplaySetDynamic(clap_host const* host, bool isDynamic);
    static void clapMiniCurveDisplayChanged(clap_host const* host, uint32_t flags);
    // Context menus (ClapPluginInstanceContextMenu.cpp).
    static bool clapContextMenuPopulate(clap_host const* host, clap_context_menu_target const* target,
                                        clap_context_menu_builder const* builder);
    static bool clapContextMenuPerform(clap_host const* host, clap_context_menu_target const* target, clap_id actionId);
    static bool clapContextMenuCanPopup(clap_host const* host);
    static bool clapContextMenuPopup(clap_host const* host, clap_context_menu_target const* target, int32_t screenIndex,
                                     int32_t x, int32_t y);

private:
    // What the audio thread knows of the parameters: an immutable table, replaced as a
    // whole on the main thread, so that no block reads a table while it changes.
    class ParameterTable : public ClapEventConversion::Parameters {
    public:
        ClapEventConversion::ParameterRange const* findByListIndex(uint32_t listIndex) const override;
        bool findById(clap_id id, int32_t& listIndex, double& minimum, double& maximum) const override;

        std::vector<ClapEventConversion::ParameterRange> mByListIndex; // by list position
        std::vector<bool> mHasDescription;         // false where a position has no plug-in parameter
        std::unordered_map<clap_id, int32_t> mListIndexById;
    };

    // What the block's input events are converted from, when the plug-in first looks at
    // them (ClapEventList::deferFill); set by process, read by the fill.
    struct PendingInput {
        PluginAudioContext* context = nullptr;
        ParameterTable const* parameters = nullptr;
        uint32_t frames = 0;
        uint32_t noteDialect = 0;
        bool notes = false;
        uint32_t faults = 0; // the conversion's, for the report after the block
    };

    // Creation and identity.
    static ClapPluginInstance* fromHost(clap_host const* host);
    // A plug-in's count as the engine's int32, saturated.
    static int32_t toInt32(uint32_t count);

    // Buses and activation.
    bool hasUsableAudioPortsActivation() const;
    void setBusActive(bool isInput, int32_t bus, bool active);
    void readAudioPorts(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses, bool isInput);

    // Processing.
    static void fillInput(void* pending, ClapEventList& list);
    // Reports the faults of one block's conversions, each kind once.
    void reportBlockFaults(uint32_t inputFaults, ClapEventConversion::OutputReport const& report, uint32_t rejections);
    // The thread inside the instance's process call, unless a parallel run is going on.
    bool isMarkedAudioThread() const;
    bool requestExec(uint32_t taskCount);
    void waitForThreadPoolJobs();

    // Parameters.
    bool hasUsableParams() const;
    // Builds the audio thread's parameter table from the current list and publishes it.
    void publishParameterTable();
    // A description of a parameter by its id for the normalisation: the cache while the
    // list is valid, else found among the plug-in's positions. False when none is.
    bool findDescription(uint32_t id, clap_param_info& info);
    void flushParameters();

    // Editor.
    bool isGuiUsable() const;
    void probeGuiApis();
    // The host's and the plug-in's resize share this: the plug-in's size when it can
    // resize, and the editor window's size in any case.
    bool applyGuiResizeRequest(int32_t width, int32_t height);
    bool requestShowOrHide(bool show, bool report);
    // At once on the main thread, else posted there and answered true.
    static bool requestShowOrHideFrom(ClapPluginInstance* instance, bool show);

    // Presets and state.
    // The state file of this plug-in, over its extensions as queried now.
    ClapStateFile stateFile();

    // Host callbacks.
    void requestProcessOnMainThread();

    // Note names and remote controls.
    // The plug-in's count, cut to the maximum (the excess reported once under the flag).
    uint32_t boundedCount(uint32_t count, uint32_t maximum, char const* what, std::atomic<bool>& reported);
    // False, and reported once, when the plug-in's remote-controls extension is missing
    // or partial; `call` names the host callback.
    bool checkRemoteControlsUsable(char const* call);

    // Track info: tells the plug-in that the channel changed, when it listens.
    void trackInfoChanged();

    // Undo.
    // Tells the base that the plug-in manages its own undo, with its delta properties.
    void configureClapUndo();
    // Hands a stored delta to the plug-in's redo or undo; failures throw IOException.
    void applyDelta(bool redo, std::vector<uint8_t> const& delta, int32_t formatVersion);

    // Transport: reports a wrong thread (every time) and passes the request on all the same.
    static void requestTransport(clap_host const* host, char const* name, TransportActionRequestType action);

    // Timers and file descriptors.
    bool registerTimer(uint32_t periodMs, clap_id* timerId);
    bool unregisterTimer(clap_id timerId);
    bool registerFd(int fd, clap_posix_fd_flags flags);
    bool modifyFd(int fd, clap_posix_fd_flags flags);
    bool unregisterFd(int fd);
    // The checks modify_fd and unregister_fd share, with their reports; true for a listed descriptor.
    bool checkListedFd(int fd, bool modify);
    // Runs on the main loop when a timer or descriptor is ready, inside a host event.
    void onTimerReady(int32_t timerFd);
    void onFdReady(int32_t fd, uint32_t epollEvents);
    // Shutdown: removes what the plug-in left registered, and reports it.
    void releaseTimersAndFds();

    PendingInput mPendingInput;
    std::string const mPluginId;
    clap_host mHost;
    clap_plugin const* mPlugin = nullptr; // null before create_plugin returned and after shutdown

    // The plug-in's extensions, read once by queryPluginExtensions.
    clap_plugin_state const* mState = nullptr;
    void const* mStateContext = nullptr; // kept, not used
    clap_plugin_preset_load const* mPresetLoad = nullptr;
    clap_plugin_render const* mRender = nullptr;
    clap_plugin_audio_ports const* mAudioPorts = nullptr;
    void const* mAudioPortsConfig = nullptr; // kept, not used
    clap_plugin_audio_ports_activation const* mAudioPortsActivation = nullptr;
    clap_plugin_note_ports const* mNotePorts = nullptr;
    clap_plugin_params const* mParams = nullptr;
    clap_plugin_param_indication const* mParamIndication = nullptr;
    clap_plugin_latency const* mLatency = nullptr;
    clap_plugin_thread_pool const* mThreadPool = nullptr;
    clap_plugin_posix_fd_support const* mPosixFdSupport = nullptr;
    clap_plugin_timer_support const* mTimerSupport = nullptr;
    clap_plugin_gui const* mGui = nullptr;
    clap_plugin_context_menu const* mContextMenu = nullptr;
    clap_plugin_note_name const* mNoteName = nullptr;
    void const* mResourceDirectory = nullptr; // kept, not used
    clap_plugin_remote_controls const* mRemoteControls = nullptr;
    clap_plugin_voice_info const* mVoiceInfo = nullptr;
    clap_plugin_track_info const* mTrackInfo = nullptr;
    clap_plugin_gain_adjustment_metering const* mGainAdjustmentMetering = nullptr;
    clap_plugin_project_location const* mProjectLocation = nullptr;
    clap_plugin_mini_curve_display const* mMiniCurveDisplay = nullptr;
    clap_plugin_undo_delta const* mUndoDelta = nullptr;
    clap_plugin_undo_context const* mUndoContext = nullptr;

    // Fault kinds already reported (any thread).
    std::atomic<bool> mEarlyCallReported{false};
    std::atomic<bool> mNoOnMainThreadReported{false};
    std::atomic<bool> mLatencyWhileActiveReported{false};
    std::atomic<bool> mTrackInfoOffMainReported{false};
    std::atomic<bool> mScratchReserveOutsideActivateReported{false};
    std::atomic<bool> mMiniCurveOverrunReported{false};
    std::atomic<bool> mMiniCurveCountReported{false};
    bool mMiniCurveDisplayDynamic = false;  // main thread
    bool mMiniCurveDisplayObserved = false; // main thread
    std::atomic<bool> mLatencyWithoutExtensionReported{false};
    std::atomic<bool> mThreadPoolWithoutExtensionReported{false};
    std::atomic<bool> mThreadPoolOffAudioThreadReported{false};
    std::atomic<bool> mThreadPoolRecursiveReported{false};
    std::atomic<bool> mMainPortNotFirstReported{false};
    std::atomic<bool> mTooManyPortsReported{false};
    std::atomic<bool> mTooManyChannelsReported{false};
    std::atomic<bool> mVoiceCountReported{false};
    std::atomic<bool> mVoiceCapacityReported{false};
    std::atomic<bool> mVoiceCapacityBelowCountReported{false};
    std::atomic<bool> mDuplicateParameterIdReported{false};
    std::atomic<bool> mFlushOnAudioThreadReported{false};
    std::atomic<bool> mRescanAllWhileActiveReported{false};
    std::atomic<bool> mUnsortedOutputReported{false};
    std::atomic<bool> mUnknownExpressionReported{false};
    std::atomic<bool> mOversizedEventReported{false};
    std::atomic<bool> mShortEventReported{false};
    std::atomic<bool> mSysexWithoutPayloadReported{false};
    std::atomic<bool> mOutputMemoryReported{false};
    std::atomic<bool> mNoEventListReported{false};
    std::atomic<bool> mInputFillFailedReported{false};
    std::atomic<bool> mInvalidNoteKeyReported{false};
    std::atomic<bool> mInvalidOrBlankNoteNameReported{false};
    std::atomic<bool> mDuplicateNoteNameReported{false};
    std::atomic<bool> mTooManyNoteNamesReported{false};
    std::atomic<bool> mRemoteControlsUnusableReported{false};
    std::atomic<bool> mTooManyRemoteControlsPagesReported{false};
    std::atomic<bool> mTimerWithoutExtensionReported{false};
    std::atomic<bool> mUnregisterTimerWithoutExtensionReported{false};
    std::atomic<bool> mUnknownTimerReported{false};
    std::atomic<bool> mFdWithoutExtensionReported{false};
    std::atomic<bool> mModifyFdWithoutExtensionReported{false};
    std::atomic<bool> mUnregisterFdWithoutExtensionReported{false};
    std::atomic<bool> mInvalidFdReported{false};
    std::atomic<bool> mInvalidModifyFdReported{false};
    std::atomic<bool> mInvalidUnregisterFdReported{false};
    std::atomic<bool> mDuplicateFdReported{false};
    std::atomic<bool> mUnwatchableFdReported{false};
    std::atomic<bool> mUnknownModifyFdReported{false};
    std::atomic<bool> mUnknownUnregisterFdReported{false};
    std::atomic<bool> mLeftoverTimersReported{false};
    std::atomic<bool> mLeftoverFdsReported{false};
    std::atomic<bool> mResizeWithoutGuiReported{false};
    std::atomic<bool> mResizeOnAudioThreadReported{false};
    std::atomic<bool> mResizeOutOfRangeReported{false};
    std::atomic<bool> mShowWithoutGuiReported{false};
    std::atomic<bool> mHideWithoutGuiReported{false};
    std::atomic<bool> mClosedWithoutGuiReported{false};

    bool mPluginWantsHostUndo = false;
    bool mActivating = false; // while the plug-in's activate runs
    std::atomic<bool> mDeactivating{false}; // while the plug-in's deactivate runs
    bool mHasNoteInput = false;
    bool mHasNoteOutput = false;
    base::core::Semaphore mThreadPoolDone{0};
    std::array<std::unique_ptr<ClapParallelJob>, THREAD_POOL_JOBS> mThreadPoolJobs;
    int32_t mThreadPoolJobsUsed = 0; // audio thread; reset by every process call
    std::atomic<bool> mInThreadPoolExec{false};
    // While a parallel run goes on no thread counts as the audio thread.
    std::atomic<bool> mAudioMarkSuspended{false};
    bool mExtensionsQueried = false;
    std::bitset<128> mInputBusActive;
    std::bitset<128> mOutputBusActive;
    int32_t mNoteDialect = CLAP_NOTE_DIALECT_CLAP;
    base::core::String mLastPluginError; // main thread

    // One pending main-thread callback and one pending process request at a time.
    std::atomic<bool> mCallbackPending{false};
    std::atomic<bool> mProcessRequestPending{false};
    // Set while on_main_thread runs: a request made there is posted, not run at once.
    bool mInOnMainThread = false;
    bool mInInit = false;

    std::vector<clap_param_info> mParamInfos; // main thread; one per plug-in position
    LockedSharedPtr<ParameterTable const> mParameterTable;
    std::atomic<uint32_t> mParameterTableVersion{0}; // raised after every publication
    // Process only: the table the blocks use, and the publication it came from.
    std::shared_ptr<ParameterTable const> mProcessParameterTable;
    uint32_t mProcessParameterTableVersion = 0;
    double mEditorScaleFactor = 1.0;
    // The note names by (channel + 1) * 129 + (key + 1), each -1 meaning any (main thread).
    bool mNoteNamesRead = false;
    std::unordered_map<uint32_t, base::core::String> mNoteNames;
    bool mGuiCreated = false; // from a successful create until closeEditor destroys it
    bool mGuiApisProbed = false;
    bool mGuiEmbeddedSupported = false;
    bool mGuiFloatingSupported = false;
    uint32_t mScratchMemorySize = 0;
    std::vector<int32_t> mTimers;   // main thread; timerfd numbers, in registration order
    std::vector<int32_t> mPosixFds; // main thread; the plug-in's descriptors, in registration order
};

