// The instance as a whole: creation, binding to the connection, the initial
// notifications, shutdown, the idle tick, the parameter list, the defaults of the
// format operations and logging. Main thread, except decodePluginString and the log
// lines (any thread).
#include "plugin/instance/PluginInstance.h"

#include <algorithm>

#include "base/core/Assert.h"
#include "base/core/IOException.h"
#include "base/core/Latin1Encoding.h"
#include "base/core/StringBuilder.h"
#include "base/core/UTF8Encoding.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/connection/PluginHostProxyHandler.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/messages/notifications/DefineKeyNamesNotification.h"
#include "plugin/messages/notifications/DefineRemoteControlsNotification.h"
#include "plugin/messages/notifications/HasGainAdjustmentMeteringNotification.h"
#include "plugin/messages/notifications/HasMiniCurveDisplayNotification.h"
#include "plugin/messages/notifications/MiniCurveDisplayIsDynamicNotification.h"
#include "plugin/messages/notifications/PluginMisbehavingNotification.h"
#include "plugin/messages/notifications/SetChannelAccessFlagsNotification.h"
#include "plugin/messages/notifications/SetWantsPluginProjectLocationNotification.h"
#include "plugin/messages/notifications/SetWantsUndoContextUpdatesNotification.h"
#include "plugin/undo/PluginUndoHistory.h"
#include "plugin/window/PluginWindow.h"

using base::core::LogSeverity;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

bool isTextEqualIgnoringCase(String const& text, char const* other)
{
    return text.compareToIgnoreCase(other) == 0;
}

} // namespace

// UTF-8 has to be tried first: Latin-1 has a character for every byte value, so it would also take
// UTF-8 text and garble it. A lone byte 0xE9 is not valid UTF-8, and Latin-1 reads it as an
// accented e. If both decoders throw an IOException the result is an empty string, so that
// exception does not reach the caller.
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

PluginInstance::PluginInstance(PluginHost& host, Plugin* plugin, PluginInstanceArgs const& args)
    : mHost(&host)
    , mId(args.instanceId)
    , mPlugin(plugin)
    , mAppliedRealtime(args.realtime)
    , mPendingRealtime(args.realtime)
    , mSampleRate(args.sampleRate)
    , mMaxBlockSize(args.maxBlockSize)
    , mAdapterValue(args.adapterValue)
    , mAdapterText1(args.adapterText1)
    , mAdapterText2(args.adapterText2)
    , mProductName("(Unknown Product Name)")
    , mVendorName("(Unknown Vendor Name)")
    , mDisplayName("(Uninitialized plug-in)")
{
    // Nothing in this constructor has handed the object to another thread, so the stores need no
    // ordering against other memory.
    for (std::atomic<double>& value : mPendingChannelValues) {
        value.store(0.0, std::memory_order_relaxed);
    }
}

// The editor window is declared before everything it may use and so goes last.
PluginInstance::~PluginInstance() = default;

// Replaces the placeholders set by the constructor. Vendor "Acme" and product "Synth" give the
// display name "Acme Synth".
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

// Takes the first complete picture of the plug-in: the parameter list, then the bus state with its
// audio contexts. The handler must be stored before createIOState(), which uses it without a null
// check.
void PluginInstance::finishInitialization(PluginHostProxyHandler& handler)
{
    // A restart asked for during creation is dealt with before anything is read, so the list and
    // the snapshot below describe the plug-in as it is afterwards.
    if (isAnyStructureChanged()) {
        logError("PluginHost: Plugin needs to restart processing during initialization");
        reactivate();
    }
    rebuildParameterList();
    mHandler = &handler;
    mIOState = createIOState();
    mAudioContext.store(mIOState->getAudioContext());
    // A state without an audio context is allowed here; the native pointer is then null as well.
    mNativeAudioContext = mAudioContext.load() != nullptr ? mAudioContext.load()->getNativeContext() : nullptr;
    // The first snapshot already holds what these flags announced.
    mParameterValuesChanged = false;
    mIoBusesChanged = false;
    mIoBusNamesChanged = false;
    mParameterListChanged = false;
    mLatencyChanged = false;
}

// Works in three steps: read the plug-in's layout, let the handler make an audio context for it,
// then make the native context from a state that already carries the first one.
SmartPtr<PluginIOState> PluginInstance::createIOState()
{
    SmartPtr<PluginIOState> state = readIOState();
    // The buffers are made for the finished bus lists.
    state->setAudioContext(mHandler->createAudioContext(*this, *state));
    createNativeAudioContext(*state);
    return state;
}

// Asks the plug-in for everything but the realtime flag. That one comes from mAppliedRealtime
// rather than mPendingRealtime, so a value that is only pending does not show up in the snapshot.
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
    // This must come first: sendNotification() drops whatever it is given while the flag is false,
    // and every notification below would be lost.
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
    // The swap empties the member before the loop starts, so a report added to it while these are
    // being sent cannot disturb the iteration.
    std::vector<String> early;
    early.swap(mEarlyMisbehaviourReports);
    for (String const& message : early) {
        sendNotification(new PluginMisbehavingNotification(message));
    }
}

void PluginInstance::sendDefineKeyNames()
{
    // The notification gets a callback instead of finished names. It captures a bare this pointer,
    // so it must not be called after the instance is gone.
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

// Drops the notification silently until there is a handler and creation has finished, so callers
// need not check for either.
void PluginInstance::sendNotification(SmartPtr<PluginHostNotification> const& notification)
{
    if (mHandler == nullptr || !mCreationFinished.load()) {
        return;
    }
    notification->setPluginInstanceId(mId);
    // Some notifications must not overtake state changes the plug-in has already signalled, so
    // those are processed first. The mProcessingStateChanges test keeps a notification sent during
    // that processing from starting it again.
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
    // The steps down depend on the state reached: a processing instance is stopped, then
    // deactivated, then shut down, an active one skips the stop, and one that was never activated
    // goes straight to shutdown().
    if (mState.load() == STATE_PROCESSING) {
        runAudioEntryChecks();
        // The calling thread is recorded as the audio thread while the plug-in stops processing.
        // The guard object clears the record when the block is left, also when stopProcessing()
        // throws.
        mAudioThread.store(pthread_self());
        struct ClearAudioThread {
            std::atomic<pthread_t>& thread;
            ~ClearAudioThread() { thread.store(0); }
        } clear{mAudioThread};
        stopProcessing();
        // Moving to STATE_ACTIVE here is what makes the check further down call deactivate() for
        // an instance that was processing.
        mState.store(STATE_ACTIVE);
        mAudioContext.store(nullptr);
    }
    // The editor is closed before the plug-in is deactivated and shut down.
    editorWindowClosed();
    if (mState.load() == STATE_ACTIVE) {
        deactivate();
    }
    shutdown();
    mState.store(STATE_SHUT_DOWN);
}

void PluginInstance::onMainThreadIdle()
{
    // Before finishInitialization() has stored a handler, notifications could not be sent, so
    // state changes are left for a later tick.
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
    // This follows the editor's idle call, so misbehaviour queued during the steps above still
    // goes out in the same tick.
    sendQueuedMisbehavingNotifications();
    // The window is tested only now, so one that was closed by an earlier step of this tick is not
    // touched.
    if (mEditorWindow) {
        mEditorWindow->onIdle();
    }
}

// --- The parameter list ----------------------------------------------------------------------------------

void PluginInstance::addParameter(SmartPtr<PluginParameterInfo> const& parameter)
{
    // The size before the push is the position the parameter is about to take, so the first one
    // gets 0.
    parameter->mListIndex = static_cast<int32_t>(mParameters.size());
    mParameters.push_back(parameter);
    indexParameter(*parameter);
}

// Enters the parameter in the lookup tables. When two parameters share an index or an id, the one
// entered last is found.
void PluginInstance::indexParameter(PluginParameterInfo& parameter)
{
    // A negative index from the plug-in names no slot.
    if (parameter.mPluginIndex >= 0) {
        std::size_t const slot = static_cast<std::size_t>(parameter.mPluginIndex);
        if (slot >= mParametersByPluginIndex.size()) {
            // Slots in between stay null: index 5 in a table of two entries grows it to six, with
            // slots 2 to 4 empty until a parameter claims them.
            mParametersByPluginIndex.resize(slot + 1, nullptr);
        }
        mParametersByPluginIndex[slot] = &parameter;
    }
    // When the index doubles as the id, findParameterById() searches the index table, so the map
    // is left empty.
    if (!usesParameterIndexAsId()) {
        mParametersById[parameter.mId] = &parameter;
    }
}

// Scans the plug-in's parameters, then reverses the list and cuts hidden entries off its front
// where that is asked for. Reversing comes first, so it decides which entries are hidden: with one
// hidden, A B C D becomes B C D, but C B A when reversed.
void PluginInstance::rebuildParameterList()
{
    mScanningParameters = true;
    mPluginParameterCount = 0;
    // The tables hold bare pointers to objects that mParameters keeps alive, so they are emptied
    // before the list is.
    mParametersById.clear();
    mParametersByPluginIndex.clear();
    mParameters.clear();
    scanParameters();
    // The flag is atomic and read once, so the reversal and the re-indexing below act on the same
    // value even if it changes meanwhile.
    bool const reverse = mReverseParameters.load();
    if (reverse) {
        std::reverse(mParameters.begin(), mParameters.end());
    }
    if (mHiddenLeadingParameters > 0) {
        // The cap keeps the erase within the list: hiding 5 of 3 parameters removes 3 and leaves
        // an empty list.
        std::size_t const hidden = std::min(mParameters.size(), static_cast<std::size_t>(mHiddenLeadingParameters));
        mParameters.erase(mParameters.begin(), mParameters.begin() + static_cast<std::ptrdiff_t>(hidden));
    }
    // Both steps shift list positions, and hidden parameters must no longer be found through the
    // tables, where their pointers could outlive them. Everything is therefore numbered and
    // indexed again from the remaining list.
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
    // Called last, when the list is marked valid and the tables match it, so an override can
    // already look parameters up.
    parameterListRebuilt();
}

// Returns null for a negative index, one past the end of the table, and a gap that no parameter
// claimed.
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
        // An id above INT32_MAX cannot be an index. The check comes before the cast, which would
        // turn 0xFFFFFFFF into -1, for example.
        return id <= static_cast<uint32_t>(INT32_MAX) ? findParameterByPluginIndex(static_cast<int32_t>(id)) : nullptr;
    }
    auto const found = mParametersById.find(id);
    return found != mParametersById.end() ? found->second : nullptr;
}

// Looks only in the cache and does not ask the plug-in. On a miss it returns false and leaves
// value as the caller set it.
bool PluginInstance::getCachedParameterValue(uint32_t id, double& value) const
{
    auto const found = mParameterValueCache.find(id);
    if (found == mParameterValueCache.end()) {
        return false;
    }
    value = found->second;
    return true;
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
// A format that overrides this to return true must also override both delta calls below, whose
// defaults only report an illegal state.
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
// The default is a null pointer, not an empty object, so callers have to test the result before
// using it.
SmartPtr<NotAutomatableParameterValues> PluginInstance::getNotAutomatableParameterValues() { return nullptr; }
void PluginInstance::fetchMiniCurveDisplayData() {}
void PluginInstance::setMiniCurveDisplayIsObserved(bool) {}
bool PluginInstance::wantsPluginProjectLocation() { return false; }
void PluginInstance::setPluginProjectLocation(std::vector<PluginProjectLocationElement> const&) {}

// --- Logging -------------------------------------------------------------------------------------------------

void PluginInstance::logMessage(LogSeverity severity, String const& message) const
{
    // The display name goes with each message to tell instances apart. Until
    // initProductAndVendorNames() has run, that name is "(Uninitialized plug-in)".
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
