/*
 * Links plug-in states into a tree and walks that tree to undo and redo. A state keeps only its
 * id, its record offset and a few flags; the change itself is read back through the history on the
 * writer thread each time undoTo or redoTo crosses the state. Both walks move the history's
 * current state on after every applied change, so a read that fails half way leaves the history at
 * the last step that did reach the plug-in.
 */
#include "plugin/undo/PluginUndoState.h"

#include <utility>

#include "base/core/IOException.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "plugin/undo/PluginUndoHistory.h"
#include "plugin/undo/PluginUndoStateChange.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

PluginUndoState::PluginUndoState(PluginUndoHistory* history, PluginUndoStateData const& record)
    : PluginUndoState(history, record, -1)
{
}

// A record without a change is accepted: the null tests then leave all four flags false.
PluginUndoState::PluginUndoState(PluginUndoHistory* history, PluginUndoStateData const& record, int64_t recordOffset)
    : mHistory(history)
    , mId(record.getStateId())
    , mIsCompleteState(record.getChange() != nullptr && record.getChange()->isCompleteState())
    , mCanUndo(record.getChange() != nullptr && record.getChange()->canApplyDeltasToUndoToPreviousState())
    , mCanRedo(record.getChange() != nullptr && record.getChange()->canApplyDeltasToRedoFromPreviousState())
    , mContainsDelta(record.getChange() != nullptr && record.getChange()->containsDelta())
    , mRecordOffset(recordOffset)
{
}

PluginUndoState::~PluginUndoState()
{
    // Takes the subtree apart with a list instead of recursion: in a chain of thousands of states,
    // each destructor would otherwise run inside its parent's and could exhaust the stack.
    std::vector<SmartPtr<PluginUndoState>> pending(std::move(mChildren));
    while (!pending.empty()) {
        SmartPtr<PluginUndoState> state(std::move(pending.back()));
        pending.pop_back();
        // Only a state nobody else holds gives up its children here; one still held
        // elsewhere keeps its subtree until it goes.
        if (state->getRefCount() == 1) {
            // The children move out before the state is released at the end of this pass, so its
            // own destructor finds an empty list. For a chain A, B, C, destroying A queues B, B
            // hands over C and goes, then C goes.
            for (SmartPtr<PluginUndoState>& child : state->mChildren) {
                pending.push_back(std::move(child));
            }
            state->mChildren.clear();
        }
    }
}

void PluginUndoState::addChild(SmartPtr<PluginUndoState> const& child)
{
    // Both directions are linked here: findState goes down through mChildren, while undoTo, redoTo
    // and isAncestorOf climb through mParent.
    child->mParent = this;
    mChildren.push_back(child);
}

PluginUndoState* PluginUndoState::findState(uint32_t id) const
{
    // An explicit stack: a history can be a chain of many thousand states.
    std::vector<PluginUndoState*> pending;
    // The search starts with the children, so this state's own id is not matched. Pushing in
    // reverse makes the first child come off the stack first.
    for (auto child = mChildren.rbegin(); child != mChildren.rend(); ++child) {
        pending.push_back(child->get());
    }
    while (!pending.empty()) {
        PluginUndoState* state = pending.back();
        pending.pop_back();
        if (state->mId == id) {
            return state;
        }
        for (auto child = state->mChildren.rbegin(); child != state->mChildren.rend(); ++child) {
            pending.push_back(child->get());
        }
    }
    return nullptr;
}

bool PluginUndoState::isAncestorOf(PluginUndoState const& state) const
{
    // Starts at the parent, so a state does not count as its own ancestor.
    for (PluginUndoState const* parent = state.mParent; parent != nullptr; parent = parent->mParent) {
        if (parent == this) {
            return true;
        }
    }
    return false;
}

void PluginUndoState::undoTo(PluginUndoTarget& instance, PluginUndoState const& ancestor)
{
    // Undoes from the bottom up and leaves the ancestor itself applied: in a chain R, A, B, C,
    // calling C.undoTo(A) undoes C, then B. The caller must pass a real ancestor, as otherwise the
    // walk ends only at the root.
    for (PluginUndoState* state = this; state != &ancestor && state->mParent != nullptr; state = state->mParent) {
        // A failed read throws here, before this step has touched the plug-in.
        SmartPtr<PluginUndoStateData> record = state->loadStateData();
        record->getChange()->applyDeltasToUndoToPreviousState(instance);
        mHistory->setCurrentState(state->mParent);
    }
}

void PluginUndoState::redoTo(PluginUndoTarget& instance, PluginUndoState const& descendant)
{
    // The path is found once from the bottom: asking each child whether it leads to
    // the target would walk a long chain once per step.
    std::vector<PluginUndoState*> path;
    PluginUndoState* state = const_cast<PluginUndoState*>(&descendant);
    for (; state != nullptr && state != this; state = state->mParent) {
        path.push_back(state);
    }
    // The climb ran past the root, so the target does not lie below this state and nothing is
    // applied.
    if (state == nullptr) {
        return;
    }
    // The path was gathered from the bottom, so it is applied backwards: for a redo from A to D it
    // holds D, C, B and runs B, C, D.
    for (auto step = path.rbegin(); step != path.rend(); ++step) {
        SmartPtr<PluginUndoStateData> record = (*step)->loadStateData();
        record->getChange()->applyDeltasToRedoFromPreviousState(instance);
        mHistory->setCurrentState(*step);
    }
}

namespace {

// What a read-back hands from the writer thread to the waiting caller. Owned by both,
// so a read-back that completes after the caller stopped waiting writes into memory
// of its own.
struct LoadedStateData : base::core::Object {
    SmartPtr<PluginUndoStateData> record;
    String error;
};

} // namespace

SmartPtr<PluginUndoStateData> PluginUndoState::loadStateData() const
{
    // The task holds its own references to the history, this state and the result, because it may
    // still run after the caller has stopped waiting.
    SmartPtr<PluginUndoHistory> history(mHistory);
    SmartPtr<PluginUndoState> state(const_cast<PluginUndoState*>(this));
    // Read on the calling thread, so that the task does not have to follow mParent. A root state
    // passes 0.
    uint32_t const previousStateId = mParent != nullptr ? mParent->mId : 0;
    SmartPtr<LoadedStateData> result(new LoadedStateData());
    history->execOnUndoWriterThread([history, state, previousStateId, result] {
        try {
            result->record = history->readUndoStateData(*state, previousStateId);
        } catch (base::core::IOException const& exception) {
            StringBuilder text;
            text.append("Error loading plug-in undo state data with id ")
                .append(state->getId())
                .append(": ")
                .append(exception.getMessage());
            result->error = String(text);
            base::core::log(history->getLogCategory(), base::core::LogSeverity::Error, result->error);
        }
    });
    // The task hands its failure over as text, since an exception thrown there would end in the
    // writer thread's own handler. A timeout throws out of the call above, so the result is not
    // read while the writer may still be filling it.
    if (!result->error.isEmpty()) {
        throw base::core::IOException(result->error);
    }
    base::core::log(history->getLogCategory(), base::core::LogSeverity::Info, [&](StringBuilder& line) {
        line.append("Plug-in state ").append(mId).append(" successfully loaded from undo history");
    });
    return result->record;
}
