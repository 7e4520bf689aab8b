/*
 * Bundles a list of changes so that one history record and one undo step cover them all, handing
 * undo, redo and storage on to the members.
 */
#pragma once

#include <utility>

#include "plugin/undo/PluginUndoStateChange.h"

// Several changes made as one undoable change, in the order they were made.
class CompositePluginUndoStateChange : public PluginUndoStateChange {
public:
    CompositePluginUndoStateChange() = default;
    explicit CompositePluginUndoStateChange(std::vector<base::core::SmartPtr<PluginUndoStateChange>> changes)
        : mChanges(std::move(changes))
    {
    }

    bool containsDelta() const override;
    // Stored as 2 ahead of the body; files already written depend on this number.
    int32_t getTypeId() const override { return COMPOSITE; }
    bool canApplyDeltasToUndoToPreviousState() const override;
    // Last made, first undone.
    void applyDeltasToUndoToPreviousState(PluginUndoTarget& instance) override;
    void applyDeltasToRedoFromPreviousState(PluginUndoTarget& instance) override;
    // The members lie one level deeper than nestingLevel, which counts towards MAX_NESTING_LEVEL.
    void read(base::core::InputStream& in, int32_t nestingLevel) override;

    std::vector<base::core::SmartPtr<PluginUndoStateChange>> const& getChanges() const { return mChanges; }

protected:
    void writeBody(base::core::OutputStream& out) const override;

private:
    // Order matters: with A then B, undo takes B first.
    std::vector<base::core::SmartPtr<PluginUndoStateChange>> mChanges;
};
