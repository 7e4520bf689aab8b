#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/core/Log.h"
#include "base/core/Mutex.h"
#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin/instance/NotAutomatableParameterValues.h"
#include "plugin/instance/PluginInstanceArgs.h"
#include "plugin/instance/WaitingPluginThreads.h"
#include "plugin/messages/notifications/MiniCurveDisplayCurve.h"
#include "plugin/messages/notifications/RemoteControlsPage.h"
#include "plugin/messages/requests/PluginProjectLocationElement.h"
#include "plugin/plugins/Plugin.h"
#include "plugin/undo/PluginUndoTarget.h"
#include "plugin/window/PluginWindowOwner.h"

namespace base::core {
class InputStream;
class OutputStream;
} // namespace base::core

class ContextMenuInfo;
class PluginAudioBus;
class PluginAudioContext;
class PluginHost;
class PluginHostNotification;
class PluginHostProxyHandler;
class PluginIOState;
class PluginNativeAudioContext;
class PluginParameterInfo;
class PluginUndoHistory;
class PluginWindow;
class XcbPluginWindow;
enum class TransportActionRequestType : int32_t;

// Decodes a text a plug-in hands over: UTF-8, else Latin-1, else the empty text.
base::core::String decodePluginString(void const* bytes, int32_t length);

// The format-independent half of one hosted plug-in instance; the CLAP, VST3 and VST2
// adapters derive from it. Everything the engine connection sees of an instance (its
// id, notifications, parameters, buses, editor, misbehaviour reports) is held here.
//
// Main thread only, except: modified and the other hops (any thread; they post to the
// main thread), pluginMisbehaving (any thread), isMainThread, isAudioThread, the
// audio-thread entry (processAudio, beginAudioThreadCall, endAudioThreadCall, the
// audio-thread steps and the *FromAudioThread setters) and getAudioEvent*.
//
// The members live in sources by concern: PluginInstance.cpp (creation, binding,
// shutdown, the idle tick, the parameter list, the defaults of the format operations,
// logging), PluginInstanceThreads.cpp (everything that may run off the main thread:
// misbehaviour reports and debug actions, the hops, the audio-thread entry),
// PluginInstanceTrackContext.cpp (the track context, the host-parameter and mixer
// senders), PluginInstanceStateChanges.cpp (the plug-in's reports of changes, their
// processing, restart, real-time mode), PluginInstanceParameters.cpp (descriptions,
// values, edit gestures), PluginInstanceEditor.cpp, PluginInstanceUndo.cpp and
// PluginInstanceContextMenu.cpp.
class PluginInstance : public base::core::Object, public PluginUndoTarget, public PluginWindowOwner {
public:
    // Lifecycle states (mState).
    enum State : int32_t {
        STATE_INACTIVE = 0,   // constructed, or deactivated
        STATE_ACTIVE = 1,     // activated, not processing
        STATE_PROCESSING = 2, // between the audio context's start and stop commands
        STATE_SHUT_DOWN = 3,  // final; posted calls do nothing from now on
    };

    // Track values: 0 volume, 1 pan, 2 mute, 3 solo, 4 + k the level of send k.
    static constexpr int32_t CHANNEL_VALUE_COUNT = 12;
    static constexpr int32_t MAX_CHANNEL_SENDS = 8;
    // Bit of the channel access flags: the engine sends track values with the blocks.
    static constexpr int32_t CHANNEL_ACCESS_TRACK_VALUES = 2;
    // Input event kinds that carry track values.
    static constexpr uint16_t EVENT_KIND_TRACK_VALUE = 11;
    static constexpr uint16_t EVENT_KIND_TRACK_SEND_COUNT = 12;

    PluginInstance(PluginHost& host, Plugin* plugin, PluginInstanceArgs const& args);
    ~PluginInstance() override;

    // --- Operations every format provides, or a default for the formats that lack
    // the feature. ---------------------------------------------------------------------
    // -- Creation.
    virtual bool hasPlugin() = 0;
    virtual void onCreatedAndActivated();

    // -- Identity.
    virtual base::core::String getName() = 0;
    virtual base::core::String getVendor() = 0;
    virtual base::core::String getPluginId() = 0;
    virtual base::core::String getCategoryName() = 0;
    virtual base::core::String getVersion() = 0;
    virtual std::vector<int32_t> getCategories() = 0;
    virtual bool receivesSysexEvents() = 0;
    virtual bool supportsMpe() = 0;
    virtual bool usesMpe();
    virtual bool supportsNoteExpressions();
    virtual bool hasPerChannelNoteNames();
    virtual base::core::String getNoteName(int32_t channel, int32_t key) = 0;
    virtual void updateVoiceInfo();

    // -- Buses and activation.
    virtual bool hasEventInput() = 0;
    virtual bool hasEventOutput() = 0;
    virtual void getAudioInputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) = 0;
    virtual void getAudioOutputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) = 0;
    virtual void setAudioInputBusActive(int32_t bus, bool active) = 0;
    virtual void setAudioOutputBusActive(int32_t bus, bool active) = 0;
    virtual int32_t getLatency() = 0;
    virtual bool hasHardRealtimeRequirement();
    virtual void createNativeAudioContext(PluginIOState& state) = 0;
    virtual void activate() = 0;
    virtual void deactivate() = 0;
    virtual void reactivate() {}
    virtual void shutdown() = 0;

    // -- Processing.
    virtual void startProcessing() = 0;
    virtual void stopProcessing() = 0;
    virtual void reset() = 0;
    // Reached only through processAudio.
    virtual int32_t process(int32_t frames, bool inputActive) = 0;
    // Audio thread: the track values of a block.
    virtual void setChannelParameterValueFromAudioThread(int32_t index, double value);
    virtual void setChannelSendCountFromAudioThread(int32_t count);

    // -- Parameters and programs.
    virtual int32_t getProgramCount() = 0;
    virtual base::core::String getProgramName(int32_t program) = 0;
    virtual int32_t getCurrentProgram() = 0;
    virtual void queueProgramChange(int32_t program) = 0;
    virtual void setCurrentProgram(int32_t program) = 0;
    virtual bool usesParameterIndexAsId() = 0;
    virtual void scanParameters() = 0;
    virtual void updateParameterInfos(PluginParameterInfo& parameter) = 0;
    virtual double getParameterValue(uint32_t id) = 0;
    virtual base::core::String getParameterValueText(PluginParameterInfo& parameter) = 0;
    virtual base::core::String getParameterValueTextForValue(PluginParameterInfo& parameter, double value) = 0;
    virtual double getParameterValueFromText(PluginParameterInfo& parameter, base::core::String const& text) = 0;
    // Null by default: no values.
    virtual base::core::SmartPtr<NotAutomatableParameterValues> getNotAutomatableParameterValues();
    // Leaves the list as it is by default.
    virtual void getRemoteControlsPages(std::vector<RemoteControlsPage>& pages);
    // The main-thread halves of the plug-in's parameter reports.
    virtual void handlePluginChangedNormalizedValue(int32_t pluginIndex, uint32_t id, double value);
    virtual void handlePluginBeginEditParameter(int32_t pluginIndex, uint32_t id);
    virtual void handlePluginEndEditParameter(int32_t pluginIndex, uint32_t id);
    virtual void setParameterMappingIndication(uint32_t id, bool mapped, uint8_t red, uint8_t green, uint8_t blue,
                                               base::core::String const& label, base::core::String const& description);
    virtual void setParameterAutomationIndication(uint32_t id, int32_t automationState, uint8_t red, uint8_t green,
                                                  uint8_t blue);

    // -- Editor.
    virtual bool supportsEditorDpiScaling() = 0;
    virtual bool hasEditor() = 0;
    virtual bool prefersFloatingEditor() = 0;
    bool isEditorResizable() override = 0;
    bool constrainEditorSize(int32_t& width, int32_t& height) override = 0;
    // False leaves the outputs as they are.
    virtual bool getEditorResizeHints(bool& preserveAspectRatio, uint32_t& numerator, uint32_t& denominator);
    virtual bool createEditor() { return true; }
    virtual bool shouldSetEditorContentScaleFactor() { return true; }
    virtual void setEditorContentScaleFactor(double factor) = 0;
    virtual bool getPluginSize(int32_t& width, int32_t& height) = 0;
    virtual bool attachEditor() = 0;
    virtual bool openFloatingEditor(uint32_t parentWindow) = 0;
    virtual void setFloatingEditorTitle(base::core::String const& title) = 0;
    virtual void setWindowTitle(base::core::String const& title);
    virtual bool resizePlugin(int32_t width, int32_t height) = 0;
    virtual void setEditorSize(int32_t width, int32_t height) {}
    virtual void hideEditor() {}
    virtual void showEditor() {}
    virtual void closeEditor() = 0;
    virtual void onEditorIdle() {}
    virtual bool needsEditorIdle() { return false; }

    // -- Presets and state.
    virtual void loadPresetFile(base::core::String const& path) = 0;
    virtual void savePresetFile(base::core::String const& path) = 0;
    void saveState(base::core::OutputStream& out) override = 0;
    void loadState(base::core::InputStream& in) override = 0;
    virtual bool canUseUndoDeltaFormat(int32_t formatVersion);
    // Reached only for a plug-in that supports undo deltas, whose adapter overrides
    // both; the base stops the process.
    virtual void askPluginToApplyRedoDelta(std::vector<uint8_t> const& delta, int32_t formatVersion);
    virtual void askPluginToApplyUndoDelta(std::vector<uint8_t> const& delta, int32_t formatVersion);
    // The undo history's form of the two: hands the bytes on as a vector.
    void askPluginToApplyRedoDelta(uint8_t const* delta, uint32_t size, int32_t formatVersion) override;
    void askPluginToApplyUndoDelta(uint8_t const* delta, uint32_t size, int32_t formatVersion) override;

    // -- Host callbacks.
    virtual void onMainThreadIdle();
    virtual void setChannelPurpose(int32_t purpose);
    virtual void setChannelName(base::core::String const& name);
    virtual void setChannelColor(int32_t color);
    virtual void setChannelIndex(int32_t index);
    virtual void setChannelId(base::core::String const& id);
    virtual void updateHardwareChannelMapping(int32_t inputLeft, int32_t inputRight) {}
    // Main thread: the forwarded track values.
    virtual void setChannelParameterValue(int32_t index, double value);
    virtual void setChannelSendCount(int32_t count);
    virtual void setIsChannelSelected(bool selected);
    virtual void setIsChannelVisible(bool visible);
    virtual void setIsCursorChannel(bool cursor);
    virtual void setUndoName(base::core::String const& name);
    virtual void setCanUndo(bool canUndo);
    virtual void setRedoName(base::core::String const& name);
    virtual void setCanRedo(bool canRedo);
    virtual bool hasGainAdjustmentMetering();
    virtual bool isMiniCurveDisplayDynamic();
    virtual bool hasMiniCurveDisplay();
    virtual std::vector<MiniCurveDisplayCurve> renderMiniCurve();
    virtual void fetchMiniCurveDisplayData();
    virtual void setMiniCurveDisplayIsObserved(bool observed);
    virtual bool wantsPluginProjectLocation();
    virtual void setPluginProjectLocation(std::vector<PluginProjectLocationElement> const& elements);
    // Names compared exactly; unknown names do nothing.
    virtual void invokeDebugAction(base::core::String const& name);

    // --- Creation and names. -----------------------------------------------------------
    // Called by the adapter once its plug-in object exists.
    void initProductAndVendorNames();
    // Binds the instance to its connection after the first activation and the initial
    // state; makes the first bus snapshot and its audio context.
    void finishInitialization(PluginHostProxyHandler& handler);
    // Once, after the create reply was queued; only from here on is anything sent.
    void sendInitialNotifications();
    void sendDefineKeyNames();
    void sendDefineRemoteControls();
    void sendMiniCurveDisplayIsDynamic();

    // The only way a notification leaves an instance. Dropped before creation finished.
    void sendNotification(base::core::SmartPtr<PluginHostNotification> const& notification);
    // Main thread: asks the engine for its entries for a parameter's menu and waits
    // for them; null when nothing can be asked (no connection yet).
    base::core::SmartPtr<ContextMenuInfo> createParameterContextMenu(int32_t parameterIndex);

    // Stops processing, closes the editor, deactivates and shuts the plug-in down; first
    // gives every plug-in thread waiting for the main thread its empty answer.
    void shutdownInstance();
    // Any thread: the plug-in threads waiting for main-thread work of this instance.
    WaitingPluginThreads& getWaitingPluginThreads() { return mWaitingPluginThreads; }

    // --- Editor. --------------------------------------------------------------------------
    // The engine's open request: a floating editor when the plug-in prefers one, else
    // an embedded one. Nothing while an editor is open. Main thread.
    void openGUI(uint32_t parentWindow, base::core::String const& title, bool positionKnown, int32_t x, int32_t y,
                 bool sizeKnown, int32_t width, int32_t height, double scaleFactor, int32_t displayX, int32_t displayY,
                 int32_t displayWidth, int32_t displayHeight);
    // The embedded editor: the plug-in's editor inside an X11 window of ours.
    void openEditor(uint32_t parentWindow, base::core::String const& title, bool positionKnown, int32_t x, int32_t y,
                    bool sizeKnown, int32_t width, int32_t height, double scaleFactor, int32_t displayX,
                    int32_t displayY, int32_t displayWidth, int32_t displayHeight);
    // The plug-in's aspect-ratio hints, passed to the window.
    void applyEditorResizeHints();
    // The host resizes its own window (the plug-in asked for the size).
    void resizeEditorWindow(int32_t width, int32_t height);
    // Map and unmap the embedded editor's window; a floating editor is not touched.
    void showEditorWindow();
    void hideEditorWindow();
    bool isEditorHidden() const { return mEditorHidden; }
    bool isFloatingEditorOpen() const { return mFloatingEditorOpen; }
    bool isOpeningEditor() const { return mOpeningEditor; }
    // closeEditor, then PluginWindowClosedNotification.
    void editorWindowClosed();
    PluginWindow* getEditorWindow() const { return mEditorWindow.get(); }
    // The X11 editor window, null while there is none.
    XcbPluginWindow* getWindow() const;
    void setEditorWindow(std::unique_ptr<PluginWindow> window);
    void deleteEditorWindow();
    // False without an editor window, for every id (0 included).
    bool ownsWindow(uint32_t windowId) const;
    // What the X11 editor window reports of configure and focus events, passed on to
    // the engine; tests of the window override them to watch them.
    void editorWindowMoved(int32_t x, int32_t y) override;
    void editorWindowResized(int32_t width, int32_t height) override;
    void editorWindowRaisedByUser() override;

    // --- Track context. ---------------------------------------------------------------------
    void setChannelAccessFlags(int32_t flags);
    int32_t getChannelAccessFlags() const { return mChannelAccessFlags.load(); }
    void applyPendingTrackParameterValues();
    // 0.0 outside 0 to 11.
    double getChannelParameterValue(int32_t index) const;
    int32_t getChannelSendCount() const { return mChannelSendCount; }
    bool isChannelSelected() const { return mIsChannelSelected; }
    bool isChannelVisible() const { return mIsChannelVisible; }
    bool isCursorChannel() const { return mIsCursorChannel; }
    int32_t getChannelPurpose() const { return mChannelPurpose; }
    base::core::String const& getChannelName() const { return mChannelName; }
    int32_t getChannelColor() const { return mChannelColor; }
    int32_t getChannelIndex() const { return mChannelIndex; }
    base::core::String const& getChannelId() const { return mChannelId; }

    // The process-wide Caps Lock state as the X event handling sees it.
    void capsLockStateChanged(bool isOn);

    // --- Misbehaviour. ---------------------------------------------------------------------
    // Any thread. Logs and reports each fault kind once; `force` logs a repeat again
    // (still reported once). The fault flag is claimed atomically, so two threads
    // reporting the same kind at once report it once.
    void pluginMisbehaving(std::atomic<bool>& faultFlag, base::core::String const& message, bool force = false);
    void sendQueuedMisbehavingNotifications();

    // --- Hops to the main thread: at once on the main thread, else posted; a posted
    // call does nothing once the instance is shut down (clearParameterReferences
    // excepted). Any thread. ---------------------------------------------------------------
    void modified();
    void parameterValuesChanged() override;
    void parameterListChanged();
    void ioBusesChanged();
    void pluginBeginEditParameter(int32_t pluginIndex, uint32_t id);
    void pluginChangedNormalizedValue(int32_t pluginIndex, uint32_t id, double value);
    void pluginEndEditParameter(int32_t pluginIndex, uint32_t id);
    void clearParameterReferences(int32_t pluginIndex, bool clearModulations, bool clearAutomations);
    void requestTransportAction(TransportActionRequestType action);
    void runOnMainThread(std::function<void()>&& function);

    // --- Host-parameter and mixer senders (main thread). ---------------------------------------
    void beginEditHostParameter(int32_t hostParameterId);
    void endEditHostParameter(int32_t hostParameterId);
    void sendUpdateHostParameter(int32_t hostParameterId, double value);
    void sendUpdateHostParameter(int32_t hostParameterId, bool value);
    void selectMixerChannel();

    // --- Audio-thread entry. -------------------------------------------------------------------
    // The process call of one block: entry, track values of the block, the adapter's
    // process, exit. Returns 0 without calling the plug-in once shutdown has begun.
    int32_t processAudio(int32_t frames, bool inputActive);
    // The entry steps (debug crash and hang, the record of the audio thread). False
    // once shutdown has begun: the caller must then not call the plug-in, and must not
    // call endAudioThreadCall. Shutdown waits for every call that got true to end.
    bool beginAudioThreadCall();
    void endAudioThreadCall();
    // The audio context's commands, each inside the entry: startProcessing then state
    // processing; stopProcessing then state active; reset while active or processing.
    void startProcessingFromAudioThread();
    void stopProcessingFromAudioThread();
    void resetFromAudioThread();

    // The entry and exit steps for one scope; test it before calling the plug-in.
    class AudioThreadCall {
    public:
        explicit AudioThreadCall(PluginInstance& instance) : mInstance(instance), mEntered(instance.beginAudioThreadCall()) {}
        ~AudioThreadCall()
        {
            if (mEntered) {
                mInstance.endAudioThreadCall();
            }
        }
        AudioThreadCall(AudioThreadCall const&) = delete;
        AudioThreadCall& operator=(AudioThreadCall const&) = delete;
        explicit operator bool() const { return mEntered; }

    private:
        PluginInstance& mInstance;
        bool const mEntered;
    };

    // --- Undo entry points (main thread). --------------------------------------------------------
    bool recoverStateFromUndoHistory(uint32_t stateId);
    bool restoreUndoState(uint32_t stateId, base::core::String& error);
    void updateParameterDueToUndoOrRedo(uint32_t parameterId, double value) override;
    // The history's edit, opened only while it records and closed whenever it exists.
    void beginUndoEdit();
    void endUndoEdit();

    // --- Undo glue. ------------------------------------------------------------------------------
    // Called by the create request for a non-empty path; an unusable file leaves the
    // instance without undo (logged).
    void initUndoHistory(base::core::String const& filePath);
    PluginUndoHistory* getUndoHistory() const { return mUndoHistory.get(); }
    // The plug-in takes part in the host's undo: from now on it says itself when a
    // change was made.
    void configureUndoSupport(bool hasDelta, int32_t deltaFormatVersion, bool deltasArePersistent);
    void setWantsUndoContextUpdates(bool wants);
    bool wantsUndoContextUpdates() const { return mWantsUndoContextUpdates; }
    void checkUndoDeltaFormatSupported(int32_t formatVersion) override;
    // The history's change being made, sent on to the engine as notifications.
    void notifyStartedMakingUndoableChange() override;
    void notifyMadeUndoableChange(base::core::String const& changeName, uint32_t changeId,
                                  uint32_t fromChangeId) override;
    void notifyCanceledUndoableChange() override;
    // The plug-in's own undo calls, from any thread: refused (a misbehaviour) off the
    // main thread, never posted.
    void beginUndoableChange();
    void cancelUndoableChange();
    void undoableChangeMade(base::core::String const& name, uint8_t const* delta, uint32_t size, bool deltaCanUndo);
    void requestUndo();
    void requestRedo();
    bool isUndoableChangeOpen() const { return mUndoableChangeOpen; }

    // --- State changes and the parameter list. ---------------------------------------------------
    // Turns the changes announced since the last call into notifications or one
    // restart request. Suspended until creation finished and while a restart is
    // requested. Virtual so that the request tests can watch when it runs.
    void processPluginStateChanges() override;
    bool isProcessingStateChanges() const { return mProcessingStateChanges; }
    // Builds the parameter list anew from the plug-in (its scanParameters adds them).
    void rebuildParameterList();
    // Called once a rebuilt list has its final positions (an adapter that keeps its own
    // view of the list refreshes it here).
    virtual void parameterListRebuilt() {}
    // Appends a scanned description to the list and indexes it.
    void addParameter(base::core::SmartPtr<PluginParameterInfo> const& parameter);
    std::vector<base::core::SmartPtr<PluginParameterInfo>> const& getParameters() const { return mParameters; }
    // Null when no description has the plug-in's index or id.
    PluginParameterInfo* findParameterByPluginIndex(int32_t pluginIndex) const;
    PluginParameterInfo* findParameterById(uint32_t id);
    // Forgets the cached values, reads the modulated ones again and marks them all for
    // the engine.
    void updateParameterValuesFromPlugin();

    // --- Parameters and edits (main thread). --------------------------------------------------
    // A description of this instance for the plug-in's index and id, filled by the
    // adapter's updateParameterInfos, not listed yet.
    base::core::SmartPtr<PluginParameterInfo> createParameterInfo(int32_t pluginIndex, uint32_t id);
    // Stores a description the adapter read. An empty name becomes "Param " and the id;
    // trailing blank value texts are dropped.
    void updateParameterInfo(PluginParameterInfo& parameter, base::core::String const& name,
                             base::core::String const& shortName, base::core::String const& group,
                             base::core::String const& units, bool isReadOnly, bool isAutomatable, bool isToggle,
                             bool isStepped, int32_t minValue, int32_t maxValue, double defaultValue,
                             std::vector<base::core::String> valueTexts);
    // Null outside the list.
    PluginParameterInfo* getParameter(int32_t listPosition) const;
    // The cached value, else the plug-in's (validated), which is then cached.
    double getCachedParameterValue(uint32_t id) override;
    void setCachedParameterValue(uint32_t id, double value) override;
    // The plug-in's value, clamped to 0..1 (NaN gives 0) with one misbehaviour report.
    double getValidatedParameterValue(uint32_t id);
    // The engine's modulation and edits. An id that names no parameter is not
    // remembered as modulated.
    void parameterIsModulated(uint32_t id, double value);
    void parameterIsNoLongerModulated(uint32_t id);
    bool isParameterModulated(uint32_t id) const { return mModulatedParameterIds.count(id) != 0; }
    void parameterAdjustedFromApplication(uint32_t id, double newValue, double oldValue);
    void suggestRemoteControlsPage(int32_t pageId);
    // Set by the preset requests while the plug-in loads a preset: its edit gestures
    // and value reports are dropped meanwhile.
    void setLoadingPreset(bool loading) { mLoadingPreset.store(loading); }
    bool isLoadingPreset() const { return mLoadingPreset.load(); }
    // True while the undo history restores a state (or a preset loads).
    bool isRestoringFromUndo() const;
    std::set<uint32_t> const& getModulatedParameterIds() const override { return mModulatedParameterIds; }
    bool getParameterNameForUndo(uint32_t id, base::core::String& name) override;

    // --- Restart of processing and the real-time mode (main thread). ---------------------------
    // The plug-in's latency changed (ignored while it would change nothing).
    void latencyChanged();
    // Asks the engine once for a restart; the flags wait for it. Nothing is asked
    // before creation finished: the creation activates the plug-in as it is.
    void requestRestartProcessing(bool skipFades);
    bool isRestartRequested() const { return mRestartRequested; }
    // The instance's side of the engine's ready-to-restart: re-activates the plug-in,
    // takes a new bus snapshot and clears the flags this restart handled.
    // `parametersChanged` tells whether the parameter list was rebuilt.
    void readyToRestartProcessing(bool& parametersChanged);
    // Applied at once while inactive, else by a restart that skips the fades.
    void setRealtime(bool realtime);
    bool isPendingRealtime() const { return mPendingRealtime; }
    // True once since the mode last changed; the restart reply reports it.
    bool takeRealtimeChanged() { return std::exchange(mRealtimeChanged, false); }
    // No complete undo state is asked for during this time after a complete one.
    void suppressCompleteStateFor(int32_t milliseconds) override;
    bool isIgnoringIoAndLatencyChanges() const { return mIgnoreIoAndLatencyChanges.load(); }
    bool isLatencyChanged() const { return mLatencyChanged; }
    bool isIoBusNamesChanged() const { return mIoBusNamesChanged; }
    bool isIoBusActiveStateChanged() const { return mIoBusActiveStateChanged; }

    // --- Queries. --------------------------------------------------------------------------------
    bool isMainThread() const;
    bool isAudioThread() const;
    int32_t getAudioEventCount() const;
    // Null for an index outside the block's events.
    uint8_t const* getAudioEvent(int32_t index) const;
    void beginHostChange() { mHostChangeInProgress.store(true); }
    void endHostChange() { mHostChangeInProgress.store(false); }
    bool isHostChangeInProgress() const { return mHostChangeInProgress.load(); }
    PluginHostProxyHandler* getHandler() const { return mHandler; }
    PluginAudioContext* getAudioContext() const { return mAudioContext.load(); }
    PluginNativeAudioContext* getNativeAudioContext() const { return mNativeAudioContext; }
    PluginIOState* getIOState() const { return mIOState.get(); }
    PluginHost* getPluginHost() const { return mHost; }
    Plugin* getPlugin() const { return mPlugin.get(); }
    int32_t getInstanceId() const { return mId; }
    int32_t getState() const { return mState.load(); }
    bool isShuttingDown() const { return mShuttingDown.load(); }
    bool isCreationFinished() const { return mCreationFinished.load(); }
    bool isAppliedRealtime() const { return mAppliedRealtime; }
    int32_t getSampleRate() const { return mSampleRate; }
    int32_t getMaxBlockSize() const { return mMaxBlockSize; }
    int32_t getAdapterValue() const { return mAdapterValue; }
    base::core::String const& getAdapterText1() const { return mAdapterText1; }
    base::core::String const& getAdapterText2() const { return mAdapterText2; }
    base::core::String const& getProductName() const { return mProductName; }
    base::core::String const& getVendorName() const { return mVendorName; }
    base::core::String const& getDisplayName() const override { return mDisplayName; }
    bool ignoresUnchangedLatency() const { return mIgnoreUnchangedLatency; }
    bool hasStrictEditGestures() const { return mStrictEditGestures.load(); }
    bool isReversingParameters() const { return mReverseParameters.load(); }
    int32_t getHiddenLeadingParameters() const { return mHiddenLeadingParameters; }
    bool isIgnoringBeginEndEdits() const { return mIgnoreBeginEndEdits.load(); }
    bool isSimulatingMixerControl() const { return mSimulateMixerControl.load(); }
    bool isParameterListChanged() const { return mParameterListChanged; }
    bool isParameterValuesChanged() const { return mParameterValuesChanged; }
    bool isIoBusesChanged() const { return mIoBusesChanged; }
    bool isParameterListValid() const { return mParameterListValid; }
    bool supportsUndoDeltas() const { return mSupportsUndoDeltas; }
    int32_t getUndoDeltaFormatVersion() const override { return mUndoDeltaFormatVersion; }
    bool areUndoDeltasPersistent() const override { return mUndoDeltasArePersistent; }
    std::set<uint32_t> const& getUndoRedoParameterIds() const { return mUndoRedoParameterIds; }
    // The last known value of a parameter; false when none is known.
    bool getCachedParameterValue(uint32_t id, double& value) const;

    // --- Creation request support (main thread). ------------------------------------------------
    // The requested real-time mode becomes the one the plug-in is activated with.
    void applyPendingRealtime() { mAppliedRealtime = mPendingRealtime; }
    // The snapshot reports each of these ids once and empties the set.
    std::set<uint32_t>& getUndoRedoParameterIds() { return mUndoRedoParameterIds; }

    // Log lines in the instance's display name.
    void logError(base::core::String const& message) const;
    void logWarning(base::core::String const& message) const;
    void logInfo(base::core::String const& message) const;
    void logMessage(base::core::LogSeverity severity, base::core::String const& message) const;

protected:
    // The adapters' activate and deactivate move the instance between inactive and active.
    void setState(State state) { mState.store(state); }
    // The adapters' floating editor: set by openGUI, cleared by their closeEditor.
    void setFloatingEditorOpen(bool open) { mFloatingEditorOpen = open; }
    // The plug-in closed its editor's window itself: a later show maps it again.
    void markEditorHidden() { mEditorHidden = true; }
    // Dirty flags of the announced state changes, set by the hops and the adapters.
    void setLatencyChanged() { mLatencyChanged = true; }
    void setIoBusActiveStateChanged() { mIoBusActiveStateChanged = true; }
    void setIoBusNamesChanged() { mIoBusNamesChanged = true; }
    void setPluginParameterCount(int32_t count) { mPluginParameterCount = count; }
    // What the plug-in tells of its undo deltas, read once after its creation.
    void setUndoDeltaProperties(bool hasDeltas, int32_t formatVersion, bool persistent)
    {
        mSupportsUndoDeltas = hasDeltas;
        mUndoDeltaFormatVersion = hasDeltas ? formatVersion : 0;
        mUndoDeltasArePersistent = hasDeltas && persistent;
    }
    bool isAnyStructureChanged() const { return mIoBusesChanged || mParameterListChanged || mLatencyChanged; }
    // A bus snapshot of the plug-in as it is now, with the audio context the
    // connection makes for it and the format's companion to that context.
    base::core::SmartPtr<PluginIOState> createIOState();
    // The same snapshot without an audio context, for comparing.
    base::core::SmartPtr<PluginIOState> readIOState();
    // Wall-clock milliseconds of the unchanged-restart guard; the tests move it.
    virtual int64_t getWallClockMillis() const;
    // Monotonic milliseconds of the complete-state suppression; the tests move it.
    virtual int64_t getMonotonicMillis() const;

    // Fault flags of the base's own kinds; the adapters keep theirs beside them.
    std::atomic<bool> mInvalidNormalizedValueReported{false};
    std::atomic<bool> mEditDuringPresetLoadReported{false};
    std::atomic<bool> mNestedBeginEditReported{false};
    std::atomic<bool> mEndEditWithoutBeginReported{false};
    std::atomic<bool> mUndoCallOffMainThreadReported{false};
    std::atomic<bool> mUndoChangeWhileRestoringReported{false};
    std::atomic<bool> mUndoChangeSequenceReported{false};
    std::atomic<bool> mUndoDeltaWithoutIntegrationReported{false};
    std::atomic<bool> mUndoDeltaNotSupportedReported{false};
    std::atomic<bool> mUndoDeltaVersionReported{false};
    // Also switches the bus and latency announcements off once set.
    std::atomic<bool> mIgnoreIoAndLatencyChanges{false};

    bool mWantsUndoContextUpdates = false;

private:
    // Posts `work` to the main thread unless called there; the posted closure holds
    // the instance and does nothing once it is shut down.
    void hop(std::function<void(PluginInstance&)> work);
    void clearParameterReferencesOnMainThread(int32_t pluginIndex, bool clearModulations, bool clearAutomations);
    // The debug crash and hang switches of the audio-thread entry.
    void runAudioEntryChecks();
    // Waits until no audio-thread call that passed the entry is still running, asleep:
    // a call stuck in the plug-in costs no processor time.
    void waitForAudioThreadCalls() const;
    // An audio-thread call leaves the count; wakes a shutdown waiting for it.
    void leaveAudioThreadCall();
    void sendHostParameterEdit(int32_t hostParameterId, bool isBegin);
    bool isEditGestureDropped() const;
    void indexParameter(PluginParameterInfo& parameter);
    // The steps of processPluginStateChanges.
    void traceStateChanges() const;
    void processBusNameChanges();
    void processParameterValueChanges();
    void countUnchangedRestart(PluginIOState const& previous);
    // The undo history asks for a complete state once instances keep one.
    void markUndoNeedsCompleteState();

    std::atomic<PluginAudioContext*> mAudioContext{nullptr}; // owned by mIOState; read by the audio thread
    PluginNativeAudioContext* mNativeAudioContext = nullptr; // owned by the audio context
    // Set while the host drives the plug-in itself; read by modified on any thread.
    std::atomic<bool> mHostChangeInProgress{false};
    PluginHost* const mHost; // not counted: the host outlives its instances
    int32_t const mId;
    PluginHostProxyHandler* mHandler = nullptr; // not counted; set by finishInitialization
    bool mRestartRequested = false;
    std::atomic<bool> mShuttingDown{false};
    WaitingPluginThreads mWaitingPluginThreads; // closed when the shutdown starts
    bool mEditorHidden = false;
    bool mFloatingEditorOpen = false;
    std::unique_ptr<PluginWindow> mEditorWindow;
    std::atomic<int32_t> mState{STATE_INACTIVE};
    std::atomic<pthread_t> mAudioThread{0}; // the thread inside an audio-thread call
    // Audio-thread calls that passed the entry and have not left yet.
    std::atomic<int32_t> mAudioCallsInProgress{0};
    base::core::SmartPtr<Plugin> const mPlugin;
    std::vector<base::core::SmartPtr<PluginParameterInfo>> mParameters;
    int32_t mPluginParameterCount = 0;
    bool mParameterListValid = false;
    std::unordered_map<uint32_t, PluginParameterInfo*> mParametersById;
    std::set<uint32_t> mModulatedParameterIds;
    std::set<uint32_t> mUndoRedoParameterIds;
    std::unordered_map<uint32_t, double> mParameterValueCache;
    std::vector<PluginParameterInfo*> mParametersByPluginIndex;
    base::core::SmartPtr<PluginIOState> mIOState;
    bool mLatencyChanged = false;
    bool mIgnoreUnchangedLatency = false;
    bool mIoBusesChanged = false;
    bool mIoBusActiveStateChanged = false;
    bool mIoBusNamesChanged = false;
    bool mParameterListChanged = false;
    bool mParameterValuesChanged = false;
    int32_t mUnchangedRestartCount = 0;
    int64_t mFirstUnchangedRestartTime = 0;
    bool mAppliedRealtime;
    bool mPendingRealtime;
    bool mRealtimeChanged = false;
    // Debug switches; the audio ones are read at the next audio-thread entry.
    std::atomic<bool> mSimulateAudioCrash{false};
    std::atomic<bool> mSimulateAudioHang{false};
    bool mScanningParameters = false;
    bool mProcessingStateChanges = false;
    std::atomic<bool> mLoadingPreset{false};
    int32_t const mSampleRate;
    int32_t const mMaxBlockSize;
    int32_t const mAdapterValue;
    base::core::String const mAdapterText1;
    base::core::String const mAdapterText2;
    bool mResizingEditorWindow = false;
    bool mOpeningEditor = false;
    bool mEditorWindowSetup = false;
    std::atomic<bool> mReverseParameters{false};
    int32_t mHiddenLeadingParameters = 0;
    std::vector<base::core::String> mEarlyMisbehaviourReports; // main thread only
    std::atomic<bool> mCreationFinished{false};
    std::atomic<bool> mIgnoreBeginEndEdits{false};
    std::atomic<bool> mSimulateMixerControl{false};
    std::atomic<bool> mStrictEditGestures{false};
    base::core::String mChannelName;
    int32_t mChannelColor = -1;
    int32_t mChannelIndex = -1;
    base::core::String mChannelId;
    int32_t mChannelPurpose = 0;
    mutable base::core::Mutex mMisbehaviourQueueMutex;
    std::vector<base::core::String> mQueuedMisbehaviourReports; // under mMisbehaviourQueueMutex
    base::core::String mProductName;
    base::core::String mVendorName;
    base::core::String mDisplayName;
    std::atomic<int32_t> mChannelAccessFlags{0}; // read by the audio thread
    double mChannelValues[CHANNEL_VALUE_COUNT] = {};
    int32_t mChannelSendCount = 0;
    // Written by the audio thread, read by the idle tick without a lock. A double in
    // an i386 struct is only 4-byte aligned and a plain store of it may tear; the
    // atomics are 8-byte aligned and lock-free in both builds.
    std::atomic<double> mPendingChannelValues[CHANNEL_VALUE_COUNT];
    std::atomic<int32_t> mPendingChannelSendCount{0};
    bool mIsChannelSelected = false;
    bool mIsChannelVisible = false;
    bool mIsCursorChannel = false;
    base::core::SmartPtr<PluginUndoHistory> mUndoHistory; // null without an undo history file
    bool mPluginManagesUndo = false;
    bool mSupportsUndoDeltas = false;
    int32_t mUndoDeltaFormatVersion = 0;
    bool mUndoDeltasArePersistent = false;
    bool mUndoableChangeOpen = false;
    int64_t mSuppressCompleteStateUntil = 0;

    static_assert(std::atomic<double>::is_always_lock_free, "track values must not tear");
    static_assert(std::atomic<pthread_t>::is_always_lock_free);
};
