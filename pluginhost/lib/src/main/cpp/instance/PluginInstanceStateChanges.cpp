// Announced state changes of the plug-in: the dirty flags, the processing step that
// turns them into notifications or one restart request, the restart itself and the
// real-time mode.
#include <utility>

#include "base/core/FlagScope.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/connection/PluginHostProxyHandler.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginAudioBus.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/instance/PluginInstanceState.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/messages/notifications/BusNamesChangedNotification.h"
#include "plugin/messages/notifications/PluginModifiedNotification.h"
#include "plugin/messages/notifications/PluginRealtimeAppliedNotification.h"
#include "plugin/messages/notifications/RenamedBus.h"
#include "plugin/messages/notifications/RequestRestartProcessingNotification.h"
#include "plugin/messages/notifications/UpdateAllParametersNotification.h"
#include "plugin/undo/PluginUndoHistory.h"

using base::core::FlagScope;
using base::core::LogSeverity;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

// Unchanged restarts that trip the guard, and the time they must fall within.
constexpr int32_t UNCHANGED_RESTART_LIMIT = 10;
constexpr int64_t UNCHANGED_RESTART_WINDOW_MILLIS = 4999;

void trace(String const& message)
{
    base::core::log(String(), LogSeverity::Trace, message);
}

} // namespace

// --- Reports of the plug-in ---------------------------------------------------------------------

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

void PluginInstance::parameterListChanged()
{
    hop([](PluginInstance& instance) {
        instance.updateParameterValuesFromPlugin();
        instance.mParameterListChanged = true;
        instance.mParameterListValid = false;
        instance.markUndoNeedsCompleteState();
    });
}

void PluginInstance::ioBusesChanged()
{
    if (mIgnoreIoAndLatencyChanges.load()) {
        return;
    }
    hop([](PluginInstance& instance) {
        // Tested again: the guard may have tripped while the call was posted.
        if (instance.mIgnoreIoAndLatencyChanges.load()) {
            return;
        }
        instance.mIoBusesChanged = true;
        instance.markUndoNeedsCompleteState();
    });
}

void PluginInstance::latencyChanged()
{
    if (mIgnoreIoAndLatencyChanges.load() || mProcessingStateChanges) {
        return;
    }
    if (mIgnoreUnchangedLatency && mIOState && getLatency() == mIOState->getLatency()) {
        return;
    }
    mLatencyChanged = true;
}

void PluginInstance::markUndoNeedsCompleteState()
{
    // A plug-in that takes part in the host's undo says itself what it changed.
    if (!mUndoHistory || mPluginManagesUndo) {
        return;
    }
    if (mSuppressCompleteStateUntil != 0 && getMonotonicMillis() <= mSuppressCompleteStateUntil) {
        return;
    }
    mSuppressCompleteStateUntil = 0;
    mUndoHistory->markNeedsCompleteState();
}

void PluginInstance::suppressCompleteStateFor(int32_t milliseconds)
{
    mSuppressCompleteStateUntil = getMonotonicMillis() + milliseconds;
}

int64_t PluginInstance::getWallClockMillis() const
{
    return base::core::currentTimeMillis();
}

int64_t PluginInstance::getMonotonicMillis() const
{
    return base::core::monotonicTimeMillis();
}

// --- The processing step --------------------------------------------------------------------------

void PluginInstance::processPluginStateChanges()
{
    // While a restart is requested the flags wait for it.
    if (!mCreationFinished.load() || mProcessingStateChanges || mRestartRequested) {
        return;
    }
    bool const restartDue = mIoBusesChanged || mParameterListChanged || mLatencyChanged || mIoBusActiveStateChanged;
    if (!restartDue && !mIoBusNamesChanged && !mParameterValuesChanged) {
        return;
    }
    FlagScope const processing(mProcessingStateChanges);
    if (mHost->isTracing()) {
        traceStateChanges();
    }
    if (restartDue) {
        // The restart reply carries the new list; single values of the old one are void.
        if (mParameterListChanged && mHandler != nullptr) {
            mHandler->removePendingParameterUpdates(mId);
        }
        requestRestartProcessing(false);
        return; // the restart clears the flags
    }
    if (mIoBusNamesChanged) {
        processBusNameChanges();
    }
    if (mParameterValuesChanged) {
        processParameterValueChanges();
    }
}

void PluginInstance::traceStateChanges() const
{
    StringBuilder line("PluginHost: Processing plugin state changes:");
    if (mParameterValuesChanged) {
        line.append(" param-values");
    }
    if (mParameterListChanged) {
        line.append(" param-list");
    }
    if (mIoBusesChanged) {
        line.append(" io-buses");
    }
    if (mIoBusActiveStateChanged) {
        line.append(" io-buses-active-state");
    }
    if (mIoBusNamesChanged) {
        line.append(" io-bus-names");
    }
    if (mLatencyChanged) {
        line.append(" latency");
    }
    trace(String(line));
}

void PluginInstance::processBusNameChanges()
{
    mIoBusNamesChanged = false;
    if (!mIOState) {
        return;
    }
    SmartPtr<PluginIOState> const fresh = readIOState();
    // New names for another layout wait for the restart that layout needs.
    if (!fresh->hasSameLayout(*mIOState) || fresh->getLatency() != mIOState->getLatency()) {
        return;
    }
    SmartPtr<BusNamesChangedNotification> notification(new BusNamesChangedNotification());
    notification->addRenamedBuses(*mIOState, fresh->getInputBuses(), fresh->getOutputBuses());
    if (!notification->hasRenamedBuses()) {
        return;
    }
    for (SmartPtr<RenamedBus> const& renamed : notification->getRenamedInputBuses()) {
        mIOState->getInputBuses()[static_cast<std::size_t>(renamed->getBusIndex())]->setName(renamed->getName());
    }
    for (SmartPtr<RenamedBus> const& renamed : notification->getRenamedOutputBuses()) {
        mIOState->getOutputBuses()[static_cast<std::size_t>(renamed->getBusIndex())]->setName(renamed->getName());
    }
    sendNotification(notification);
}

void PluginInstance::processParameterValueChanges()
{
    mParameterValuesChanged = false;
    if (mHandler != nullptr) {
        mHandler->removePendingParameterUpdates(mId);
    }
    std::vector<SmartPtr<PluginParameterInfo>> const parameters = mParameters;
    for (SmartPtr<PluginParameterInfo> const& parameter : parameters) {
        updateParameterInfos(*parameter);
    }
    sendNotification(new UpdateAllParametersNotification(new PluginInstanceState(*this)));
}

// --- Restart --------------------------------------------------------------------------------------------

void PluginInstance::requestRestartProcessing(bool skipFades)
{
    // Before creation has finished the notification could not be sent, and a request
    // marked as sent would hold the processing step back for good; what changed until
    // then is taken up by finishInitialization.
    if (!mCreationFinished.load() || mHandler == nullptr) {
        return;
    }
    if (mRestartRequested) {
        trace(String("PluginHost: Requesting restart of audio processing, yet one is already cued -> do nothing"));
        return;
    }
    trace(String("PluginHost: Requesting restart of audio processing"));
    mRestartRequested = true;
    sendNotification(new RequestRestartProcessingNotification(skipFades));
}

void PluginInstance::readyToRestartProcessing(bool& parametersChanged)
{
    FlagScope const processing(mProcessingStateChanges);
    trace(String("PluginHost: Ready to restart audio processing"));
    bool const parameterListChanged = mParameterListChanged;
    bool const parameterValuesChanged = mParameterValuesChanged;
    bool const ioBusesChanged = mIoBusesChanged;
    bool const latencyChanged = mLatencyChanged;
    bool const ioBusActiveStateChanged = mIoBusActiveStateChanged;

    // An engine that did not stop processing first: the plug-in is stopped as an
    // audio-thread command would, so that deactivate never meets a processing plug-in.
    if (mState.load() == STATE_PROCESSING) {
        stopProcessingFromAudioThread();
    }
    deactivate();
    mAppliedRealtime = mPendingRealtime;
    activate();
    reactivate();
    mAudioContext.store(nullptr);
    mNativeAudioContext = nullptr;
    mRestartRequested = false;

    // Held until the new snapshot is in force.
    SmartPtr<PluginIOState> const previous = mIOState;
    parametersChanged = parameterValuesChanged || parameterListChanged;
    if (parametersChanged) {
        rebuildParameterList();
    }
    mIOState = createIOState();
    PluginAudioContext* const context = mIOState->getAudioContext();
    mAudioContext.store(context);
    mNativeAudioContext = context != nullptr ? context->getNativeContext() : nullptr;
    // The previous snapshot owns the previous audio context: an audio thread that read
    // the context pointer just before it was replaced holds its reference once this
    // returns.
    mHost->waitForAudioThreadLookups();

    if (!mIgnoreIoAndLatencyChanges.load() && !parametersChanged && previous) {
        countUnchangedRestart(*previous);
    }
    // Only what this restart handled: a flag raised meanwhile waits for the next step.
    if (ioBusesChanged) {
        mIoBusesChanged = false;
        mIoBusNamesChanged = false;
    }
    if (latencyChanged) {
        mLatencyChanged = false;
    }
    if (parameterListChanged) {
        mParameterListChanged = false;
    }
    if (parameterValuesChanged) {
        mParameterValuesChanged = false;
    }
    if (ioBusActiveStateChanged) {
        mIoBusActiveStateChanged = false;
    }
}

void PluginInstance::countUnchangedRestart(PluginIOState const& previous)
{
    if (previous.getLatency() != mIOState->getLatency() || !mIOState->hasSameLayout(previous)) {
        mUnchangedRestartCount = 0;
        return;
    }
    int64_t const now = getWallClockMillis();
    if (mUnchangedRestartCount++ == 0) {
        mFirstUnchangedRestartTime = now;
    } else if (mUnchangedRestartCount == UNCHANGED_RESTART_LIMIT &&
               now - mFirstUnchangedRestartTime <= UNCHANGED_RESTART_WINDOW_MILLIS) {
        pluginMisbehaving(mIgnoreIoAndLatencyChanges,
                          String("Plug-in reported that IO bus or latency changed 10 times in 5 seconds but in all "
                                 "cases nothing actually changed. This notification will be ignored in the future to "
                                 "prevent audio drop outs."));
    }
}

// --- Real-time mode ----------------------------------------------------------------------------------

void PluginInstance::setRealtime(bool realtime)
{
    if (mPendingRealtime == realtime && mAppliedRealtime == realtime) {
        sendNotification(new PluginRealtimeAppliedNotification());
        return;
    }
    mPendingRealtime = realtime;
    mRealtimeChanged = true;
    int32_t const state = mState.load();
    if (state == STATE_ACTIVE || state == STATE_PROCESSING) {
        requestRestartProcessing(true);
    } else {
        mAppliedRealtime = realtime;
    }
}
