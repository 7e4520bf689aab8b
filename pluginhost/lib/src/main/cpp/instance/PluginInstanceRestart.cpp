// The restart handshake of an instance and its real-time mode switch.

#include "base/core/Log.h"
#include "plugin/PluginAudioContext.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginInstance.h"
#include "plugin/PluginIOState.h"
#include "plugin/messages/notifications/PluginRealtimeAppliedNotification.h"
#include "plugin/messages/notifications/RequestRestartProcessingNotification.h"

using base::core::SmartPtr;
using base::core::String;

void PluginInstance::setRealtime(bool realtime)
{
    // Both values must match. With pending true and applied false a switch is still waiting for
    // its restart, so asking for true again must not be answered as applied.
    if (mPendingRealtime == realtime && mAppliedRealtime == realtime) {
        sendNotification(new PluginRealtimeAppliedNotification());
        return;
    }
    // Stored before the restart is requested, because readyToRestartProcessing copies the pending
    // value into the applied one.
    mPendingRealtime = realtime;
    mRealtimeChanged = true;
    int32_t const state = mState.load();
    if (state == STATE_ACTIVE || state == STATE_PROCESSING) {
        requestRestartProcessing(true);
    } else {
        // Nothing is running that would need a restart, so the mode counts as applied at once.
        mAppliedRealtime = realtime;
    }
}

void PluginInstance::requestRestartProcessing(bool skipFades)
{
    // One request at a time: the flag drops only in readyToRestartProcessing, and until then
    // further calls send nothing.
    if (mRestartRequested) {
        if (mHost->isTracing()) {
            base::core::logInfo(
                String("PluginHost: Requesting restart of audio processing, yet one is already cued -> do nothing"));
        }
        return;
    }
    if (mHost->isTracing()) {
        base::core::logInfo(String("PluginHost: Requesting restart of audio processing"));
    }
    mRestartRequested = true;
    sendNotification(new RequestRestartProcessingNotification(skipFades));
}

void PluginInstance::readyToRestartProcessing(bool& parametersChanged)
{
    // Puts the flag back to its earlier value on every way out, exceptions included, so a nested
    // use does not clear it too soon.
    struct Processing {
        bool& flag;
        bool const previous;
        explicit Processing(bool& processing) : flag(processing), previous(processing) { flag = true; }
        ~Processing() { flag = previous; }
    } processing(mProcessingStateChanges);
    if (mHost->isTracing()) {
        base::core::logInfo(String("PluginHost: Ready to restart audio processing"));
    }
    // Copied before the plug-in is switched off and on. Only what was pending at this point is
    // cleared at the end, so a flag first raised during the steps below survives for the next
    // restart.
    bool const listChanged = mParameterListChanged;
    bool const valuesChanged = mParameterValuesChanged;
    bool const busesChanged = mIoBusesChanged;
    bool const latencyChanged = mLatencyChanged;
    bool const activeStateChanged = mIoBusActiveStateChanged;

    deactivate();
    // Changed between deactivate and activate, so the plug-in comes up again with the new mode
    // already in place.
    mAppliedRealtime = mPendingRealtime;
    activate();
    reactivate();
    // Withdrawn before the I/O state is replaced, so a new lookup finds null rather than the old
    // context.
    mAudioContext.store(nullptr);
    mNativeAudioContext = nullptr;
    mRestartRequested = false;

    // This extra reference must live past waitForAudioThreadLookups; assigning mIOState would
    // otherwise drop the instance's hold on the old state too early.
    SmartPtr<PluginIOState> const previous = mIOState;
    parametersChanged = valuesChanged || listChanged;
    if (parametersChanged) {
        rebuildParameterList();
    }
    mIOState = createIOState();
    mAudioContext.store(mIOState->getAudioContext());
    mNativeAudioContext = mAudioContext.load() != nullptr ? mAudioContext.load()->getNativeContext() : nullptr;
    // The previous snapshot owns the previous audio context: an audio thread that read
    // the context pointer just before it was replaced holds its reference once this
    // returns.
    mHost->waitForAudioThreadLookups();

    if (busesChanged) {
        mIoBusesChanged = false;
        mIoBusNamesChanged = false;
    }
    if (latencyChanged) {
        mLatencyChanged = false;
    }
    if (listChanged) {
        mParameterListChanged = false;
    }
    if (valuesChanged) {
        mParameterValuesChanged = false;
    }
    if (activeStateChanged) {
        mIoBusActiveStateChanged = false;
    }
}

// Reads and resets in one go, so each change made by setRealtime is reported to one caller only.
bool PluginInstance::takeRealtimeChanged()
{
    bool const changed = mRealtimeChanged;
    mRealtimeChanged = false;
    return changed;
}
