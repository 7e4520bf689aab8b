// Vst2PluginInstance's share of the audioMaster callback: what a plug-in asks of the
// instance it belongs to, from any thread, and the events it sends during processing.
#include "vst2/Vst2PluginInstance.h"

#include "base/core/StringBuilder.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginIOState.h"
#include "vst2/Vst2EventConversion.h"
#include "vst2/Vst2HostCallback.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

// --- Host callbacks ------------------------------------------------------------------------------------------

intptr_t Vst2PluginInstance::audioMasterCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                                 void* ptr, float opt)
{
    Vst2PluginInstance* instance = findInstance(effect);
    if (instance == nullptr) {
        return Vst2HostCallback::answerWithoutInstance(opcode, index, value, ptr, opt);
    }
    // Once shutdown has begun, each opcode gets 0 here, so a late callback cannot start an edit or
    // queue work on this instance.
    if (instance->isShuttingDown()) {
        return 0;
    }
    return instance->answerCallback(effect, opcode, index, value, ptr, opt);
}

// Runs on whatever thread the plug-in called from, so a case that needs the main thread has to
// post its work there. Opcodes without a case get the same answer as a call that belongs to no
// instance.
intptr_t Vst2PluginInstance::answerCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                            float opt)
{
    switch (opcode) {
    case audioMasterAutomate:
        // Edits of indexes that name no parameter would reach the engine as parameters.
        if (isInRange(index, getParameterCount())) {
            // The index serves as both the plug-in index and the parameter id. With 10 parameters,
            // index 3 is reported as index 3 with id 3, and index 10 is dropped.
            pluginChangedNormalizedValue(index, static_cast<uint32_t>(index), static_cast<double>(opt));
        }
        return 0;
    case audioMasterCurrentId:
        // The sub-plug-in this instance was made as, whatever was created since.
        return mShellId;
    case audioMasterGetTime:
        // Only an effect bound to this instance: inside the entry function there is no
        // block to describe yet.
        if (effect == nullptr || effect->resvd1 != reinterpret_cast<intptr_t>(this)) {
            return 0;
        }
        if (!mTimeInfoAsked.load(std::memory_order_relaxed)) {
            timeInfoAskedFirst();
        }
        // The plug-in receives the address of a member, so the pointer is good only as long as the
        // instance, and its contents change from block to block.
        return reinterpret_cast<intptr_t>(&mTimeInfo);
    case audioMasterProcessEvents:
        receiveOutputEvents(static_cast<VstEvents const*>(ptr));
        return 1;
    case audioMasterIOChanged: {
        // The captured reference keeps the instance alive until the task runs. Its state is tested
        // inside the task because shutdown may come between posting and running.
        SmartPtr<Vst2PluginInstance> self(this);
        // The bus snapshot and the latency mark belong to the main thread.
        runOnMainThread([self] {
            if (self->getState() != STATE_SHUT_DOWN) {
                self->ioBusesChanged();
                self->latencyChanged();
            }
        });
        return 1;
    }
    case audioMasterNeedIdle:
        mNeedsIdle.store(true);
        return 0;
    case audioMasterSizeWindow:
        // The width arrives in index and the height in value. The answer is 1 even when the size
        // is refused or the resize is still waiting for the main thread.
        requestWindowResize(index, static_cast<int32_t>(value));
        return 1;
    case audioMasterGetSampleRate:
        return getSampleRate();
    case audioMasterGetBlockSize:
        return getMaxBlockSize();
    case audioMasterGetInputLatency:
        return mInputLatency.load();
    case audioMasterGetOutputLatency:
        return mOutputLatency.load();
    case audioMasterGetCurrentProcessLevel:
        return processLevel();
    case audioMasterUpdateDisplay:
        parameterValuesChanged();
        return 1;
    case audioMasterBeginEdit:
        // An index out of range starts no edit, yet the plug-in still gets 1; audioMasterEndEdit
        // follows the same rule, so begin and end stay paired.
        if (isInRange(index, getParameterCount())) {
            pluginBeginEditParameter(index, static_cast<uint32_t>(index));
        }
        return 1;
    case audioMasterEndEdit:
        if (isInRange(index, getParameterCount())) {
            pluginEndEditParameter(index, static_cast<uint32_t>(index));
        }
        return 1;
    default:
        return Vst2HostCallback::answerWithoutInstance(opcode, index, value, ptr, opt);
    }
}

// A first request from another thread only sets the flag: the running block's transport belongs to
// the audio thread, so both conditions below must hold before it is read.
void Vst2PluginInstance::timeInfoAskedFirst()
{
    mTimeInfoAsked.store(true, std::memory_order_relaxed);
    // Asked inside a block: this block's time, filled now, as the block began before
    // anyone wanted it. The blocks after fill it as they begin.
    if (mInProcess.load(std::memory_order_relaxed) && isAudioThread()) {
        PluginAudioContext* context = getAudioContext();
        if (context != nullptr && context->getTransport() != nullptr) {
            Vst2EventConversion::fillTimeInfo(context->getTransport(), mTimeInfo);
        }
    }
}

// The audio thread is tested first. The process-wide host is asked when this instance has no host
// or when its host does not see the caller as its main thread; a thread that matches none of these
// is reported as unknown.
intptr_t Vst2PluginInstance::processLevel() const
{
    if (isAudioThread()) {
        return kVstProcessLevelRealtime;
    }
    PluginHost* host = getPluginHost();
    if (host != nullptr && host->isMainThread()) {
        return kVstProcessLevelUser;
    }
    PluginHost* processHost = PluginHost::getInstance();
    return processHost != nullptr && processHost->isMainThread() ? kVstProcessLevelUser : kVstProcessLevelUnknown;
}

// The thread is checked before the audio context is used. Events sent on the audio thread but
// outside process() are dropped without a report, while a missing event output is reported.
void Vst2PluginInstance::receiveOutputEvents(VstEvents const* events)
{
    if (!isAudioThread()) {
        pluginMisbehaving(mReportedEventsOffThread,
                          "Plug-in tried to send events on a thread other than the audio processing thread");
        return;
    }
    PluginAudioContext* context = getAudioContext();
    if (!mInProcess.load(std::memory_order_relaxed) || context == nullptr) {
        return;
    }
    PluginIOState const* state = getIOState();
    if (state == nullptr || !state->hasEventOutput()) {
        pluginMisbehaving(mReportedEventsWithoutOutput,
                          "Plug-in tried to send events but reported that it does not have an event output");
        return;
    }
    if (events == nullptr) {
        return;
    }
    // mBlockFrames is the clamped length that process() stored for this block, not the length the
    // engine asked for.
    Vst2EventConversion::writeOutputEvents(*events, mBlockFrames, *context);
}

void Vst2PluginInstance::requestWindowResize(int32_t width, int32_t height)
{
    // Both limits are inclusive: 10 by 16000 passes and 9 by 400 is ignored. Testing before the
    // thread switch keeps refused sizes out of the main thread's queue.
    if (width < 10 || width > 16000 || height < 10 || height > 16000) {
        return;
    }
    PluginHost* host = getPluginHost();
    if (!host->isMainThread()) {
        SmartPtr<Vst2PluginInstance> self(this);
        // The posted call enters this method again, now on the main thread, and so goes straight
        // on to resizeEditorWindow.
        host->postToMainThread([self, width, height] {
            if (self->getState() != STATE_SHUT_DOWN) {
                self->requestWindowResize(width, height);
            }
        });
        return;
    }
    resizeEditorWindow(width, height);
}
