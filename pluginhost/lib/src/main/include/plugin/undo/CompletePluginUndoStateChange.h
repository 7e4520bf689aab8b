#pragma once

#include <utility>

#include "plugin/undo/PluginUndoStateChange.h"

// The plug-in's whole saved state, the cached values of the parameters the
// application modulates, and optionally the change that led to it (which lets a
// redo step over it in place). Entered by loading its bytes; never undone in place.
class CompletePluginUndoStateChange : public PluginUndoStateChange {
public:
    struct ModulatedValue {
        uint32_t parameterId;
        double value;
    };

    CompletePluginUndoStateChange() = default;
    CompletePluginUndoStateChange(std::vector<uint8_t> stateBytes, std::vector<ModulatedValue> modulatedValues)
        : mStateBytes(std::move(stateBytes)), mModulatedValues(std::move(modulatedValues))
    {
    }

    bool isCompleteState() const override { return true; }
    bool containsDelta() const override;
    int32_t getTypeId() const override { return COMPLETE_STATE; }
    bool canApplyDeltasToUndoToPreviousState() const override { return false; }
    // Callers ask canApplyDeltasToUndoToPreviousState first: reaching this stops the
    // process.
    void applyDeltasToUndoToPreviousState(PluginUndoTarget& instance) override;
    bool canApplyDeltasToRedoFromPreviousState() const override;
    void applyDeltasToRedoFromPreviousState(PluginUndoTarget& instance) override;
    void read(base::core::InputStream& in, int32_t nestingLevel) override;

    std::vector<uint8_t> const& getStateBytes() const { return mStateBytes; }
    std::vector<ModulatedValue> const& getModulatedValues() const { return mModulatedValues; }
    PluginUndoStateChange* getNestedChange() const { return mNestedChange.get(); }
    void setNestedChange(base::core::SmartPtr<PluginUndoStateChange> const& change) { mNestedChange = change; }

protected:
    void writeBody(base::core::OutputStream& out) const override;

private:
    std::vector<uint8_t> mStateBytes;
    std::vector<ModulatedValue> mModulatedValues; // in the order saved
    base::core::SmartPtr<PluginUndoStateChange> mNestedChange; // may be null
};
