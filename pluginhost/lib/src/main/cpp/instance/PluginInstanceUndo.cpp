// The instance's side of its undo history: creating it, feeding it the plug-in's own
// undo calls, and the engine's restores.
#include <vector>

#include "base/core/IOException.h"
#include "base/core/StringBuilder.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/messages/notifications/PluginCanceledUndoableChangeNotification.h"
#include "plugin/messages/notifications/PluginMadeUndoableChangeNotification.h"
#include "plugin/messages/notifications/PluginStartedMakingUndoableChangeNotification.h"
#include "plugin/messages/notifications/RequestRedoNotification.h"
#include "plugin/messages/notifications/RequestUndoNotification.h"
#include "plugin/messages/notifications/SetWantsUndoContextUpdatesNotification.h"
#include "plugin/messages/notifications/UpdateParameterValueDueToUndoOrRedoNotification.h"
#include "plugin/undo/PluginUndoHistory.h"

using base::core::IOException;
using base::core::String;
using base::core::StringBuilder;

// A null from create() or an exception from addInitialState() is logged, not passed on:
// mUndoHistory is then null, and the methods here that use it test it first, so the instance
// carries on without a history. The initial state is added only when there are no root states, so
// a history that already has roots keeps them unchanged.
void PluginInstance::initUndoHistory(String const& filePath)
{
    mUndoHistory = PluginUndoHistory::create(this, mDisplayName, filePath);
    if (mUndoHistory && mUndoHistory->getRootStates().empty()) {
        try {
            mUndoHistory->addInitialState();
        } catch (base::core::Exception const& exception) {
            logError(String(StringBuilder("Error initializing plug-in undo history: ").append(exception.getMessage())));
            // Dropping the history here makes this failure look the same as a failed create(). The
            // check below then logs a second line with the file path, so this case leaves two
            // errors in the log.
            mUndoHistory = nullptr;
        }
    }
    if (!mUndoHistory) {
        logError(String(StringBuilder("Error initializing undo history using file ").append(filePath)));
    }
}

// mPluginManagesUndo becomes true whatever hasDelta says, so a plug-in can manage its undo without
// offering deltas. undoableChangeMade() tests the two flags separately for that reason.
void PluginInstance::configureUndoSupport(bool hasDelta, int32_t deltaFormatVersion, bool deltasArePersistent)
{
    mSupportsUndoDeltas = hasDelta;
    mUndoDeltaFormatVersion = deltaFormatVersion;
    mUndoDeltasArePersistent = deltasArePersistent;
    mPluginManagesUndo = true;
}

void PluginInstance::setWantsUndoContextUpdates(bool wants)
{
    // Only a real change goes on, so repeating the current value sends nothing.
    if (wants == mWantsUndoContextUpdates) {
        return;
    }
    mWantsUndoContextUpdates = wants;
    // Before creation finished the initial notifications tell a true value.
    if (mCreationFinished.load()) {
        sendNotification(new SetWantsUndoContextUpdatesNotification(wants));
    }
}

// Reports by exception, so a caller that gets past this call may go on to use a delta of that
// format. Missing delta support is tested first and has its own message, whatever the version.
void PluginInstance::checkUndoDeltaFormatSupported(int32_t formatVersion)
{
    if (!mSupportsUndoDeltas) {
        throw IOException("Plug-in does not support undo deltas");
    }
    if (!canUseUndoDeltaFormat(formatVersion)) {
        throw IOException(
            String(StringBuilder("Plug-in does not support undo delta format version ").append(formatVersion)));
    }
}

void PluginInstance::notifyStartedMakingUndoableChange()
{
    sendNotification(new PluginStartedMakingUndoableChangeNotification());
}

void PluginInstance::notifyMadeUndoableChange(String const& changeName, uint32_t changeId, uint32_t fromChangeId)
{
    sendNotification(new PluginMadeUndoableChangeNotification(changeName, changeId, fromChangeId));
}

void PluginInstance::notifyCanceledUndoableChange()
{
    sendNotification(new PluginCanceledUndoableChangeNotification());
}

// Copies the bytes into a vector and hands over to the vector overload, so delta must point to at
// least size readable bytes.
void PluginInstance::askPluginToApplyRedoDelta(uint8_t const* delta, uint32_t size, int32_t formatVersion)
{
    askPluginToApplyRedoDelta(std::vector<uint8_t>(delta, delta + size), formatVersion);
}

void PluginInstance::askPluginToApplyUndoDelta(uint8_t const* delta, uint32_t size, int32_t formatVersion)
{
    askPluginToApplyUndoDelta(std::vector<uint8_t>(delta, delta + size), formatVersion);
}

// Without a history this is false, so callers need no null check of their own.
bool PluginInstance::isRestoringFromUndo() const
{
    return mUndoHistory && mUndoHistory->isRestoring();
}

// When the id is unknown the result is false and name keeps whatever the caller had in it.
bool PluginInstance::getParameterNameForUndo(uint32_t id, String& name)
{
    PluginParameterInfo* const parameter = findParameterById(id);
    if (parameter == nullptr) {
        return false;
    }
    name = parameter->mName;
    return true;
}

// An edit that begins while a restore is running is not passed to the history.
void PluginInstance::beginUndoEdit()
{
    if (mUndoHistory && !mUndoHistory->isRestoring()) {
        mUndoHistory->beginEdit();
    }
}

void PluginInstance::endUndoEdit()
{
    if (mUndoHistory) {
        mUndoHistory->endEdit();
    }
}

// --- The plug-in's own undo calls ---------------------------------------------------------------

void PluginInstance::beginUndoableChange()
{
    // The thread check comes before mUndoableChangeOpen is looked at. The same order in
    // cancelUndoableChange() and undoableChangeMade() means that these calls touch the unlocked
    // flag on the main thread alone.
    if (!isMainThread()) {
        pluginMisbehaving(mUndoCallOffMainThreadReported,
                          String("beginning long running undo change must be called on the main thread"));
        return;
    }
    // Changes do not nest: a second begin is reported and ignored, and the change already open
    // stays open.
    if (mUndoableChangeOpen) {
        pluginMisbehaving(mUndoChangeSequenceReported, String("clap_host_undo.begin_change() called multiple times"));
        return;
    }
    // Set even when there is no history, where beginUndoEdit() does nothing, so the begin and
    // cancel order is still checked for such an instance.
    mUndoableChangeOpen = true;
    beginUndoEdit();
}

void PluginInstance::cancelUndoableChange()
{
    if (!isMainThread()) {
        pluginMisbehaving(mUndoCallOffMainThreadReported,
                          String("canceling long running undo change must be called on the main thread"));
        return;
    }
    // Without this check a stray cancel would end an edit that beginUndoableChange() never began.
    if (!mUndoableChangeOpen) {
        pluginMisbehaving(mUndoChangeSequenceReported,
                          String("clap_host_undo.cancel_change() can only be called if begin_change has been called"));
        return;
    }
    endUndoEdit();
    mUndoableChangeOpen = false;
}

// Records one finished change, with its delta if that is usable and without it otherwise. No begin
// is needed beforehand; if there was one, this call also closes it. A rejected delta does not lose
// the change, since it is still recorded by name.
void PluginInstance::undoableChangeMade(String const& name, uint8_t const* delta, uint32_t size, bool deltaCanUndo)
{
    if (!isMainThread()) {
        pluginMisbehaving(mUndoCallOffMainThreadReported,
                          String("undoable changes should be made on the main event thread"));
        return;
    }
    // Nothing is added to the history during a restore; the call is reported and dropped.
    if (isRestoringFromUndo()) {
        pluginMisbehaving(mUndoChangeWhileRestoringReported,
                          String("An undable change can't be made while restoring from undo"));
        return;
    }
    bool useDelta = false;
    // A null pointer or a zero size means that no delta was given. That is not misuse, so nothing
    // is reported and the change takes the path without a delta.
    if (delta != nullptr && size != 0) {
        // The delta is used only if all three checks pass. They run independently, so one call can
        // report up to three problems. For example, a plug-in that manages undo and supports
        // deltas but has an unusable format version starts with true here, is set to false by the
        // last check, and ends in changeMadeWithoutDelta().
        useDelta = mPluginManagesUndo;
        if (!mPluginManagesUndo) {
            pluginMisbehaving(mUndoDeltaWithoutIntegrationReported,
                              String("An undo delta cannot be provided if undo integration is not supported"));
        }
        if (!mSupportsUndoDeltas) {
            pluginMisbehaving(mUndoDeltaNotSupportedReported,
                              String("An undo delta cannot be provided if plug-in does not support undo deltas"));
            useDelta = false;
        }
        if (!canUseUndoDeltaFormat(mUndoDeltaFormatVersion)) {
            pluginMisbehaving(mUndoDeltaVersionReported,
                              String("Undoable delta change provided that is not a supported version"));
            useDelta = false;
        }
    }
    if (mUndoHistory) {
        if (useDelta) {
            mUndoHistory->addDeltaChange(name, delta, size, deltaCanUndo);
        } else {
            mUndoHistory->changeMadeWithoutDelta(name);
        }
        // Ends the edit only if beginUndoableChange() opened one, and after the change has been
        // added, so that the change falls inside the edit.
        if (mUndoableChangeOpen) {
            mUndoHistory->endEdit();
        }
    }
    // Cleared without a history too; otherwise the next begin would be reported as a repeated one.
    mUndoableChangeOpen = false;
}

// Does not touch mUndoHistory: it just sends the request on as a notification. An actual restore
// comes in through restoreUndoState() or recoverStateFromUndoHistory().
void PluginInstance::requestUndo()
{
    if (!isMainThread()) {
        pluginMisbehaving(mUndoCallOffMainThreadReported, String("requesting undo must be called on the main thread"));
        return;
    }
    sendNotification(new RequestUndoNotification());
}

void PluginInstance::requestRedo()
{
    if (!isMainThread()) {
        pluginMisbehaving(mUndoCallOffMainThreadReported, String("requesting redo must be called on the main thread"));
        return;
    }
    sendNotification(new RequestRedoNotification());
}

// --- Restores -----------------------------------------------------------------------------------

bool PluginInstance::recoverStateFromUndoHistory(uint32_t stateId)
{
    if (!mUndoHistory) {
        logError(String(StringBuilder("Could not recover undo state ")
                            .append(stateId)
                            .append(" because the undo history could not be initialized")));
        return false;
    }
    logInfo(String("Recovering plug-in state from undo history..."));
    String error;
    // An open change rules out the restore before restoreState() is tried. Both ways of failing
    // fill error and meet at the one log call below.
    if (mUndoHistory->isChangeInProgress()) {
        error = String("Cannot recover undo state because plug-in is currently making undoable changes");
    } else if (mUndoHistory->restoreState(stateId, error)) {
        logInfo(String("Plug-in state restored from undo history"));
        return true;
    }
    logError(String(StringBuilder("Plug-in state could not be recovered from undo history: ").append(error)));
    return false;
}

// Hands the failure text back through error instead of logging it, and goes through
// requestRestoreState(), whereas recoverStateFromUndoHistory() calls restoreState() directly.
bool PluginInstance::restoreUndoState(uint32_t stateId, String& error)
{
    if (!mUndoHistory) {
        error = String(StringBuilder("Could not undo or redo to state ")
                           .append(stateId)
                           .append(" because the undo history is not present"));
        return false;
    }
    return mUndoHistory->requestRestoreState(stateId, error);
}

void PluginInstance::updateParameterDueToUndoOrRedo(uint32_t parameterId, double value)
{
    logInfo(String(StringBuilder("Updating parameter ")
                       .append(parameterId)
                       .append(" to ")
                       .append(value)
                       .append(" due to undo or redo")));
    // The cache takes the new value first, so it is current whichever way the change is reported
    // below.
    mParameterValueCache[parameterId] = value;
    // A direct notification needs finished creation and no pending change of the parameter list or
    // values. It names the parameter by mListIndex, not by id. In all other cases, an id that is
    // not found included, the id is noted in mUndoRedoParameterIds.
    if (mCreationFinished.load() && !mParameterListChanged && !mParameterValuesChanged) {
        if (PluginParameterInfo* const parameter = findParameterById(parameterId)) {
            sendNotification(new UpdateParameterValueDueToUndoOrRedoNotification(parameter->mListIndex, value));
            return;
        }
    }
    // The next instance state snapshot reports it.
    mUndoRedoParameterIds.insert(parameterId);
}
