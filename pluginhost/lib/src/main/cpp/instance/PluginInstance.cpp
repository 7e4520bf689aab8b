#include "plugin/PluginInstance.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/core/Assert.h"
#include "base/core/IOException.h"
#include "base/core/Latin1Encoding.h"
#include "base/core/LockGuard.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "base/core/UTF8Encoding.h"
#include "plugin/PluginAudioContext.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginHostProxyHandler.h"
#include "plugin/PluginIOState.h"
#include "plugin/PluginParameterInfo.h"
#include "plugin/PluginWindow.h"
#include "plugin/SharedAudioBlock.h"
#include "plugin/XcbPluginWindow.h"
#include "plugin/messages/notifications/BeginOrEndEditHostParameterNotification.h"
#include "plugin/messages/notifications/CapsLockStateChangedNotification.h"
#include "plugin/messages/notifications/ClearParameterReferencesNotification.h"
#include "plugin/messages/notifications/DefineKeyNamesNotification.h"
#include "plugin/messages/notifications/DefineRemoteControlsNotification.h"
#include "plugin/messages/notifications/HasGainAdjustmentMeteringNotification.h"
#include "plugin/messages/notifications/HasMiniCurveDisplayNotification.h"
#include "plugin/messages/notifications/MiniCurveDisplayIsDynamicNotification.h"
#include "plugin/messages/notifications/PluginMisbehavingNotification.h"
#include "plugin/messages/notifications/PluginModifiedNotification.h"
#include "plugin/messages/notifications/PluginWindowClosedNotification.h"
#include "plugin/messages/notifications/SelectMixerChannerNotification.h"
#include "plugin/messages/notifications/SetChannelAccessFlagsNotification.h"
#include "plugin/messages/notifications/SetWantsPluginProjectLocationNotification.h"
#include "plugin/messages/notifications/SetWantsUndoContextUpdatesNotification.h"
#include "plugin/messages/notifications/TransportActionRequest.h"
#include "plugin/messages/notifications/UpdateHostParameterNotification.h"
#include "plugin/messages/notifications/UpdateParameterValueDueToUndoOrRedoNotification.h"
#include "plugin/undo/PluginUndoHistory.h"

using base::core::LockGuard;
using base::core::LogSeverity;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

String const MISBEHAVING_PREFIX("Plug-in misbehaving: ");
constexpr std::chrono::seconds SIMULATED_HANG(60);

// The Caps Lock state last sent by any instance; main thread only.
bool sCapsLockKnown = false;
bool sCapsLockOn = false;

bool isTextEqualIgnoringCase(String const& text, char const* other)
{
    return text.compareToIgnoreCase(other) == 0;
}

} // namespace

String decodePluginString(void const* bytes, int32_t length)
{
    try {
        return String(bytes, length, base::core::UTF8Encoding::getInstance());
    } catch (base::core::IOException const&) {
    }
    try {
        return String(bytes, length, base::core::Latin1Encoding::getInstance());
    } catch (base::core::IOException const&) {
    }
    return String();
}

// --- Construction ------------------------------------------------------------------------

PluginInstance::PluginInstance(PluginHost& host, int32_t id, Plugin* plugin, int32_t sampleRate, int32_t maxBlockSize,
                               bool realtime, int32_t adapterValue, String const& adapterText1,
                               String const& adapterText2)
    : mHost(&host)
    , mId(id)
    , mPlugin(plugin)
    , mAppliedRealtime(realtime)
    , mPendingRealtime(realtime)
    , mSampleRate(sampleRate)
    , mMaxBlockSize(maxBlockSize)
    , mAdapterValue(adapterValue)
    , mAdapterText1(adapterText1)
    , mAdapterText2(adapterText2)
    , mProductName("(Unknown Product Name)")
    , mVendorName("(Unknown Vendor Name)")
    , mDisplayName("(Uninitialized plug-in)")
{
    for (std::atomic<double>& value : mPendingChannelValues) {
        value.store(0.0, std::memory_order_relaxed);
    }
}

// The editor window is declared before everything it may use and so goes last.
PluginInstance::~PluginInstance() = default;

void PluginInstance::initProductAndVendorNames()
{
    mProductName = getName();
    mVendorName = getVendor();
    mDisplayName = String(StringBuilder(mVendorName).append(" ").append(mProductName));
    // Whole names: a vendor that merely begins like one of these is not one.
    mIgnoreUnchangedLatency =
        isTextEqualIgnoringCase(mVendorName, "u-he") || isTextEqualIgnoringCase(mVendorName, "D16 Group Audio Software");
    mStrictEditGestures.store(isTextEqualIgnoringCase(mVendorName, "Acqua"));
}

void PluginInstance::finishInitialization(PluginHostProxyHandler& handler)
{
    if (isAnyStructureChanged()) {
        logError("PluginHost: Plugin needs to restart processing during initialization");
        reactivate();
    }
    rebuildParameterList();
    mHandler = &handler;
    mIOState = createIOState();
    mAudioContext.store(mIOState->getAudioContext());
    mNativeAudioContext = mAudioContext.load() != nullptr ? mAudioContext.load()->getNativeContext() : nullptr;
    // The first snapshot already holds what these flags announced.
    mParameterValuesChanged = false;
    mIoBusesChanged = false;
    mIoBusNamesChanged = false;
    mParameterListChanged = false;
    mLatencyChanged = false;
}

SmartPtr<PluginIOState> PluginInstance::createIOState()
{
    SmartPtr<PluginIOState> state = readIOState();
    // The buffers are made for the finished bus lists.
    state->setAudioContext(mHandler->createAudioContext(*this, *state));
    createNativeAudioContext(*state);
    return state;
}

SmartPtr<PluginIOState> PluginInstance::readIOState()
{
    PluginIOState::Buses inputs;
    PluginIOState::Buses outputs;
    getAudioInputBuses(inputs);
    getAudioOutputBuses(outputs);
    bool const eventInput = hasEventInput();
    bool const eventOutput = hasEventOutput();
    int32_t const latency = getLatency();
    bool const hardRealtime = hasHardRealtimeRequirement();
    return SmartPtr<PluginIOState>(new PluginIOState(std::move(inputs), std::move(outputs), eventInput, eventOutput,
                                                     hardRealtime, mAppliedRealtime, latency));
}

void PluginInstance::sendInitialNotifications()
{
    mCreationFinished.store(true);
    sendDefineKeyNames();
    sendDefineRemoteControls();
    updateVoiceInfo();
    sendNotification(new HasGainAdjustmentMeteringNotification(hasGainAdjustmentMetering()));
    sendNotification(new HasMiniCurveDisplayNotification(hasMiniCurveDisplay()));
    sendMiniCurveDisplayIsDynamic();
    sendNotification(new SetWantsPluginProjectLocationNotification(wantsPluginProjectLocation()));
    if (mWantsUndoContextUpdates) {
        sendNotification(new SetWantsUndoContextUpdatesNotification(true));
    }
    int32_t const flags = mChannelAccessFlags.load();
    if (flags != 0) {
        sendNotification(new SetChannelAccessFlagsNotification(flags));
    }
    std::vector<String> early;
    early.swap(mEarlyMisbehaviourReports);
    for (String const& message : early) {
        sendNotification(new PluginMisbehavingNotification(message));
    }
}

void PluginInstance::sendDefineKeyNames()
{
    sendNotification(new DefineKeyNamesNotification(
        hasPerChannelNoteNames(), [this](int32_t channel, int32_t key) { return getNoteName(channel, key); }));
}

void PluginInstance::sendDefineRemoteControls()
{
    std::vector<RemoteControlsPage> pages;
    getRemoteControlsPages(pages);
    sendNotification(new DefineRemoteControlsNotification(std::move(pages)));
}

void PluginInstance::sendMiniCurveDisplayIsDynamic()
{
    sendNotification(new MiniCurveDisplayIsDynamicNotification(isMiniCurveDisplayDynamic()));
}

void PluginInstance::sendNotification(SmartPtr<PluginHostNotification> const& notification)
{
    if (mHandler == nullptr || !mCreationFinished.load()) {
        return;
    }
    notification->setPluginInstanceId(mId);
    if (!mProcessingStateChanges && notification->processesStateChangesFirst()) {
        processPluginStateChanges();
    }
    mHandler->queueResponse(notification); // a synchronous one sends the queue at once
}

// --- Lifecycle ------------------------------------------------------------------------------

void PluginInstance::shutdownInstance()
{
    // From here on the audio-thread entry refuses; a call already inside the plug-in
    // ends before the stop below, so the two never overlap.
    mShuttingDown.store(true);
    // The plug-in may join its threads in any call from here on; one waiting for this
    // thread would never be joined.
    mWaitingPluginThreads.close();
    waitForAudioThreadCalls();
    if (mState.load() == STATE_PROCESSING) {
        runAudioEntryChecks();
        mAudioThread.store(pthread_self());
        struct ClearAudioThread {
            std::atomic<pthread_t>& thread;
            ~ClearAudioThread() { thread.store(0); }
        } clear{mAudioThread};
        stopProcessing();
        mState.store(STATE_ACTIVE);
        mAudioContext.store(nullptr);
    }
    editorWindowClosed();
    if (mState.load() == STATE_ACTIVE) {
        deactivate();
    }
    shutdown();
    mState.store(STATE_SHUT_DOWN);
}

void PluginInstance::waitForAudioThreadCalls() const
{
    // A plug-in may never return from its audio call: sleep until the count changes
    // rather than spin a processor for as long as it stays inside.
    for (int32_t calls = mAudioCallsInProgress.load(); calls != 0; calls = mAudioCallsInProgress.load()) {
        mAudioCallsInProgress.wait(calls);
    }
}

void PluginInstance::leaveAudioThreadCall()
{
    // Only a shutdown waits for the count, and it sets the flag before it reads the
    // count: the audio path makes no wake-up call otherwise.
    mAudioCallsInProgress.fetch_sub(1);
    if (mShuttingDown.load()) {
        mAudioCallsInProgress.notify_all();
    }
}

void PluginInstance::onMainThreadIdle()
{
    if (mHandler != nullptr) {
        processPluginStateChanges();
    }
    applyPendingTrackParameterValues();
    if (mUndoHistory) {
        mUndoHistory->onIdle();
    }
    if (needsEditorIdle()) {
        onEditorIdle();
    }
    sendQueuedMisbehavingNotifications();
    if (mEditorWindow) {
        mEditorWindow->onIdle();
    }
}

// --- Editor -------------------------------------------------------------------------------------

void PluginInstance::editorWindowClosed()
{
    closeEditor();
    sendNotification(new PluginWindowClosedNotification());
}

XcbPluginWindow* PluginInstance::getWindow() const
{
    return dynamic_cast<XcbPluginWindow*>(mEditorWindow.get());
}

void PluginInstance::setEditorWindow(std::unique_ptr<PluginWindow> window)
{
    mEditorWindow = std::move(window);
}

void PluginInstance::deleteEditorWindow()
{
    mEditorWindow.reset();
}

bool PluginInstance::ownsWindow(uint32_t windowId) const
{
    return mEditorWindow != nullptr && mEditorWindow->ownsWindow(windowId);
}

void PluginInstance::setWindowTitle(String const& title)
{
    // A floating editor is titled only when it opens.
    if (mEditorWindow) {
        mEditorWindow->setTitle(title);
    }
}

// --- Track context ----------------------------------------------------------------------------------

void PluginInstance::setChannelAccessFlags(int32_t flags)
{
    if (flags == mChannelAccessFlags.load()) {
        return;
    }
    mChannelAccessFlags.store(flags);
    if (mCreationFinished.load()) {
        sendNotification(new SetChannelAccessFlagsNotification(flags));
    }
}

void PluginInstance::applyPendingTrackParameterValues()
{
    if ((mChannelAccessFlags.load() & CHANNEL_ACCESS_TRACK_VALUES) == 0) {
        return;
    }
    // Stored clamped to 0..8 by the audio thread.
    int32_t const sendCount = mPendingChannelSendCount.load();
    if (sendCount != mChannelSendCount) {
        setChannelSendCount(sendCount);
    }
    auto forward = [this](int32_t index) {
        double const pending = mPendingChannelValues[index].load();
        // A NaN on either side is never equal, so it is forwarded on every tick.
        if (!(pending == mChannelValues[index])) {
            setChannelParameterValue(index, pending);
        }
    };
    for (int32_t index = 0; index < 4; ++index) {
        forward(index);
    }
    for (int32_t send = 0; send < sendCount; ++send) {
        forward(4 + send);
    }
}

void PluginInstance::setChannelParameterValueFromAudioThread(int32_t index, double value)
{
    // An index the tables do not have is the engine's mistake: nothing to store.
    if (index < 0 || index >= CHANNEL_VALUE_COUNT) {
        return;
    }
    mPendingChannelValues[index].store(value); // sequentially consistent: a full fence
}

void PluginInstance::setChannelSendCountFromAudioThread(int32_t count)
{
    mPendingChannelSendCount.store(std::clamp(count, 0, MAX_CHANNEL_SENDS));
}

void PluginInstance::setChannelParameterValue(int32_t index, double value)
{
    if (index < 0 || index >= CHANNEL_VALUE_COUNT) {
        return;
    }
    mChannelValues[index] = value;
    if (index == 0 && mSimulateMixerControl.load()) {
        sendUpdateHostParameter(1, value);
    }
}

double PluginInstance::getChannelParameterValue(int32_t index) const
{
    if (index < 0 || index >= CHANNEL_VALUE_COUNT) {
        return 0.0;
    }
    return mChannelValues[index];
}

void PluginInstance::setChannelSendCount(int32_t count)
{
    mChannelSendCount = count;
}

void PluginInstance::setChannelPurpose(int32_t purpose)
{
    mChannelPurpose = purpose;
}

void PluginInstance::setChannelName(String const& name)
{
    mChannelName = name;
}

void PluginInstance::setChannelColor(int32_t color)
{
    mChannelColor = color;
}

void PluginInstance::setChannelIndex(int32_t index)
{
    mChannelIndex = index;
}

void PluginInstance::setChannelId(String const& id)
{
    mChannelId = id;
}

void PluginInstance::setIsChannelSelected(bool selected)
{
    mIsChannelSelected = selected;
}

void PluginInstance::setIsChannelVisible(bool visible)
{
    mIsChannelVisible = visible;
}

void PluginInstance::setIsCursorChannel(bool cursor)
{
    mIsCursorChannel = cursor;
}

void PluginInstance::capsLockStateChanged(bool isOn)
{
    if (sCapsLockKnown && sCapsLockOn == isOn) {
        return;
    }
    sCapsLockKnown = true;
    sCapsLockOn = isOn;
    sendNotification(new CapsLockStateChangedNotification(isOn));
}

// --- Misbehaviour ---------------------------------------------------------------------------------

void PluginInstance::pluginMisbehaving(std::atomic<bool>& faultFlag, String const& message, bool force)
{
    // The flag is claimed before the line is written, so that of two threads
    // reporting the same kind only one logs it (unless forced) and only one sends it.
    bool alreadyReported;
    if (force) {
        logError(String(StringBuilder(MISBEHAVING_PREFIX).append(message)));
        alreadyReported = faultFlag.exchange(true);
    } else {
        alreadyReported = faultFlag.exchange(true);
        if (!alreadyReported) {
            logError(String(StringBuilder(MISBEHAVING_PREFIX).append(message)));
        }
    }
    if (alreadyReported) {
        return;
    }
    bool const mainThread = isMainThread();
    if (mCreationFinished.load()) {
        if (mainThread) {
            sendNotification(new PluginMisbehavingNotification(message));
        } else {
            LockGuard lock(mMisbehaviourQueueMutex);
            mQueuedMisbehaviourReports.push_back(message);
        }
    } else if (mainThread) {
        mEarlyMisbehaviourReports.push_back(message);
    }
    // Off the main thread before creation finished: only the line above.
}

void PluginInstance::sendQueuedMisbehavingNotifications()
{
    std::vector<String> queued;
    {
        LockGuard lock(mMisbehaviourQueueMutex);
        queued.swap(mQueuedMisbehaviourReports);
    }
    for (String const& message : queued) {
        sendNotification(new PluginMisbehavingNotification(message));
    }
}

void PluginInstance::invokeDebugAction(String const& name)
{
    struct DebugAction {
        char const* name;
        void (*run)(PluginInstance& instance);
    };
    static DebugAction const ACTIONS[] = {
        {"simulate-crash", [](PluginInstance&) { base::core::simulateCrash(0); }},
        {"simulate-audio-crash", [](PluginInstance& instance) { instance.mSimulateAudioCrash.store(true); }},
        {"simulate-audio-hang", [](PluginInstance& instance) { instance.mSimulateAudioHang.store(true); }},
        {"simulate-parameter-values-changed", [](PluginInstance& instance) { instance.parameterValuesChanged(); }},
        {"simulate-parameter-list-changed", [](PluginInstance& instance) { instance.parameterListChanged(); }},
        {"reverse-parameters",
         [](PluginInstance& instance) {
             instance.mReverseParameters.store(!instance.mReverseParameters.load());
             instance.parameterListChanged();
         }},
        {"simulate-hang", [](PluginInstance&) { std::this_thread::sleep_for(SIMULATED_HANG); }},
        {"simulate-delete-first-param",
         [](PluginInstance& instance) {
             ++instance.mHiddenLeadingParameters;
             instance.parameterListChanged();
         }},
        {"simulate-re-add-first-param",
         [](PluginInstance& instance) {
             if (instance.mHiddenLeadingParameters > 0) {
                 --instance.mHiddenLeadingParameters;
                 instance.parameterListChanged();
             }
         }},
        {"enable-tracing", [](PluginInstance& instance) { instance.mHost->setTrace(true); }},
        {"disable-tracing", [](PluginInstance& instance) { instance.mHost->setTrace(false); }},
        {"simulate-missing-begin-end-edit",
         [](PluginInstance& instance) { instance.mIgnoreBeginEndEdits.store(!instance.mIgnoreBeginEndEdits.load()); }},
        {"simulate-mixer-control",
         [](PluginInstance& instance) {
             bool const on = !instance.mSimulateMixerControl.load();
             instance.mSimulateMixerControl.store(on);
             instance.setChannelAccessFlags(on ? 7 : 0);
         }},
    };
    for (DebugAction const& action : ACTIONS) {
        if (name.compareTo(action.name) == 0) {
            action.run(*this);
            return;
        }
    }
}

// --- Hops ------------------------------------------------------------------------------------------

void PluginInstance::hop(std::function<void(PluginInstance&)> work)
{
    if (isMainThread()) {
        work(*this);
        return;
    }
    SmartPtr<PluginInstance> self(this);
    mHost->postToMainThread([self, work = std::move(work)] {
        if (self->mState.load() != STATE_SHUT_DOWN) {
            work(*self);
        }
    });
}

void PluginInstance::modified()
{
    if (!isMainThread()) {
        // The host change is judged where the call runs: a call made during a preset
        // load that runs after it reports the plug-in's own change.
        hop([](PluginInstance& instance) { instance.modified(); });
        return;
    }
    if (!mHostChangeInProgress.load()) {
        sendNotification(new PluginModifiedNotification());
    }
}

void PluginInstance::parameterValuesChanged()
{
    hop([](PluginInstance& instance) { instance.updateParameterValuesFromPlugin(); });
}

void PluginInstance::pluginBeginEditParameter(int32_t pluginIndex, uint32_t id)
{
    if (isEditGestureDropped()) {
        return;
    }
    hop([pluginIndex, id](PluginInstance& instance) { instance.handlePluginBeginEditParameter(pluginIndex, id); });
}

void PluginInstance::pluginChangedNormalizedValue(int32_t pluginIndex, uint32_t id, double value)
{
    hop([pluginIndex, id, value](PluginInstance& instance) {
        instance.handlePluginChangedNormalizedValue(pluginIndex, id, value);
    });
}

bool PluginInstance::isEditGestureDropped() const
{
    // The debug switch drops every gesture; a strict vendor's gestures count only on
    // the main thread.
    return mIgnoreBeginEndEdits.load() || (mStrictEditGestures.load() && !isMainThread());
}

void PluginInstance::clearParameterReferences(int32_t pluginIndex, bool clearModulations, bool clearAutomations)
{
    if (isMainThread()) {
        clearParameterReferencesOnMainThread(pluginIndex, clearModulations, clearAutomations);
        return;
    }
    // Runs whatever the state: the engine must forget the references even when the
    // instance went meanwhile.
    SmartPtr<PluginInstance> self(this);
    mHost->postToMainThread([self, pluginIndex, clearModulations, clearAutomations] {
        self->clearParameterReferencesOnMainThread(pluginIndex, clearModulations, clearAutomations);
    });
}

void PluginInstance::clearParameterReferencesOnMainThread(int32_t pluginIndex, bool clearModulations,
                                                          bool clearAutomations)
{
    PluginParameterInfo* const parameter = findParameterByPluginIndex(pluginIndex);
    if (parameter == nullptr) {
        return;
    }
    sendNotification(new ClearParameterReferencesNotification(parameter->mListIndex, clearModulations, clearAutomations));
}

void PluginInstance::requestTransportAction(TransportActionRequestType action)
{
    hop([action](PluginInstance& instance) { instance.sendNotification(new TransportActionRequest(action)); });
}

void PluginInstance::runOnMainThread(std::function<void()>&& function)
{
    mHost->runOnMainThread(std::move(function));
}

// --- Host-parameter and mixer senders -------------------------------------------------------------------

void PluginInstance::beginEditHostParameter(int32_t hostParameterId)
{
    sendHostParameterEdit(hostParameterId, true);
}

void PluginInstance::endEditHostParameter(int32_t hostParameterId)
{
    sendHostParameterEdit(hostParameterId, false);
}

void PluginInstance::sendHostParameterEdit(int32_t hostParameterId, bool isBegin)
{
    sendNotification(new BeginOrEndEditHostParameterNotification(hostParameterId, isBegin,
                                                                 base::core::getHighResolutionClockTimeNanos()));
}

void PluginInstance::sendUpdateHostParameter(int32_t hostParameterId, double value)
{
    sendNotification(
        new UpdateHostParameterNotification(hostParameterId, value, base::core::getHighResolutionClockTimeNanos()));
}

void PluginInstance::sendUpdateHostParameter(int32_t hostParameterId, bool value)
{
    sendUpdateHostParameter(hostParameterId, value ? 1.0 : 0.0);
}

void PluginInstance::selectMixerChannel()
{
    sendNotification(new SelectMixerChannerNotification());
}

// --- Audio-thread entry ---------------------------------------------------------------------------------

void PluginInstance::runAudioEntryChecks()
{
    if (mSimulateAudioCrash.load()) {
        base::core::simulateCrash(0);
    }
    // Read before it is exchanged: the exchange is a locked instruction on every block.
    if (mSimulateAudioHang.load(std::memory_order_relaxed) && mSimulateAudioHang.exchange(false)) {
        std::this_thread::sleep_for(SIMULATED_HANG);
    }
}

bool PluginInstance::beginAudioThreadCall()
{
    // Counted before the shutdown flag is read, and shutdown sets the flag before it
    // reads the count (both sequentially consistent): either this call sees the flag,
    // or shutdown waits for it.
    mAudioCallsInProgress.fetch_add(1);
    if (mShuttingDown.load()) {
        leaveAudioThreadCall();
        return false;
    }
    runAudioEntryChecks();
    // Compared only with the reading thread's own id (isAudioThread), which a thread
    // sees from its own stores in any order: no fence needed.
    mAudioThread.store(pthread_self(), std::memory_order_relaxed);
    return true;
}

void PluginInstance::endAudioThreadCall()
{
    mAudioThread.store(0, std::memory_order_relaxed);
    leaveAudioThreadCall();
}

int32_t PluginInstance::processAudio(int32_t frames, bool flag)
{
    AudioThreadCall call(*this);
    if (!call) {
        return 0;
    }
    PluginAudioContext* const context = mAudioContext.load();
    if ((mChannelAccessFlags.load() & CHANNEL_ACCESS_TRACK_VALUES) != 0 && context != nullptr) {
        int32_t const count = context->getInputEventCount(); // clamped to the area
        for (int32_t i = 0; i < count; ++i) {
            uint8_t const* const event = context->getInputEvent(i);
            uint16_t const kind = SharedAudioBlock::read<uint16_t>(event + SharedAudioBlock::EVENT_KIND);
            if (kind == EVENT_KIND_TRACK_VALUE) {
                setChannelParameterValueFromAudioThread(
                    SharedAudioBlock::read<int32_t>(event + SharedAudioBlock::EVENT_PAYLOAD),
                    SharedAudioBlock::read<double>(event + SharedAudioBlock::EVENT_PAYLOAD + 8));
            } else if (kind == EVENT_KIND_TRACK_SEND_COUNT) {
                setChannelSendCountFromAudioThread(
                    SharedAudioBlock::read<int32_t>(event + SharedAudioBlock::EVENT_PAYLOAD));
            }
        }
    }
    return process(frames, flag);
}

void PluginInstance::startProcessingFromAudioThread()
{
    AudioThreadCall call(*this);
    if (call) {
        startProcessing();
        mState.store(STATE_PROCESSING);
    }
}

void PluginInstance::stopProcessingFromAudioThread()
{
    AudioThreadCall call(*this);
    if (call) {
        stopProcessing();
        mState.store(STATE_ACTIVE);
    }
}

void PluginInstance::resetFromAudioThread()
{
    AudioThreadCall call(*this);
    int32_t const state = mState.load();
    if (call && (state == STATE_ACTIVE || state == STATE_PROCESSING)) {
        reset();
    }
}

int32_t PluginInstance::getAudioEventCount() const
{
    PluginAudioContext* const context = mAudioContext.load();
    return context != nullptr ? context->getInputEventCount() : 0;
}

uint8_t const* PluginInstance::getAudioEvent(int32_t index) const
{
    PluginAudioContext* const context = mAudioContext.load();
    if (context == nullptr || index < 0 || index >= context->getInputEventCount()) {
        return nullptr;
    }
    return context->getInputEvent(index);
}

bool PluginInstance::isMainThread() const
{
    return mHost->isMainThread();
}

bool PluginInstance::isAudioThread() const
{
    pthread_t const thread = mAudioThread.load();
    return thread != 0 && pthread_equal(thread, pthread_self()) != 0;
}

// --- Parameters and state changes -----------------------------------------------------------------------

void PluginInstance::addParameter(SmartPtr<PluginParameterInfo> const& parameter)
{
    parameter->mListIndex = static_cast<int32_t>(mParameters.size());
    mParameters.push_back(parameter);
    indexParameter(*parameter);
}

void PluginInstance::indexParameter(PluginParameterInfo& parameter)
{
    // A negative index from the plug-in names no slot.
    if (parameter.mPluginIndex >= 0) {
        std::size_t const slot = static_cast<std::size_t>(parameter.mPluginIndex);
        if (slot >= mParametersByPluginIndex.size()) {
            mParametersByPluginIndex.resize(slot + 1, nullptr);
        }
        mParametersByPluginIndex[slot] = &parameter;
    }
    if (!usesParameterIndexAsId()) {
        mParametersById[parameter.mId] = &parameter;
    }
}

void PluginInstance::rebuildParameterList()
{
    mScanningParameters = true;
    mPluginParameterCount = 0;
    mParametersById.clear();
    mParametersByPluginIndex.clear();
    mParameters.clear();
    scanParameters();
    bool const reverse = mReverseParameters.load();
    if (reverse) {
        std::reverse(mParameters.begin(), mParameters.end());
    }
    if (mHiddenLeadingParameters > 0) {
        std::size_t const hidden = std::min(mParameters.size(), static_cast<std::size_t>(mHiddenLeadingParameters));
        mParameters.erase(mParameters.begin(), mParameters.begin() + static_cast<std::ptrdiff_t>(hidden));
    }
    if (reverse || mHiddenLeadingParameters > 0) {
        mParametersByPluginIndex.clear();
        mParametersById.clear();
        for (std::size_t i = 0; i < mParameters.size(); ++i) {
            mParameters[i]->mListIndex = static_cast<int32_t>(i);
            indexParameter(*mParameters[i]);
        }
    }
    mScanningParameters = false;
    mParameterListValid = true;
    parameterListRebuilt();
}

PluginParameterInfo* PluginInstance::findParameterByPluginIndex(int32_t pluginIndex) const
{
    if (pluginIndex < 0 || static_cast<std::size_t>(pluginIndex) >= mParametersByPluginIndex.size()) {
        return nullptr;
    }
    return mParametersByPluginIndex[static_cast<std::size_t>(pluginIndex)];
}

PluginParameterInfo* PluginInstance::findParameterById(uint32_t id)
{
    if (usesParameterIndexAsId()) {
        return id <= static_cast<uint32_t>(INT32_MAX) ? findParameterByPluginIndex(static_cast<int32_t>(id)) : nullptr;
    }
    auto const found = mParametersById.find(id);
    return found != mParametersById.end() ? found->second : nullptr;
}

bool PluginInstance::getCachedParameterValue(uint32_t id, double& value) const
{
    auto const found = mParameterValueCache.find(id);
    if (found == mParameterValueCache.end()) {
        return false;
    }
    value = found->second;
    return true;
}

// --- Undo entry points ----------------------------------------------------------------------------------

// recoverStateFromUndoHistory and restoreUndoState: PluginInstanceUndo.cpp.

void PluginInstance::updateParameterDueToUndoOrRedo(uint32_t parameterId, double value)
{
    logInfo(String(StringBuilder("Updating parameter ")
                       .append(parameterId)
                       .append(" to ")
                       .append(value)
                       .append(" due to undo or redo")));
    mParameterValueCache[parameterId] = value;
    if (mCreationFinished.load() && !mParameterListChanged && !mParameterValuesChanged) {
        if (PluginParameterInfo* const parameter = findParameterById(parameterId)) {
            sendNotification(new UpdateParameterValueDueToUndoOrRedoNotification(parameter->mListIndex, value));
            return;
        }
    }
    // The next instance state snapshot reports it.
    mUndoRedoParameterIds.insert(parameterId);
}

// --- Defaults of the format operations --------------------------------------------------------------------

void PluginInstance::onCreatedAndActivated() {}
bool PluginInstance::usesMpe() { return false; }
bool PluginInstance::supportsNoteExpressions() { return false; }
bool PluginInstance::hasHardRealtimeRequirement() { return false; }
bool PluginInstance::hasPerChannelNoteNames() { return false; }
bool PluginInstance::getEditorResizeHints(bool&, uint32_t&, uint32_t&) { return false; }
void PluginInstance::setParameterMappingIndication(uint32_t, bool, uint8_t, uint8_t, uint8_t, String const&,
                                                   String const&)
{
}
void PluginInstance::setParameterAutomationIndication(uint32_t, int32_t, uint8_t, uint8_t, uint8_t) {}
bool PluginInstance::canUseUndoDeltaFormat(int32_t) { return false; }

void PluginInstance::askPluginToApplyRedoDelta(std::vector<uint8_t> const&, int32_t)
{
    ILLEGAL_STATE("askPluginToApplyRedoDelta should have been overridden if supportUndoDeltas returns true");
}

void PluginInstance::askPluginToApplyUndoDelta(std::vector<uint8_t> const&, int32_t)
{
    ILLEGAL_STATE("askPluginToApplyUndoDelta should have been overridden if supportUndoDeltas returns true");
}

void PluginInstance::setUndoName(String const&) {}
void PluginInstance::setCanUndo(bool) {}
void PluginInstance::setRedoName(String const&) {}
void PluginInstance::setCanRedo(bool) {}
void PluginInstance::updateVoiceInfo() {}
bool PluginInstance::hasGainAdjustmentMetering() { return false; }
bool PluginInstance::isMiniCurveDisplayDynamic() { return false; }
bool PluginInstance::hasMiniCurveDisplay() { return false; }
std::vector<MiniCurveDisplayCurve> PluginInstance::renderMiniCurve() { return {}; }
void PluginInstance::getRemoteControlsPages(std::vector<RemoteControlsPage>&) {}
SmartPtr<NotAutomatableParameterValues> PluginInstance::getNotAutomatableParameterValues() { return nullptr; }
void PluginInstance::fetchMiniCurveDisplayData() {}
void PluginInstance::setMiniCurveDisplayIsObserved(bool) {}
bool PluginInstance::wantsPluginProjectLocation() { return false; }
void PluginInstance::setPluginProjectLocation(std::vector<PluginProjectLocationElement> const&) {}

// --- Logging -------------------------------------------------------------------------------------------------

void PluginInstance::logMessage(LogSeverity severity, String const& message) const
{
    base::core::log(mDisplayName, severity, message);
}

void PluginInstance::logError(String const& message) const
{
    logMessage(LogSeverity::Error, message);
}

void PluginInstance::logWarning(String const& message) const
{
    logMessage(LogSeverity::Warning, message);
}

void PluginInstance::logInfo(String const& message) const
{
    logMessage(LogSeverity::Info, message);
}
