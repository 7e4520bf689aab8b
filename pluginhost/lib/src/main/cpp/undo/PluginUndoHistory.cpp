/*
 * Records a plug-in's edits as a tree of undo states and moves the plug-in between them. Edits
 * collect in mPendingChanges until finishUndoableChange turns them into one state, held as deltas
 * or as the whole plug-in state. addState hangs it below mCurrentState and queues its record for
 * the history file. Restoring walks the tree by deltas where the steps allow it, and otherwise
 * loads the nearest complete state and redoes from there. A null mCurrentState means that the
 * plug-in's place in the tree is not known.
 */
#include "plugin/undo/PluginUndoHistory.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <set>
#include <typeinfo>
#include <utility>

#include "base/core/Assert.h"
#include "base/core/FilePath.h"
#include "base/core/FlagScope.h"
#include "base/core/IOException.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "base/core/VectorInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "plugin/undo/CompletePluginUndoStateChange.h"
#include "plugin/undo/CompositePluginUndoStateChange.h"
#include "plugin/undo/PluginDeltaChange.h"
#include "plugin/undo/PluginUndoTarget.h"
#include "plugin/undo/SetParameterValueChange.h"

using base::core::Exception;
using base::core::FlagScope;
using base::core::IOException;
using base::core::LogSeverity;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

// The qualified name of an exception's type, for a failure that is no exception of ours.
String qualifiedTypeName(std::exception const& exception)
{
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(exception).name(), nullptr, nullptr, &status);
    // Falls back to the mangled name when demangling fails.
    String result(status == 0 && name != nullptr ? name : typeid(exception).name());
    // __cxa_demangle allocates its result with malloc, so free is the matching release; a null
    // name does no harm.
    std::free(name);
    return result;
}

} // namespace

PluginUndoHistory::PluginUndoHistory(PluginUndoTarget* instance, String const& logCategory, String const& path)
    : mInstance(instance), mLogCategory(logCategory), mFilePath(path), mClock(&base::core::monotonicTimeMillis)
{
}

PluginUndoHistory::~PluginUndoHistory() = default;

void PluginUndoHistory::log(LogSeverity severity, String const& message) const
{
    base::core::log(mLogCategory, severity, message);
}

// Returns null when an existing file cannot be loaded. A path where nothing exists yet gives an
// empty history, and the first append creates the file.
SmartPtr<PluginUndoHistory> PluginUndoHistory::create(PluginUndoTarget* instance, String const& logCategory,
                                                      String const& path)
{
    SmartPtr<PluginUndoHistory> history(new PluginUndoHistory(instance, logCategory, path));
    try {
        // An earlier history of the same file (an instance made again) may still have
        // records queued: they belong before what is read now.
        waitForUndoWriterThread();
        base::core::LocalFileSystem& fileSystem = base::core::LocalFileSystem::getInstance();
        base::core::FilePath const filePath = base::core::LocalFileSystem::filePathFromNative(path);
        if (fileSystem.exists(filePath)) {
            if (!fileSystem.isFile(filePath)) {
                throw IOException("Plug-in undo history path is not a regular file");
            }
            history->loadHistoryFile();
        }
    } catch (Exception const& exception) {
        base::core::log(logCategory, LogSeverity::Error, [&](StringBuilder& line) {
            line.append("Error loading plug-in undo history: ").append(exception.getMessage());
        });
        return nullptr;
    }
    return history;
}

PluginUndoState* PluginUndoHistory::findState(uint32_t id) const
{
    for (SmartPtr<PluginUndoState> const& root : mRootStates) {
        if (root->getId() == id) {
            return root.get();
        }
        if (PluginUndoState* found = root->findState(id)) {
            return found;
        }
    }
    return nullptr;
}

PluginUndoState* PluginUndoHistory::addState(SmartPtr<PluginUndoStateChange> const& change)
{
    // The counter is wider than an id so that it can pass the last one: 4294967295 is still handed
    // out, the counter then stands at 4294967296 and the next call is refused.
    if (mNextStateId > UINT32_MAX) {
        log(LogSeverity::Error, String("Plug-in undo history has used every state id so no further undo states are recorded"));
        return nullptr;
    }
    // A file whose root is no complete state cannot be loaded past that record.
    if (mCurrentState == nullptr && !change->isCompleteState()) {
        ILLEGAL_STATE("A new root undo state must be a complete state");
    }
    uint32_t const id = static_cast<uint32_t>(mNextStateId++);
    // A previous id of 0 marks a root, so 0 can never be the id of a state.
    SmartPtr<PluginUndoStateData> record(
        new PluginUndoStateData(id, mCurrentState != nullptr ? mCurrentState->getId() : 0, change));
    SmartPtr<PluginUndoState> state(new PluginUndoState(this, *record));
    if (mCurrentState != nullptr) {
        // The parent is wherever the plug-in stands now, not the newest state: with mCurrentState
        // at 2, a new state 4 goes below 2 even if 3 was made from 2 before. This is how branches
        // arise.
        mCurrentState->addChild(state);
    } else {
        mRootStates.push_back(state);
    }
    mCurrentState = state.get();
    scheduleAppendUndoStateDataToHistoryFile(state, record);
    return state.get();
}

void PluginUndoHistory::onIdle()
{
    int64_t const time = now();
    // An edit that is still open has its own limit, as a control may be held still for a while
    // before it moves on.
    int64_t const threshold = mEditDepth > 0 ? FINISH_CHANGE_WHEN_IDLE_IN_EDIT_MS : FINISH_CHANGE_WHEN_IDLE_MS;
    if (mChangeInProgress && mLastActivityTime != 0 && time - mLastActivityTime > threshold) {
        finishUndoableChange();
    }
    // The close is queued behind the appends already waiting. Setting the time to 0 keeps it from
    // being queued again on the next idle call, and a later append reopens the file.
    if (mLastAppendTime != 0 && time - mLastAppendTime >= CLOSE_FILE_WHEN_IDLE_MS) {
        runOnUndoWriterThread([this] { closeHistoryFile(); });
        mLastAppendTime = 0;
    }
}

// --- Recording ----------------------------------------------------------------------------

void PluginUndoHistory::addInitialState()
{
    // With true, a plug-in that fails to save yields an empty state instead of null, so null here
    // means that the state is too large.
    SmartPtr<CompletePluginUndoStateChange> initial = saveCompleteState(true);
    if (!initial) {
        throw IOException("Initial plug-in state is too large for the undo history");
    }
    if (addState(initial) == nullptr) {
        throw IOException("No undo state id left for the initial plug-in state");
    }
}

// The listener hears of a start once per change, however many edits join it; finishUndoableChange
// sends the matching made or cancelled notice.
void PluginUndoHistory::startUndoableChange()
{
    if (!mChangeInProgress) {
        mChangeInProgress = true;
        mInstance->notifyStartedMakingUndoableChange();
    }
}

void PluginUndoHistory::beginEdit()
{
    // While a state is being restored, edits reported by the plug-in are effects of the restore
    // and must not be recorded as new ones.
    if (mRestoring) {
        return;
    }
    ++mEditDepth;
    // An edit that joins a running change leaves the start time alone, so endEdit measures from
    // the start of the change.
    if (!mChangeInProgress) {
        mChangeStartTime = now();
        startUndoableChange();
    }
    mLastActivityTime = now();
}

void PluginUndoHistory::endEdit()
{
    // An end without a counted begin is ignored, for instance when the begin came during a
    // restore; the depth must not fall below zero.
    if (mRestoring || mEditDepth == 0) {
        return;
    }
    --mEditDepth;
    int64_t const time = now();
    mLastActivityTime = time;
    // Only the outermost end can finish the change, and only if it has lasted long enough. A
    // shorter one stays open until onIdle finishes it, so quick edits in a row merge into one
    // state.
    if (mChangeInProgress && mEditDepth == 0 && time - mChangeStartTime >= FINISH_CHANGE_AT_END_OF_EDIT_MS) {
        finishUndoableChange();
    }
}

void PluginUndoHistory::addParameterChange(uint32_t parameterId, double newValue, double oldValue)
{
    // Once a complete state is needed, single values need no record, since the state saved at the
    // end includes them.
    if (newValue == oldValue || mRestoring || mNeedsCompleteState) {
        return;
    }
    startUndoableChange();
    mLastActivityTime = now();
    // Without a known state there is nothing a delta could start from. The change is still marked
    // as started, so finishing it saves a complete state.
    if (mCurrentState == nullptr) {
        return;
    }
    // Repeated moves of one parameter merge and keep the first old value: 0.2 to 0.3 and then 0.3
    // to 0.5 is stored as 0.2 to 0.5. The map and mPendingChanges share the same object, so
    // updating it through the map is enough.
    auto pending = mParameterChanges.find(parameterId);
    if (pending != mParameterChanges.end()) {
        pending->second->setNewValue(newValue);
        return;
    }
    SmartPtr<SetParameterValueChange> change(new SetParameterValueChange(parameterId, oldValue, newValue));
    mParameterChanges.emplace(parameterId, change);
    mPendingChanges.push_back(change);
}

bool PluginUndoHistory::hasPendingDelta() const
{
    return std::any_of(mPendingChanges.begin(), mPendingChanges.end(),
                       [](SmartPtr<PluginUndoStateChange> const& change) { return change->getTypeId() == PluginUndoStateChange::DELTA; });
}

void PluginUndoHistory::addDeltaChange(String const& name, uint8_t const* delta, uint32_t size, bool canUndo)
{
    if (mRestoring || mNeedsCompleteState) {
        return;
    }
    // Asked for before the change starts, so that an exception from the plug-in would not leave a
    // change open.
    int32_t const formatVersion = mInstance->getUndoDeltaFormatVersion();
    startUndoableChange();
    mLastActivityTime = now();
    if (mCurrentState == nullptr) {
        return;
    }
    // The first delta names the change and later ones keep the name only if they agree: "Cut" and
    // "Cut" stay "Cut", while "Cut" and "Paste" leave it empty.
    if (!hasPendingDelta()) {
        mChangeName = name;
    } else if (!(mChangeName == name)) {
        mChangeName = String();
    }
    // The bytes are copied, so the caller's buffer need not outlive this call.
    mPendingChanges.push_back(new PluginDeltaChange(std::vector<uint8_t>(delta, delta + size), formatVersion, canUndo));
}

// Both containers must be emptied together: an entry left in the map would swallow the next value
// of that parameter into a change that is no longer pending.
void PluginUndoHistory::dropPendingChanges()
{
    mPendingChanges.clear();
    mParameterChanges.clear();
}

void PluginUndoHistory::changeMadeWithoutDelta(String const& name)
{
    if (mRestoring) {
        return;
    }
    startUndoableChange();
    mLastActivityTime = now();
    // The deltas gathered so far no longer cover the whole step, so they are dropped, and the flag
    // keeps further ones out until the change is finished.
    dropPendingChanges();
    mNeedsCompleteState = true;
    mChangeName = name;
}

void PluginUndoHistory::markNeedsCompleteState()
{
    changeMadeWithoutDelta(String());
}

String PluginUndoHistory::composeChangeName() const
{
    // Equal sizes mean that the pending changes are all parameter changes. One parameter and one
    // delta give 1 against 2, and the name set by the delta is used.
    if (!mChangeName.isEmpty() || mPendingChanges.empty() || mParameterChanges.size() != mPendingChanges.size()) {
        return mChangeName;
    }
    if (mParameterChanges.size() > 1) {
        return String("Change Parameters");
    }
    String parameterName;
    if (mInstance->getParameterNameForUndo(mParameterChanges.begin()->first, parameterName)) {
        return String(StringBuilder("Change ").append(parameterName));
    }
    return String("Change Parameter");
}

namespace {

// A delta the file could not hold: it cannot be read back, so such a change is kept
// as the plug-in's whole state instead.
bool holdsUnstorableDelta(PluginUndoStateChange const& change)
{
    // The limit itself still fits; a delta is unstorable from one byte above it.
    if (auto const* delta = dynamic_cast<PluginDeltaChange const*>(&change)) {
        return delta->getDelta().size() > static_cast<size_t>(PluginUndoStateChange::MAX_STORED_BYTES);
    }
    if (auto const* composite = dynamic_cast<CompositePluginUndoStateChange const*>(&change)) {
        return std::any_of(composite->getChanges().begin(), composite->getChanges().end(),
                           [](SmartPtr<PluginUndoStateChange> const& nested) { return holdsUnstorableDelta(*nested); });
    }
    return false;
}

} // namespace

// Closes the running change and turns it into at most one new state. Without pending changes or a
// reason to save the whole state, nothing is recorded and the change is reported as cancelled.
void PluginUndoHistory::finishUndoableChange()
{
    if (!mChangeInProgress) {
        return;
    }
    // Cleared before the plug-in is called below, so a nested call to this method returns at once.
    mChangeInProgress = false;
    mLastActivityTime = 0;
    mChangeStartTime = 0;
    if (mCurrentState == nullptr) {
        dropPendingChanges();
    }
    // The name is worked out from the pending lists, so this has to come before they are dropped.
    String const changeName = composeChangeName();
    SmartPtr<PluginUndoStateChange> change;
    // A single change is stored as it is; a group is made only for two or more.
    if (mPendingChanges.size() == 1) {
        change = mPendingChanges.front();
    } else if (!mPendingChanges.empty()) {
        change = new CompositePluginUndoStateChange(mPendingChanges);
    }
    dropPendingChanges();
    bool const unstorable = change && holdsUnstorableDelta(*change);
    // The whole state is saved when there is no known state to build on, when a change came
    // without a delta, when a delta is too large for the file, or when deltas would not outlive
    // the plug-in's process.
    if (mCurrentState == nullptr || mNeedsCompleteState || unstorable ||
        (change && change->containsDelta() && !mInstance->areUndoDeltasPersistent())) {
        SmartPtr<CompletePluginUndoStateChange> complete = saveCompleteState(false);
        // The deltas are kept inside the complete state so that redo can still use them, unless
        // they are what the file cannot hold. If saving failed, change becomes null and no state
        // is added.
        if (complete && !unstorable) {
            complete->setNestedChange(change);
        }
        change = complete;
    }
    // Taken before addState, which moves mCurrentState to the new state.
    PluginUndoState* const previous = mCurrentState;
    PluginUndoState* made = change ? addState(change) : nullptr;
    mChangeName = String();
    mNeedsCompleteState = false;
    // A negative value means that no restore is waiting.
    if (mPendingRestoreStateId < 0) {
        if (made != nullptr) {
            mInstance->notifyMadeUndoableChange(changeName, made->getId(), previous != nullptr ? previous->getId() : 0);
        } else {
            mInstance->notifyCanceledUndoableChange();
        }
        return;
    }
    // The finished change stays in the tree, but it is reported as cancelled because the plug-in
    // now moves on to the requested state.
    mInstance->notifyCanceledUndoableChange();
    // The request is cleared before it is carried out, so it cannot run a second time.
    uint32_t const stateId = static_cast<uint32_t>(std::exchange(mPendingRestoreStateId, -1));
    String error;
    if (!restoreState(stateId, error)) {
        log(LogSeverity::Error, String(StringBuilder("Error restoring undo or redo state after finishing making change: ")
                                           .append(error)));
    }
}

// Returns null when the state is too large or, unless initial is set, when saving fails. The
// caller then has no complete state to record.
SmartPtr<CompletePluginUndoStateChange> PluginUndoHistory::saveCompleteState(bool initial)
{
    std::vector<uint8_t> bytes;
    try {
        base::core::VectorOutputStream out(&bytes);
        mInstance->saveState(out);
    } catch (Exception const& exception) {
        if (!initial) {
            log(LogSeverity::Error, String(StringBuilder("Error saving state change of plug-in for undo history: ")
                                               .append(exception.getMessage())));
            return nullptr;
        }
        log(LogSeverity::Error, String(StringBuilder("Error saving initial state of plug-in for undo history: ")
                                           .append(exception.getMessage())));
        // A failed save may have left part of the state behind. Empty bytes are what
        // restoreCompleteState takes as nothing to load.
        bytes.clear();
    }
    // A record the file could not hold would never be read back.
    if (bytes.size() > static_cast<size_t>(PluginUndoStateChange::MAX_STORED_BYTES)) {
        log(LogSeverity::Error, String("Plug-in state is too large to be stored in the undo history"));
        return nullptr;
    }
    if (bytes.empty()) {
        log(LogSeverity::Warning, String("Plug-in state bytes are empty when saving state to plug-in undo history"));
    }
    std::vector<CompletePluginUndoStateChange::ModulatedValue> modulated;
    // These cached values are kept beside the bytes and put back after the bytes are loaded.
    for (uint32_t id : mInstance->getModulatedParameterIds()) {
        modulated.push_back({id, mInstance->getCachedParameterValue(id)});
    }
    return new CompletePluginUndoStateChange(std::move(bytes), std::move(modulated));
}

void PluginUndoHistory::leaveRestoringMode()
{
    mRestoring = false;
    // What the plug-in holds now need not match a recorded state, so the next finished change
    // becomes a new root with a complete state.
    mCurrentState = nullptr;
}

// --- Undo and redo ------------------------------------------------------------------------

bool PluginUndoHistory::requestRestoreState(uint32_t stateId, String& error)
{
    // The restore waits for finishUndoableChange, so true means only that the request was taken: a
    // later failure, even an unknown id, goes to the log and not to error. A second request
    // replaces the first.
    if (mChangeInProgress) {
        mPendingRestoreStateId = stateId;
        return true;
    }
    return restoreState(stateId, error);
}

// Tries the way from the current state first and, if that fails, once more from a complete state.
// After a failure of both the plug-in's state counts as unknown.
bool PluginUndoHistory::restoreState(uint32_t stateId, String& error)
{
    PluginUndoState* const target = findState(stateId);
    if (target == nullptr) {
        error = String(StringBuilder("State not found with id ").append(stateId));
        return false;
    }
    if (target == mCurrentState) {
        return true;
    }
    // A preset load that was restoring already stays so.
    FlagScope restoring(mRestoring);
    // Noted now because a failure clears mCurrentState. If it was null from the start, the first
    // attempt has already gone through a complete state, and a second would only repeat it.
    bool const hadCurrentState = mCurrentState != nullptr;
    auto attempt = [&](char const* restoredText) {
        applyPathToState(*target);
        mInstance->processPluginStateChanges();
        log(LogSeverity::Info, String(StringBuilder(restoredText).append(stateId)));
    };
    try {
        log(LogSeverity::Info, String(StringBuilder("Restoring plug-in undo state with id ").append(stateId).append("...")));
        attempt("Successfull restored plug-in state with id ");
        return true;
    } catch (IOException const& exception) {
        log(LogSeverity::Error, String(StringBuilder("Error restoring plug-in undo state ")
                                           .append(stateId)
                                           .append(": ")
                                           .append(exception.getMessage())));
        // The walk may have stopped halfway, so no state in the tree can be trusted to match the
        // plug-in; null also makes applyPathToState load a complete state next.
        mCurrentState = nullptr;
    }
    if (!hadCurrentState) {
        return false;
    }
    // Once more from no known state: a complete state is loaded first.
    try {
        attempt("Successfull restored plug-in state id ");
        return true;
    } catch (IOException const& exception) {
        log(LogSeverity::Error, String(StringBuilder("Error restoring plug-in undo state from unknown state: ")
                                           .append(exception.getMessage())));
        mCurrentState = nullptr;
        return false;
    }
}

// A state stands for the step from its parent to itself, so undoing or redoing that step asks the
// same state, just in another direction.
bool PluginUndoHistory::mayStepOver(PluginUndoState const& state, bool undo) const
{
    if (!(undo ? state.canUndo() : state.canRedo())) {
        return false;
    }
    // Deltas that do not outlive the plug-in's process mean nothing to a plug-in
    // loaded anew from the file.
    return !(state.containsDelta() && mLoadedFromFile && !mInstance->areUndoDeltasPersistent());
}

void PluginUndoHistory::applyPathToState(PluginUndoState& target)
{
    PluginUndoState* const current = mCurrentState;
    if (current == nullptr) {
        loadCompleteStateAndRedoTo(target);
        return;
    }
    // Every state from `from` up to, not including, `to` may be stepped over.
    auto mayWalk = [this](PluginUndoState const* from, PluginUndoState const* to, bool undo) {
        // On the path 1, 2, 3, 4, both undoing from 4 to 2 and redoing from 2 to 4 check 4 and 3,
        // but not 2, whose own step is not taken.
        for (; from != to; from = from->getParent()) {
            if (!mayStepOver(*from, undo)) {
                return false;
            }
        }
        return true;
    };
    if (target.isAncestorOf(*current)) {
        // If a step on the way refuses, control falls through to the end of the method, where a
        // complete state is loaded instead.
        if (mayWalk(current, &target, true)) {
            current->undoTo(*mInstance, target);
            return;
        }
    } else if (current->isAncestorOf(target)) {
        if (mayWalk(&target, current, false)) {
            current->redoTo(*mInstance, target);
            return;
        }
    } else {
        // Neither state is above the other, so the way leads over their nearest common ancestor.
        // With 2 and 4 below 1, and 3 below 2, going from 3 to 4 climbs past 2 to 1, undoes 3 and
        // 2, then redoes 4.
        std::set<PluginUndoState const*> targetAncestors;
        for (PluginUndoState const* state = target.getParent(); state != nullptr; state = state->getParent()) {
            targetAncestors.insert(state);
        }
        PluginUndoState* common = current->getParent();
        while (common != nullptr && targetAncestors.count(common) == 0) {
            common = common->getParent();
        }
        // Both legs are checked before either is applied, so a refusal on the redo side does not
        // leave the plug-in at the common state. States under different roots have no common
        // ancestor.
        if (common != nullptr && mayWalk(current, common, true) && mayWalk(&target, common, false)) {
            current->undoTo(*mInstance, *common);
            common->redoTo(*mInstance, target);
            return;
        }
    }
    loadCompleteStateAndRedoTo(target);
}

// Climbs from the target to the nearest complete state, which may be the target itself, loads it
// and redoes the rest. With target 5 and 3 as the nearest complete state, 3 is loaded and 4 and 5
// are redone.
void PluginUndoHistory::loadCompleteStateAndRedoTo(PluginUndoState& target)
{
    PluginUndoState* complete = &target;
    while (!complete->isCompleteState()) {
        complete = complete->getParent();
        if (complete == nullptr) {
            throw IOException("Plug-in undo state has no complete state to start from");
        }
    }
    SmartPtr<PluginUndoStateData> record = complete->loadStateData();
    // The type is tested again because the record may come back from the file and not match what
    // the tree remembers.
    auto const* change = dynamic_cast<CompletePluginUndoStateChange const*>(record->getChange());
    if (change == nullptr) {
        throw IOException("Plug-in undo state record does not hold a complete state");
    }
    restoreCompleteState(*change);
    // The plug-in is at this state now, and the redo below starts from it.
    mCurrentState = complete;
    if (complete != &target) {
        complete->redoTo(*mInstance, target);
    }
}

void PluginUndoHistory::restoreCompleteState(CompletePluginUndoStateChange const& change)
{
    std::vector<uint8_t> const& bytes = change.getStateBytes();
    log(LogSeverity::Info, String(StringBuilder("Restoring complete plug-in state with size ")
                                      .append(static_cast<uint32_t>(bytes.size()))
                                      .append(" and ")
                                      .append(static_cast<uint32_t>(change.getModulatedValues().size()))
                                      .append(" modulated parameter values...")));
    // Set before loadState, so that it already applies to whatever the plug-in reports during the
    // load.
    mInstance->suppressCompleteStateFor(SUPPRESS_COMPLETE_STATE_AFTER_LOAD_MS);
    // A plug-in that could not save its state has nothing to load: its parameter
    // changes still lead on from here.
    if (!bytes.empty()) {
        String failure;
        // Whatever the plug-in throws is turned into an IOException, the one type restoreState
        // catches in order to try again or give up.
        try {
            base::core::VectorInputStream in(&bytes);
            mInstance->loadState(in);
            log(LogSeverity::Info, String("Succesfully restored complete plug-in state"));
        } catch (Exception const& exception) {
            failure = String(StringBuilder("Error loading plug-in state stored in undo history: ").append(exception.getMessage()));
        } catch (std::exception const& exception) {
            failure = String(StringBuilder("Error loading plug-in state stored in undo history due to ")
                                 .append(qualifiedTypeName(exception))
                                 .append(": ")
                                 .append(exception.what()));
        } catch (...) {
            failure = String("Error loading plug-in state stored in undo history due to unknown exception");
        }
        if (!failure.isEmpty()) {
            log(LogSeverity::Error, failure);
            throw IOException(failure);
        }
    }
    // The modulated values go in last, so the refresh after the load cannot replace them.
    mInstance->parameterValuesChanged();
    for (CompletePluginUndoStateChange::ModulatedValue const& value : change.getModulatedValues()) {
        mInstance->setCachedParameterValue(value.parameterId, value.value);
    }
}
