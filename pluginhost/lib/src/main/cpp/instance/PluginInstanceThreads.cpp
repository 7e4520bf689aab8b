// What of the instance may run off the main thread: the misbehaviour reports, the hops
// that bring a plug-in's calls from any thread to the main thread, and the audio-thread
// entry around every call an audio thread makes into the plug-in. Only the posted halves
// of the hops, the sending of queued reports, the debug actions and the shutdown's wait
// for the audio calls run on the main thread; nothing else here may assume it.
#include "plugin/instance/PluginInstance.h"

#include <chrono>
#include <thread>

#include "base/core/LockGuard.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/messages/notifications/ClearParameterReferencesNotification.h"
#include "plugin/messages/notifications/PluginMisbehavingNotification.h"
#include "plugin/messages/notifications/TransportActionRequest.h"

using base::core::LockGuard;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

String const MISBEHAVING_PREFIX("Plug-in misbehaving: ");
constexpr std::chrono::seconds SIMULATED_HANG(60);

} // namespace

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

int32_t PluginInstance::processAudio(int32_t frames, bool inputActive)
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
    return process(frames, inputActive);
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
