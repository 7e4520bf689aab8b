#pragma once

#include "plugin/undo/PluginUndoStateChange.h"

// One parameter moved from an old to a new value.
class SetParameterValueChange : public PluginUndoStateChange {
public:
    SetParameterValueChange() = default;
    SetParameterValueChange(uint32_t parameterId, double oldValue, double newValue)
        : mParameterId(parameterId), mOldValue(oldValue), mNewValue(newValue)
    {
    }

    bool containsDelta() const override { return false; }
    int32_t getTypeId() const override { return SET_PARAMETER_VALUE; }
    bool canApplyDeltasToUndoToPreviousState() const override { return true; }
    void applyDeltasToUndoToPreviousState(PluginUndoTarget& instance) override;
    void applyDeltasToRedoFromPreviousState(PluginUndoTarget& instance) override;
    void read(base::core::InputStream& in, int32_t nestingLevel) override;

    uint32_t getParameterId() const { return mParameterId; }
    double getOldValue() const { return mOldValue; }
    double getNewValue() const { return mNewValue; }
    // Further moves of the same parameter within one undoable change.
    void setNewValue(double value) { mNewValue = value; }

protected:
    void writeBody(base::core::OutputStream& out) const override;

private:
    uint32_t mParameterId = 0;
    double mOldValue = 0.0; // what an undo restores
    double mNewValue = 0.0; // what a redo restores
};
