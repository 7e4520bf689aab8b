// ClapPluginInstance's process call on the engine audio thread, its native audio
// context, and the thread pool the plug-in may run tasks on inside it.
#include "clap/ClapPluginInstance.h"

#include <algorithm>

#include "base/core/StringBuilder.h"
#include "base/core/ThreadPool.h"
#include "clap/ClapEventList.h"
#include "clap/ClapEventQueue.h"
#include "clap/ClapNativeAudioContext.h"
#include "clap/ClapParallelJob.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginParameterInfo.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

// --- Processing -----------------------------------------------------------------------------------------------

void ClapPluginInstance::createNativeAudioContext(PluginIOState& state)
{
    // The audio context keeps its companion.
    SmartPtr<ClapNativeAudioContext> context(new ClapNativeAudioContext(this, state));
}

// Runs one block through the plug-in. It returns 0 without calling the plug-in when the context,
// the process function, the native companion or the thread's event list is missing.
int32_t ClapPluginInstance::process(int32_t frames, bool inputActive)
{
    // The budget of parallel runs is counted per block, so it starts again before the plug-in can
    // call requestExec.
    mThreadPoolJobsUsed = 0;
    PluginAudioContext* context = getAudioContext();
    if (context == nullptr || mPlugin == nullptr || mPlugin->process == nullptr) {
        return 0;
    }
    auto* native = static_cast<ClapNativeAudioContext*>(context->getNativeContext());
    ClapEventList* list = getClapThreadEventList(context->getAudioThreadIndex());
    if (native == nullptr || list == nullptr) {
        if (!mNoEventListReported.exchange(true)) {
            logError("CLAP: no event list for the audio thread; the block is not processed");
        }
        return 0;
    }
    // The frame count comes from the engine: kept inside the buffers.
    uint32_t const count = static_cast<uint32_t>(std::clamp(frames, 0, context->getBlockSize()));
    // The list belongs to the audio thread's index and is used again for each block, so earlier
    // events must go before the plug-in sees it.
    list->clear();
    clap_process& process = native->getProcess();
    process.in_events = list->getInputEvents();
    process.out_events = list->getOutput().getGrowingOutputEvents();
    // Stands in until a first table is published; lookups in it find nothing.
    static ParameterTable const EMPTY;
    // The published table is copied only when it changed: its lock and reference counts
    // would otherwise be paid on every block.
    uint32_t const tableVersion = mParameterTableVersion.load(std::memory_order_acquire);
    if (tableVersion != mProcessParameterTableVersion) {
        // If a newer table is published between the two loads, it is taken here under the older
        // version number, and the next block simply loads it once more.
        mProcessParameterTable = mParameterTable.load();
        mProcessParameterTableVersion = tableVersion;
    }
    ParameterTable const& parameters = mProcessParameterTable ? *mProcessParameterTable : EMPTY;
    // The table stays held until the next change is seen, and with it what the fill reads.
    mPendingInput.context = context;
    mPendingInput.parameters = &parameters;
    mPendingInput.frames = count;
    mPendingInput.noteDialect = static_cast<uint32_t>(mNoteDialect);
    // Notes need both sides: an engine state with event input and a plug-in with a note input.
    // Parameter changes do not depend on this.
    mPendingInput.notes = native->getIOState().hasEventInput() && mHasNoteInput;
    // Cleared here because the fill may never run, and reportBlockFaults reads the value in either
    // case.
    mPendingInput.faults = 0;
    // Hands over only the function and its argument; the conversion happens later, so
    // mPendingInput must stay unchanged until cancelFill.
    list->deferFill(fillInput, &mPendingInput);
    if (uint8_t const* transport = context->getTransport()) {
        ClapEventConversion::fillTransport(transport, native->getTransport(), process.steady_time);
    }
    process.frames_count = count;
    clap_process_status const status = mPlugin->process(mPlugin, &process);
    // Asked after process() so that the value written to the context follows the block just
    // rendered.
    if (mGainAdjustmentMetering != nullptr && mGainAdjustmentMetering->get != nullptr) {
        ClapEventConversion::writeGainAdjustment(mGainAdjustmentMetering->get(mPlugin), *context);
    }
    ClapEventConversion::OutputReport report;
    // Uses the same table as the input conversion, so one block never mixes two parameter lists.
    ClapEventConversion::writeOutputEvents(list->getOutput(), parameters, *context, report);
    list->cancelFill(); // an input the plug-in never read is never converted
    if (list->hasFillFailed() && !mInputFillFailedReported.exchange(true)) {
        logError("CLAP: the input events of a block did not fit in memory; the plug-in got the first ones");
    }
    reportBlockFaults(mPendingInput.faults, report, list->getOutput().takeRejections());
    return ClapEventConversion::blockResult(status, inputActive, getEditorWindow() != nullptr);
}

// Receives mPendingInput through the untyped pointer that process() gave to deferFill. Parameter
// changes are converted even when the block takes no notes.
void ClapPluginInstance::fillInput(void* pending, ClapEventList& list)
{
    auto& input = *static_cast<PendingInput*>(pending);
    if (input.notes) {
        input.faults = ClapEventConversion::convertInputEvents(*input.context, input.frames, input.noteDialect, list);
    }
    ClapEventConversion::convertParameterChanges(*input.context, input.frames, *input.parameters, list);
}

// Turns the fault bits of one block into reports. The bits are tested one by one, not as
// alternatives, since a block can show several faults at once.
void ClapPluginInstance::reportBlockFaults(uint32_t inputFaults, ClapEventConversion::OutputReport const& report,
                                           uint32_t rejections)
{
    if ((inputFaults & ClapEventConversion::FAULT_UNKNOWN_EXPRESSION_KIND) != 0 &&
        !mUnknownExpressionReported.exchange(true)) {
        // The engine's fault, not the plug-in's: logged once, the event skipped.
        logError("CLAP: skipped a note expression of an unknown kind from the engine");
    }
    // The flag is read first so that the message string is not built on the audio thread in each
    // later block with the same fault.
    if ((report.faults & ClapEventConversion::FAULT_UNSORTED_OUTPUT) != 0 && !mUnsortedOutputReported.load()) {
        pluginMisbehaving(mUnsortedOutputReported, String(StringBuilder("Plugin produced output events which are not "
                                                                        "sorted: ")
                                                              .append(report.unsortedTime)
                                                              .append(" came after ")
                                                              .append(report.unsortedPrevious)));
    }
    if (rejections == 0) {
        return;
    }
    if ((rejections & ClapEventQueue::REJECTED_TOO_LARGE) != 0) {
        pluginMisbehaving(mOversizedEventReported, "Plugin pushed an output event larger than the host accepts");
    }
    if ((rejections & ClapEventQueue::REJECTED_TOO_SHORT) != 0) {
        pluginMisbehaving(mShortEventReported, "Plugin pushed an output event shorter than its type");
    }
    if ((rejections & ClapEventQueue::REJECTED_NO_PAYLOAD) != 0) {
        pluginMisbehaving(mSysexWithoutPayloadReported, "Plugin pushed a SysEx output event without its bytes");
    }
    if ((rejections & ClapEventQueue::REJECTED_NO_MEMORY) != 0) {
        pluginMisbehaving(mOutputMemoryReported, "Plugin output events could not be stored: out of memory");
    }
}

// --- Thread pool ---------------------------------------------------------------------------------------

bool ClapPluginInstance::isMarkedAudioThread() const
{
    // While a parallel run has the mark suspended, this is false even on the real audio thread.
    return !mAudioMarkSuspended.load() && isAudioThread();
}

// Serves the plug-in's request to run taskCount tasks. False means that no task was started; a
// request for zero tasks succeeds without calling the plug-in.
bool ClapPluginInstance::requestExec(uint32_t taskCount)
{
    if (mPlugin == nullptr || mThreadPool == nullptr || mThreadPool->exec == nullptr) {
        pluginMisbehaving(mThreadPoolWithoutExtensionReported,
                          "The plugin called clap_host_thread_pool.request_exec() but did not provide a usable "
                          "clap_plugin_thread_pool interface.");
        return false;
    }
    // A task asking again runs where no thread counts as the audio thread: recursion is
    // told apart first, so that it is reported as what it is.
    if (mInThreadPoolExec.load()) {
        pluginMisbehaving(mThreadPoolRecursiveReported, "clap_host_thread_pool.request_exec called recursively.");
        return false;
    }
    if (!isMarkedAudioThread()) {
        pluginMisbehaving(mThreadPoolOffAudioThreadReported,
                          "clap_host_thread_pool.request_exec must be called from the audio thread.");
        return false;
    }
    bool expected = false;
    // Settles the case of two callers that both passed the earlier load: only one can change the
    // flag from false to true.
    if (!mInThreadPoolExec.compare_exchange_strong(expected, true)) {
        pluginMisbehaving(mThreadPoolRecursiveReported, "clap_host_thread_pool.request_exec called recursively.");
        return false;
    }
    // Clears the flag on each way out below. It is created only after the exchange succeeded, so a
    // rejected recursive request leaves the flag of the outer run alone.
    struct EndRun {
        std::atomic<bool>& running;
        ~EndRun() { running.store(false); }
    } endRun{mInThreadPoolExec};
    if (taskCount == 0) {
        return true;
    }
    // Held for the whole run: the main thread may replace the host's pool meanwhile.
    std::shared_ptr<base::core::ThreadPool> pool = getPluginHost()->getThreadPoolReference();
    // With one task, no pool or the block's parallel runs used up, the tasks run one after another
    // on the calling thread, which still counts as the audio thread.
    if (taskCount == 1 || mThreadPoolJobsUsed >= THREAD_POOL_JOBS || pool == nullptr) {
        for (uint32_t task = 0; task < taskCount; ++task) {
            mThreadPool->exec(mPlugin, task);
        }
        return true;
    }
    // Requests within a block take jobs 0, 1, 2 and so on, so none is used twice in one block; the
    // test above keeps the index below THREAD_POOL_JOBS.
    ClapParallelJob& job = *mThreadPoolJobs[static_cast<size_t>(mThreadPoolJobsUsed % THREAD_POOL_JOBS)];
    ++mThreadPoolJobsUsed;
    // No thread counts as the audio thread while the tasks run.
    mAudioMarkSuspended.store(true);
    // The mark is suspended before this call and restored after it, so tasks on the pool and on
    // the calling thread see the same answer from isMarkedAudioThread.
    job.runOn(*pool, taskCount);
    mAudioMarkSuspended.store(false);
    return true;
}

// Runs a single task without checks of its own; it relies on requestExec having tested mThreadPool
// and exec before a job starts.
void ClapPluginInstance::threadPoolExec(uint32_t taskIndex)
{
    mThreadPool->exec(mPlugin, taskIndex);
}

void ClapPluginInstance::waitForThreadPoolJobs()
{
    // Slots without a job are skipped; the others are waited for one after another, so the call
    // returns once each has been idle.
    for (std::unique_ptr<ClapParallelJob> const& job : mThreadPoolJobs) {
        if (job) {
            job->waitUntilIdle();
        }
    }
}
