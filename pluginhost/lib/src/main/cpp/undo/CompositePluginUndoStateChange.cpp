/*
 * Groups several changes into one undo step. Redo runs the parts in recorded order and undo in
 * reverse. One part with a delta makes the whole count as containing one, while undo by deltas
 * needs the consent of every part.
 */
#include "plugin/undo/CompositePluginUndoStateChange.h"

using base::core::SmartPtr;

bool CompositePluginUndoStateChange::containsDelta() const
{
    for (SmartPtr<PluginUndoStateChange> const& change : mChanges) {
        if (change->containsDelta()) {
            return true;
        }
    }
    return false;
}

bool CompositePluginUndoStateChange::canApplyDeltasToUndoToPreviousState() const
{
    for (SmartPtr<PluginUndoStateChange> const& change : mChanges) {
        if (!change->canApplyDeltasToUndoToPreviousState()) {
            return false;
        }
    }
    return true;
}

void CompositePluginUndoStateChange::applyDeltasToUndoToPreviousState(PluginUndoTarget& instance)
{
    // Backwards, because a part can be undone only from the state it produced: after A then B, B
    // goes first.
    for (auto change = mChanges.rbegin(); change != mChanges.rend(); ++change) {
        (*change)->applyDeltasToUndoToPreviousState(instance);
    }
}

void CompositePluginUndoStateChange::applyDeltasToRedoFromPreviousState(PluginUndoTarget& instance)
{
    for (SmartPtr<PluginUndoStateChange> const& change : mChanges) {
        change->applyDeltasToRedoFromPreviousState(instance);
    }
}

void CompositePluginUndoStateChange::read(base::core::InputStream& in, int32_t nestingLevel)
{
    // No room is taken by the count: it comes from the file.
    int32_t const count = in.readInt32BE();
    for (int32_t i = 0; i < count; ++i) {
        // Parts can be groups themselves, so the level grows by one with each nesting.
        mChanges.push_back(readChange(in, nestingLevel + 1));
    }
}

void CompositePluginUndoStateChange::writeBody(base::core::OutputStream& out) const
{
    out.writeInt32BE(static_cast<int32_t>(mChanges.size()));
    for (SmartPtr<PluginUndoStateChange> const& change : mChanges) {
        change->write(out);
    }
}
